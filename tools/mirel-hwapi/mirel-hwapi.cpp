// The iButton hardware library's stand-in. The test inserts media (type, 8 id
// bytes, name, id text) and removes them; each change is announced to every
// subscription on the library's notification thread. A medium keeps its files
// while it is out. Media objects count as live until released, so a test can
// see that its caller gives them back.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libhwauth/mirel-hwapi.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Id = std::array<std::uint8_t, 8>;

// Error codes of the stand-in (bits 25 and 26 set: the maker's range).
constexpr std::uint32_t kFileNotFound = 0x06000002;
constexpr std::uint32_t kMediaGone = 0x06000003;
constexpr std::uint32_t kOutOfRange = 0x06000004;

struct Medium {
  std::uint32_t type = 0;
  std::u16string name;
  std::u16string idText;
  bool present = false;
  std::map<std::u16string, std::vector<std::uint8_t>> files;
};

// Guards g_media, g_order and g_liveObjects. It is released before a change is announced and
// before an enumeration is held, so neither keeps other threads from the media.
std::mutex g_lock;
std::map<Id, Medium> g_media;
// A hold on the next enumeration: it takes its list, then waits to be let go.
std::mutex g_holdLock;
std::condition_variable g_holdChanged;
// Runs None, Armed, Holding, Released and back to None: the test arms it, the enumeration moves it
// to Holding and waits, the test releases it, and the enumeration resets it. g_holdLock guards it.
enum class Hold { None, Armed, Holding, Released } g_hold = Hold::None;
std::vector<Id> g_order;  // insertion order of present media
int g_liveObjects = 0;

