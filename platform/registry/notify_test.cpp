/*
 * Drives registry change notifications through the public calls, against a registry root made for
 * each test. A test arms a notification, makes one change in this process or in a child, and looks
 * at the event handed to the watcher thread. To show that something did not fire, a test arms a
 * second, broader notification as a witness, waits for that one, and then polls the first without
 * waiting. The last test looks beneath the events, at the signal file a write touches to wake the
 * watchers of other processes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/utf16.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/base/testing/machine-root.h"
#include "platform/registry/testing/child.h"

namespace {

// Upper bound for events that must come: a wait ends as soon as the event is set, so only a
// failing run spends it. Checks that an event stayed unset use a zero timeout instead.
constexpr DWORD kGenerousMs = 30000;

class RegistryNotifyTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the handles are closed while the machine root still
  // exists. Closing a key also fires what is still pending on it.
  void TearDown() override {
    for (HKEY k : m_keys) RegCloseKey(k);
    for (HANDLE h : m_events) CloseHandle(h);
  }
  // Opens the key if it exists already, so a loop may call it again for the same path. The fixture
  // owns the handle: a test that closes it itself must take it out of m_keys, or TearDown closes
  // it twice.
  HKEY Create(const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS);
    m_keys.push_back(key);
    return key;
  }
  // Manual-reset and initially unset: a wait does not consume the signal, so a test that reuses
  // the event must reset it first.
  HANDLE Event() {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(h, nullptr);
    m_events.push_back(h);
    return h;
  }

  ob_test::CMachineRoot m_root{{.prefix = "regnotify"}};
  std::vector<HKEY> m_keys;
  std::vector<HANDLE> m_events;
};

TEST_F(RegistryNotifyTest, FiltersAndSubtree) {
  struct Case {
    const char* what;
    BOOL subtree;
    DWORD filter;
    std::function<LSTATUS(HKEY watched)> change;
    bool fires;
  };
  const DWORD one = 1;
  // An empty name stands for the watched key itself. The name is captured by value because the
  // parameter is gone when the returned lambda runs.
  const auto setValue = [&](const char* sub) {
    return [&, sub](HKEY watched) {
      HKEY key = nullptr;
      LSTATUS e = RegCreateKeyExA(watched, sub, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
      if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
      RegCloseKey(key);
      return e;
    };
  };
  const auto cases = std::to_array<Case>({
      {"value set, last-set filter", FALSE, REG_NOTIFY_CHANGE_LAST_SET, setValue(""), true},
      {"value set, name filter", FALSE, REG_NOTIFY_CHANGE_NAME, setValue(""), false},
      {"existing value changed, last-set filter", FALSE, REG_NOTIFY_CHANGE_LAST_SET,
       [](HKEY watched) {
         const DWORD two = 2;
         return RegSetValueExA(watched, "present", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4);
       },
       true},
      {"subkey created, name filter", FALSE, REG_NOTIFY_CHANGE_NAME,
       [](HKEY watched) {
         HKEY key = nullptr;
         const LSTATUS e = RegCreateKeyExA(watched, "Made", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr);
         RegCloseKey(key);
         return e;
       },
       true},
      {"subkey deleted, name filter", FALSE, REG_NOTIFY_CHANGE_NAME,
       [](HKEY watched) { return RegDeleteKeyA(watched, "Existing"); }, true},
      {"value deleted, last-set filter", FALSE, REG_NOTIFY_CHANGE_LAST_SET,
       [](HKEY watched) { return RegDeleteValueA(watched, "present"); }, true},
      {"value set below, without subtree", FALSE, REG_NOTIFY_CHANGE_LAST_SET, setValue("Existing"), false},
      {"value set below, with subtree", TRUE, REG_NOTIFY_CHANGE_LAST_SET, setValue("Existing"), true},
      {"value set in a sibling with a longer name", TRUE, REG_NOTIFY_CHANGE_LAST_SET,
       [&](HKEY) {
         // Folded paths are compared with a separator after the watched path, so WatchedMore
         // shares the letters of Watched but not that prefix, and the subtree watch must stay
         // quiet.
         HKEY key = nullptr;
         LSTATUS e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\WatchedMore", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                     &key, nullptr);
         if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
         RegCloseKey(key);
         return e;
       },
       false},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The tree is built before anything is armed. Arming takes the store's latest change as its
    // starting point, so these set-up writes cannot fire the row's notification.
    HKEY watched = Create("SOFTWARE\\Watched");
    Create("SOFTWARE\\Watched\\Existing");
    ASSERT_EQ(RegSetValueExA(watched, "present", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    HANDLE tested = Event(), witness = Event();
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, cases[i].subtree, cases[i].filter, tested, TRUE), ERROR_SUCCESS)
        << "row " << i;
    // The witness sees every change under the store's root; the watcher fires in
    // the order notifications were armed, so once the witness is set the tested
    // event has had its chance.
    ASSERT_EQ(RegNotifyChangeKeyValue(HKEY_LOCAL_MACHINE, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                      witness, TRUE),
              ERROR_SUCCESS);
    ASSERT_EQ(cases[i].change(watched), ERROR_SUCCESS) << "row " << i << ": " << cases[i].what;
    ASSERT_EQ(WaitForSingleObject(witness, kGenerousMs), WAIT_OBJECT_0) << "row " << i << ": " << cases[i].what;
    // A zero timeout only polls, so rows that expect no notification cost no extra time once the
    // witness has fired.
    EXPECT_EQ(WaitForSingleObject(tested, 0) == WAIT_OBJECT_0, cases[i].fires) << "row " << i << ": " << cases[i].what;
    // Start the next row from a fresh tree.
    RegCloseKey(watched);
    m_keys.clear();
    // Children come before their parent, as a key with subkeys cannot be deleted. Results are
    // ignored because Made and WatchedMore exist only after the rows that create them, and
    // Existing is already gone after the row that deletes it.
    for (const char* sub : {"SOFTWARE\\Watched\\Existing", "SOFTWARE\\Watched\\Made", "SOFTWARE\\Watched",
                            "SOFTWARE\\WatchedMore"}) {
      RegDeleteKeyA(HKEY_LOCAL_MACHINE, sub);
    }
  }
}

TEST_F(RegistryNotifyTest, FiresOnceAndOnClose) {
  HKEY watched = Create("SOFTWARE\\Once");
  HANDLE event = Event();
  const DWORD one = 1;
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(watched, "a", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(WaitForSingleObject(event, kGenerousMs), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  // A fired notification is spent: the next change leaves the event alone. The
  // witness, armed later, is fired after it would have been.
  HANDLE witness = Event();
  ASSERT_EQ(RegNotifyChangeKeyValue(HKEY_LOCAL_MACHINE, TRUE, REG_NOTIFY_CHANGE_LAST_SET, witness, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(watched, "b", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(WaitForSingleObject(witness, kGenerousMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // Closing the handle sets the events of its pending notifications.
  HKEY other = nullptr;
  // Pending notifications belong to the handle value they were armed through, so a second handle
  // to the same key can be closed while the first stays open.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Once", 0, KEY_NOTIFY, &other), ERROR_SUCCESS);
  // The event was last seen unset and nothing changes the key from here on, so only the close can
  // set it.
  ASSERT_EQ(RegNotifyChangeKeyValue(other, FALSE, REG_NOTIFY_CHANGE_NAME, event, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(other), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event, kGenerousMs), WAIT_OBJECT_0);
}

TEST_F(RegistryNotifyTest, SynchronousWaitReturnsAfterAChange) {
  HKEY watched = Create("SOFTWARE\\Sync");
  // Starts as an error, so the final check passes only if the call itself returned success.
  LSTATUS waited = ERROR_INVALID_FUNCTION;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    waited = RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE);
    done = true;
  });
  // The waiter arms at a moment this thread cannot see, so keep changing the
  // value until it has returned (each change after arming wakes it).
  HANDLE tick = Event();
  // Nothing sets tick, so waiting on it is a 50 ms pause. The loop makes at most 30000 / 50 = 600
  // writes, about 30 seconds.
  for (DWORD i = 0; !done && i < kGenerousMs / 50; ++i) {
    ASSERT_EQ(RegSetValueExA(watched, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4), ERROR_SUCCESS);
    WaitForSingleObject(tick, 50);
  }
  waiter.join();
  EXPECT_EQ(waited, ERROR_SUCCESS);
}

TEST_F(RegistryNotifyTest, AnotherProcessWriteSetsThisProcessEvent) {
  HKEY watched = Create("SOFTWARE\\Orbeline\\Kelvo", KEY_READ);
  HANDLE event = Event();
  // Armed before the child starts, so its write comes after the starting point however quickly it
  // runs.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE),
            ERROR_SUCCESS);
  registry_testing::CChild child({"set", "SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", "AuthsvcInfoServer", "kdc.test"});
  ASSERT_TRUE(child.Started());
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(WaitForSingleObject(event, kGenerousMs), WAIT_OBJECT_0);

  HKEY written = nullptr;
  ASSERT_EQ(RegOpenKeyExW(watched, L"authsvc\\1", 0, KEY_QUERY_VALUE, &written), ERROR_SUCCESS);
  m_keys.push_back(written);
  BYTE data[64] = {};
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(written, L"AuthsvcInfoServer", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  // The stored string includes its terminator: 8 characters and the null make 9, which the
  // explicit length keeps in the comparison.
  EXPECT_EQ(platform::utf16::FromBytesLE(data, size), std::wstring(L"kdc.test", 9));
}

// A write rings the store's signal file (the inotify event watchers wait for)
// while a process has notifications armed, in this process or another, and not
// while none has: not before any was armed, not after the only watcher was
// killed while armed, not after the last one closed its handle.
TEST_F(RegistryNotifyTest, WritesRingTheSignalFileWhileSomeProcessWatches) {
  // HKEY_USERS: a store no broker opens, so nothing else touches its file.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_USERS, "Rung", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  m_keys.push_back(key);
  DWORD round = 0;
  const auto write = [&] {
    ++round;
    return RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&round), 4);
  };
  // inotify can only watch a path that exists, so the store is opened and written to before its
  // signal file is named.
  ASSERT_EQ(write(), ERROR_SUCCESS);
  const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(inotify, 0);
  ASSERT_GE(::inotify_add_watch(inotify, (m_root.Path() / "registry" / "users.signal").c_str(), IN_MODIFY), 0);
  // Whether the file was modified since the last look.
  const auto rung = [&] {
    char buffer[4096];
    // Reads until the non-blocking descriptor is empty, so each call also clears the way for the
    // next check.
    bool any = false;
    while (::read(inotify, buffer, sizeof buffer) > 0) any = true;
    return any;
  };
  // The name filter is deliberate: the writes below only set a value, so they ring the file
  // without matching. A match would spend the registration and end the watch before the handle is
  // closed.
  const auto arm = [&](HKEY watched) {
    return RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_NAME, Event(), TRUE);
  };

  ASSERT_EQ(write(), ERROR_SUCCESS);
  EXPECT_FALSE(rung()) << "no one watches yet";
  {
    registry_testing::CChild watcher({"watch", "Rung"});
    ASSERT_TRUE(watcher.Started());
    std::string line;
    // Blocks until the child reports that it is armed; a write made earlier could find no watcher.
    ASSERT_TRUE(watcher.ReadLine(&line));
    ASSERT_EQ(line, "armed\n");
    rung();  // the child's opening of the store
    ASSERT_EQ(write(), ERROR_SUCCESS);
    EXPECT_TRUE(rung()) << "another process watches";
    // A killed process runs no destructors, so it never takes itself off the store's watchers; the
    // writes below must still find that nobody watches.
    watcher.Kill();
    watcher.Wait();
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(write(), ERROR_SUCCESS);
    EXPECT_FALSE(rung()) << "the only watcher was killed, write " << i;
  }
  HKEY watched = nullptr;
  // A handle apart from the one used for writing, so closing it ends the watch while writes go on
  // through the other.
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, "Rung", 0, KEY_NOTIFY, &watched), ERROR_SUCCESS);
  ASSERT_EQ(arm(watched), ERROR_SUCCESS);
  ASSERT_EQ(write(), ERROR_SUCCESS);
  EXPECT_TRUE(rung()) << "this process watches";
  // The close drops the registration, whose destructor takes this process off the store's
  // watchers.
  ASSERT_EQ(RegCloseKey(watched), ERROR_SUCCESS);
  ASSERT_EQ(write(), ERROR_SUCCESS);
  EXPECT_FALSE(rung()) << "the last watcher closed its handle";
  ::close(inotify);
}

}  // namespace