std::u16string Utf16(const char* text) {
  std::u16string out;
  // The cast keeps bytes above 0x7F from being sign-extended where char is signed: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

class CFile final : public mirel::MirelHwFile {
 public:
  explicit CFile(std::uint32_t size) : m_size(size) {}
  void Reserved0() override {}
  std::uint32_t GetSize() override { return m_size; }
  void Reserved2() override {}
  void Reserved3() override {}
  void Release() override { delete this; }

 private:
  std::uint32_t m_size;
};

// Holds only the id and looks the medium up at each call. After a removal the data file calls
// return kMediaGone; they work again on the same object once that id is inserted again.
class CMedia final : public mirel::MirelHwMedia {
 public:
  explicit CMedia(const Id& id) : m_id(id) {}
  void Reserved0() override {}
  void Reserved1() override {}
  void Release() override {
    std::lock_guard<std::mutex> guard(g_lock);
    --g_liveObjects;
    // The guard refers to a global mutex and not to a member, so it can still unlock after the
    // object is gone.
    delete this;
  }
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  std::uint32_t CreateDataFile(const char16_t* name, std::uint32_t size, std::uint32_t) override {
    std::lock_guard<std::mutex> guard(g_lock);
    Medium* m = Present();
    if (!m) return kMediaGone;
    // A file that already has this name is replaced: its old bytes are lost and it starts again as
    // zeros.
    m->files[name] = std::vector<std::uint8_t>(size, 0);
    return 0;
  }
  std::uint32_t ReadDataFile(const char16_t* name, std::uint32_t offset, std::uint32_t length, std::uint8_t* buffer,
                             std::uint32_t* count) override {
    std::lock_guard<std::mutex> guard(g_lock);
    Medium* m = Present();
    if (!m) return kMediaGone;
    const auto it = m->files.find(name);
    if (it == m->files.end()) return kFileNotFound;
    // Comparing length with the bytes left avoids the overflow that offset + length could have. In
    // a 16-byte file, offset 8 with length 9 fails because 9 > 8, while offset 16 with length 0
    // passes.
    if (offset > it->second.size() || length > it->second.size() - offset) return kOutOfRange;
    std::memcpy(buffer, it->second.data() + offset, length);
    *count = length;
    return 0;
  }
  std::uint32_t WriteDataFile(const char16_t* name, std::uint32_t offset, std::uint32_t length,
                              const std::uint8_t* data, std::uint32_t* count) override {
    std::lock_guard<std::mutex> guard(g_lock);
    Medium* m = Present();
    if (!m) return kMediaGone;
    const auto it = m->files.find(name);
    if (it == m->files.end()) return kFileNotFound;
    if (offset > it->second.size() || length > it->second.size() - offset) return kOutOfRange;
    std::memcpy(it->second.data() + offset, data, length);
    *count = length;
    return 0;
  }
  void Reserved9() override {}
  void Reserved10() override {}
  std::uint32_t OpenDataFile(const char16_t* name, mirel::MirelHwFile** file) override {
    std::lock_guard<std::mutex> guard(g_lock);
    Medium* m = Present();
    if (!m) return kMediaGone;
    const auto it = m->files.find(name);
    if (it == m->files.end()) return kFileNotFound;
    *file = new CFile(static_cast<std::uint32_t>(it->second.size()));
    return 0;
  }

 private:
  // Call with g_lock held, and use the pointer only while it stays held; null means the id is
  // unknown or the medium is out.
  Medium* Present() {
    const auto it = g_media.find(m_id);
    return it != g_media.end() && it->second.present ? &it->second : nullptr;
  }
  Id m_id;
};

// Copies the medium's data, so a list from EnumerateMedia stays readable after the medium is
// removed or changed, until FreeMediaList deletes it.
class CInfo final : public mirel::MirelHwMediaInfo {
 public:
  CInfo(const Id& id, const Medium& m) : m_id(id), m_type(m.type), m_name(m.name), m_idText(m.idText) {}
  std::uint32_t GetType() override { return m_type; }
  void Reserved1() override {}
  void Reserved2() override {}
  const std::uint8_t* GetMediaID() override { return m_id.data(); }
  std::uint32_t GetMediaIDSize() override { return static_cast<std::uint32_t>(m_id.size()); }
  const char16_t* GetMediaName() override { return m_name.c_str(); }
  const char16_t* GetMediaIDString() override { return m_idText.c_str(); }

 private:
  Id m_id;
  std::uint32_t m_type;
  std::u16string m_name;
  std::u16string m_idText;
};

class CSystem final : public mirel::MirelHwSystem {
 public:
  explicit CSystem(mirel::Notify notify) : m_notify(notify), m_thread([this] { Deliver(); }) {}
  ~CSystem() {
    {
      std::lock_guard<std::mutex> guard(m_queueLock);
      // Deliver() tests m_stop before it takes from the queue, so changes still queued are
      // dropped; a round of notifications already under way finishes before join returns.
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  void Reserved0() override {}
  mirel::MirelHwMediaInfo** EnumerateMedia(std::uint32_t* count, std::uint32_t) override {
    std::unique_lock<std::mutex> guard(g_lock);
    // One slot more than there are media: FreeMediaList gets no count and stops at the null. Two
    // media take three slots, and an empty list is just the null.
    auto** list = new mirel::MirelHwMediaInfo*[g_order.size() + 1];
    std::uint32_t n = 0;
    for (const Id& id : g_order) list[n++] = new CInfo(id, g_media[id]);
    list[n] = nullptr;
    *count = n;
    // The list is complete here. Without this unlock, MirelStandinInsert and MirelStandinRemove
    // would block for as long as the enumeration is held.
    guard.unlock();
    std::unique_lock<std::mutex> hold(g_holdLock);
    if (g_hold == Hold::Armed) {
      g_hold = Hold::Holding;
      g_holdChanged.notify_all();
      g_holdChanged.wait(hold, [] { return g_hold == Hold::Released; });
      g_hold = Hold::None;
    }
    return list;
  }
  void Reserved2() override {}
  mirel::MirelHwMedia* CreateMediaObject(std::uint32_t type, const std::uint8_t* id) override {
    Id key{};
    std::memcpy(key.data(), id, key.size());
    std::lock_guard<std::mutex> guard(g_lock);
    const auto it = g_media.find(key);
    // The type has to match as well as the id. Only a successful call raises g_liveObjects, and
    // the object's Release() lowers it again.
    if (it == g_media.end() || !it->second.present || it->second.type != type) return nullptr;
    ++g_liveObjects;
    return new CMedia(key);
  }
  void Reserved4() override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  void Reserved12() override {}
  void Reserved13() override {}
  void Reserved14() override {}
  void FreeMediaList(mirel::MirelHwMediaInfo** list) override {
    for (auto** p = list; *p; ++p) delete static_cast<CInfo*>(*p);
    delete[] list;
  }
  void Reserved16() override {}
  void Subscribe(std::uint32_t kind, void* context) override {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_subscriptions.emplace_back(kind, context);
  }

  // Queues one change for every subscription.
  void Announce(std::uint32_t event) {
    {
      std::lock_guard<std::mutex> guard(m_queueLock);
      m_queue.push_back(event);
    }
    m_changed.notify_all();
  }
  // An empty queue is not enough, since Deliver() removes an event before it calls the
  // subscribers; m_busy covers the time until those calls have returned.
  void WaitIdle() {
    std::unique_lock<std::mutex> guard(m_queueLock);
    m_changed.wait(guard, [this] { return m_queue.empty() && !m_busy; });
  }

 private:
  void Deliver() {
    std::unique_lock<std::mutex> guard(m_queueLock);
    for (;;) {
      m_changed.wait(guard, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      const std::uint32_t event = m_queue.front();
      m_queue.pop_front();
      m_busy = true;
      // The calls run on a copy and without the lock, so a callback can call Subscribe, and other
      // threads can queue changes meanwhile. A subscription added during a round counts from the
      // next event, and each one is called whatever its kind.
      const auto subscriptions = m_subscriptions;
      guard.unlock();
      for (const auto& [kind, context] : subscriptions) m_notify(event, context);
      guard.lock();
      m_busy = false;
      m_changed.notify_all();
    }
  }

  mirel::Notify m_notify;
  std::mutex m_queueLock;
  std::condition_variable m_changed;
  std::deque<std::uint32_t> m_queue;
  std::vector<std::pair<std::uint32_t, void*>> m_subscriptions;
  bool m_busy = false;
  bool m_stop = false;
  // Declared last so that the queue, its lock and the flags are constructed before the thread
  // starts to use them.
  std::thread m_thread;
};

std::mutex g_systemLock;
CSystem* g_system = nullptr;

void Announce(std::uint32_t event) {
  std::lock_guard<std::mutex> guard(g_systemLock);
  // Without an interface the event is dropped, but the change stays in g_media and g_order, where
  // a later enumeration finds it.
  if (g_system) g_system->Announce(event);
}

}  // namespace

STANDIN_EXPORT mirel::MirelHwSystem* MirelHwGetInterface(mirel::Notify notify) {
  std::lock_guard<std::mutex> guard(g_systemLock);
  if (g_system) return nullptr;  // one interface at a time
  g_system = new CSystem(notify);
  return g_system;
}

STANDIN_EXPORT void MirelHwReleaseInterface(mirel::MirelHwSystem* system) {
  CSystem* mine = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_systemLock);
    if (system != g_system) return;
    mine = g_system;
    g_system = nullptr;
  }
  // Deleted outside g_systemLock because the destructor waits for the notification thread; a
  // callback that needs that lock, for example through MirelStandinInsert, could otherwise never
  // finish.
  delete static_cast<CSystem*>(mine);
}

STANDIN_EXPORT void MirelStandinInsert(std::uint32_t type, const std::uint8_t* id, const char* name,
                                       const char* idText) {
  Id key{};
  std::memcpy(key.data(), id, key.size());
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Medium& m = g_media[key];
    m.type = type;
    m.name = Utf16(name);
    m.idText = Utf16(idText);
    // Inserting a medium that is already present updates its type and texts but adds no second
    // entry to g_order. One that was out goes to the end of the order, with its files as they
    // were.
    if (!m.present) g_order.push_back(key);
    m.present = true;
  }
  Announce(1);
}

STANDIN_EXPORT void MirelStandinRemove(const std::uint8_t* id) {
  Id key{};
  std::memcpy(key.data(), id, key.size());
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // An unknown id gets an empty entry that is not present, and the removal is still announced.
    g_media[key].present = false;
    std::erase(g_order, key);
  }
  Announce(2);
}

// Waits until every announced change has been delivered.
STANDIN_EXPORT void MirelStandinWaitIdle() {
  std::lock_guard<std::mutex> guard(g_systemLock);
  if (g_system) g_system->WaitIdle();
}

STANDIN_EXPORT int MirelStandinLiveMediaObjects() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_liveObjects;
}

// The bytes of a medium's file (u"5647" and the like, given in ASCII); -1 when
// the file does not exist.
STANDIN_EXPORT int MirelStandinReadFile(const std::uint8_t* id, const char* name, std::uint8_t* buffer, int size) {
  Id key{};
  std::memcpy(key.data(), id, key.size());
  std::lock_guard<std::mutex> guard(g_lock);
  const auto& files = g_media[key].files;
  const auto it = files.find(Utf16(name));
  if (it == files.end()) return -1;
  // Copies at most size bytes but returns the file's full length: a 16-byte file read into 8 bytes
  // copies 8 and returns 16. It also works while the medium is out.
  std::memcpy(buffer, it->second.data(), std::min<std::size_t>(static_cast<std::size_t>(size), it->second.size()));
  return static_cast<int>(it->second.size());
}

STANDIN_EXPORT void MirelStandinWriteFile(const std::uint8_t* id, const char* name, const std::uint8_t* data,
                                          int size) {
  Id key{};
  std::memcpy(key.data(), id, key.size());
  std::lock_guard<std::mutex> guard(g_lock);
  // Replaces the whole file, length included, or creates it; the medium need not be present, and
  // nothing is announced.
  g_media[key].files[Utf16(name)] = std::vector<std::uint8_t>(data, data + size);
}

// Holds the next enumeration after it took its list; returns once it is held.
STANDIN_EXPORT void MirelStandinHoldNextEnumeration() {
  std::lock_guard<std::mutex> hold(g_holdLock);
  // This only arms the hold and returns at once; MirelStandinWaitHeld is the call that blocks
  // until an enumeration has its list and waits.
  g_hold = Hold::Armed;
}

STANDIN_EXPORT void MirelStandinWaitHeld() {
  std::unique_lock<std::mutex> hold(g_holdLock);
  g_holdChanged.wait(hold, [] { return g_hold == Hold::Holding; });
}

STANDIN_EXPORT void MirelStandinReleaseEnumeration() {
  std::lock_guard<std::mutex> hold(g_holdLock);
  // If no enumeration has reached the hold yet, this cancels it, since only Armed makes one wait.
  g_hold = Hold::Released;
  g_holdChanged.notify_all();
}
