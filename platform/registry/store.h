// One registry root kept in an SQLite database, used by the registry calls of
// this folder only. Keys are rows with a parent; names are kept as written
// (UTF-16LE) beside an upper-cased form (UTF-16BE, so byte order is code-unit
// order) that lookups, uniqueness and subkey order use. Every call is one
// transaction; a value written to a store without bounds is one statement,
// which is its own transaction (and a new value a second one). Each change
// takes a number from a counter shared by the store's processes (the signal
// file beside it, "<store>.signal"), under SQLite's write lock: a value write
// keeps it, with the write time, in the value's own row, so it changes one
// page; key changes and deleted values append a change row. After a write
// commits, the writer touches the signal file when some process has
// notifications armed.
//
// A Store is shared by all handles of the process that use the same file; its
// connection is used under its own lock, so any thread may call it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry {

using Bytes = std::vector<std::uint8_t>;
using KeyId = std::int64_t;

inline constexpr KeyId kRootKey = 1;

// The upper-cased UTF-16BE form of a name or of a path ("A\B"), compared
// bytewise for lookups and order.
std::string FoldName(std::wstring_view name);
// The same form written over `out`, whose room is reused.
void FoldNameInto(std::wstring_view name, std::string& out);

struct ValueRow {
  std::wstring name;
  DWORD type = 0;
  Bytes data;
};

struct KeyInfo {
  std::vector<std::wstring> subkeys;  // in enumeration order
  std::vector<ValueRow> values;       // in enumeration order
  FILETIME lastWrite{};
};

struct Change {
  std::int64_t seq = 0;
  std::string path;  // folded full path of the key
  DWORD filter = 0;  // REG_NOTIFY_CHANGE_NAME or REG_NOTIFY_CHANGE_LAST_SET
};

class CBrokerClient;

// Bounds of a store that another local user fills (their own HKEY_CURRENT_USER
// kept by the registry broker); 0 is no bound. A write past one is refused with
// ERROR_NOT_ENOUGH_QUOTA and changes nothing.
struct StoreLimits {
  std::int64_t maxBytes = 0;  // the database's pages in use, after the write
  std::int64_t maxKeys = 0;   // keys in all, the root included
  std::size_t maxDepth = 0;   // names in a key's path from the root
  std::size_t maxValue = 0;   // bytes of one value's data
};

// <machine root>/registry, made when missing; the machine accounts' alone (0700).
std::filesystem::path RegistryFolder();

class Store {
 public:
  // A hive as a process of another user sees it, through the registry broker
  // (broker.h): the machine's (reads only; writes and notifications are
  // refused), or with `userHive` the caller's own HKEY_CURRENT_USER, which the
  // broker picks by the connection's user (reads and writes; notifications are
  // refused).
  static std::shared_ptr<Store> ThroughBroker(const std::string& socketPath, bool userHive = false);

  // The store of a database file, opened (and made) on first use and kept for
  // the life of the process. Null with *error set when it cannot be opened.
  static std::shared_ptr<Store> ForFile(const std::filesystem::path& file, LSTATUS* error);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& File() const { return m_file; }

  // Bounds every later write of this process's handle on the store keeps.
  void Limit(const StoreLimits& limits);
  const std::filesystem::path& NotifyFile() const { return m_notifyFile; }

  // Walks `subKey` ("a\b\", case-insensitive) from `from`.
  LSTATUS Open(KeyId from, const std::wstring& subKey, KeyId* result);
  LSTATUS Create(KeyId from, const std::wstring& subKey, KeyId* result, bool* created);
  // ERROR_KEY_DELETED when the key is gone, else its folded path.
  LSTATUS KeyPath(KeyId key, std::string* path);

  LSTATUS QueryValue(KeyId key, const std::wstring& name, ValueRow* value);
  LSTATUS SetValue(KeyId key, std::wstring_view name, DWORD type, const BYTE* data, std::size_t size);
  LSTATUS DeleteValue(KeyId key, const std::wstring& name);
  // All of `writes` in one transaction: every one takes effect or none does
  // (a full disk midway leaves the key as it was). Not through the broker.
  LSTATUS SetValues(KeyId key, const std::vector<ValueWrite>& writes);
  LSTATUS DeleteKey(KeyId from, const std::wstring& subKey);
  LSTATUS EnumKey(KeyId key, DWORD index, std::wstring* name, FILETIME* lastWrite);
  LSTATUS EnumValue(KeyId key, DWORD index, ValueRow* value);
  // The same value handed to `take` where it is kept, with no copy of its own;
  // `take`'s status is the call's.
  struct ValueSink {
    void* context;
    LSTATUS (*take)(void* context, std::wstring_view name, DWORD type, const BYTE* data, std::size_t size);
  };
  LSTATUS EnumValue(KeyId key, DWORD index, const ValueSink& sink);
  // The value named `name` handed to `take` where it is kept, with no copy of
  // its own, under the name asked for (not the stored name's case); `take`'s
  // status is the call's.
  LSTATUS QueryValue(KeyId key, const std::wstring& name, const ValueSink& sink);
  LSTATUS Info(KeyId key, KeyInfo* info);

  // Highest change sequence number handed out so far, and the changes after
  // `since` in number order (with the highest number of the change rows pruned so
  // far, so a reader can tell it may have missed some). A value changed twice
  // shows its last change only.
  LSTATUS LastChange(std::int64_t* seq);
  LSTATUS ChangesSince(std::int64_t since, std::vector<Change>* changes, std::int64_t* prunedThrough);
  // The counter as it is now, without a transaction (0 through the broker).
  std::int64_t SequenceNow() const;
  // The signal page's change counter while no change is in flight (every number
  // handed out is committed); -1 otherwise or without the page.
  std::int64_t QuietSequence() const;

  // A process with armed notifications on this store holds a watch, so that
  // writers of every process signal it; Unwatch drops one.
  LSTATUS Watch();
  void Unwatch();

 private:
  explicit Store(std::filesystem::path file);
  LSTATUS Init();
  LSTATUS Exec(const char* sql);
  // Runs one prepared statement without results (BEGIN, COMMIT, ...).
  LSTATUS Step(const char* sql);
  LSTATUS OpenSignalArea();
  LSTATUS Migrate();
  LSTATUS SelectMax(const char* sql, std::int64_t* value);
  // The next change number, inside a write transaction.
  std::int64_t NextSequence();
  void NoteCommitted();
  // Inside a write transaction, or as one or two transactions of their own
  // (a value's statements each take the write lock, and with it the value's
  // change number).
  LSTATUS PutValue(KeyId key, std::wstring_view name, DWORD type, const BYTE* data, std::size_t size);
  LSTATUS RemoveValue(KeyId key, const std::wstring& name);
  LSTATUS CheckRolledBack();
  // Whether some process has notifications armed; forgets the count of
  // watchers that were killed.
  bool AnyoneWatches();
  LSTATUS Walk(KeyId from, const std::vector<std::wstring>& parts, KeyId* result);
  LSTATUS RecordChange(const std::string& path, DWORD filter);
  LSTATUS Touch(KeyId key);
  // The stored path of a key, inside a transaction the caller holds.
  LSTATUS PathOf(KeyId key, std::string* path);
  void SignalWatchers();
  // Inside a write transaction: ERROR_NOT_ENOUGH_QUOTA when the store has
  // grown past its bounds (the transaction is then rolled back).
  LSTATUS WithinLimits(bool keysAdded);

  template <class F>
  LSTATUS Read(F&& body);
  // A named value's row to `sink`: its stored name decoded when `storedName`,
  // else the name asked for.
  LSTATUS ReadValue(KeyId key, const std::wstring& name, bool storedName, const ValueSink& sink);
  template <class F>
  LSTATUS Write(F&& body);

  std::filesystem::path m_file;
  std::filesystem::path m_notifyFile;
  std::mutex m_lock;
  sqlite3* m_db = nullptr;
  // Statements prepared once per connection, by their text (under m_lock).
  friend class CStatement;
  std::map<const char*, sqlite3_stmt*> m_prepared;
  // The folded name of the value being written (under m_lock), its room kept.
  std::string m_fold;
  // The values of the key last enumerated, in order, as of the store's data
  // version and this connection's change count then (under m_lock): their ids,
  // and their rows when their data comes to at most kKeptValueBytes.
  static constexpr std::int64_t kKeptValueBytes = 1 << 20;
  struct ValueOrder {
    KeyId key = 0;
    std::int64_t dataVersion = -1;
    std::int64_t ownChanges = -1;
    // The signal page's change counter when the rows were read, where no change
    // was in flight then (handed out and committed alike); -1: not known.
    std::int64_t signalSequence = -1;
    std::vector<std::int64_t> ids;
    // The rows, when kept: each one's name in `names` and data in `data`.
    struct KeptRow {
      std::size_t nameAt, nameLength, dataAt, dataLength;
      DWORD type;
    };
    std::vector<KeptRow> rows;
    std::wstring names;
    Bytes data;
    // Forgets the rows but keeps the buffers' room: reading the key again
    // after a change takes no fresh memory, and faults in no new pages.
    void Forget() {
      key = 0;
      dataVersion = ownChanges = signalSequence = -1;
      ids.clear();
      rows.clear();
      names.clear();
      data.clear();
    }
  };
  ValueOrder m_valueOrder;
  std::int64_t m_changesRecorded = 0;
  std::int64_t m_handedOut = 0;  // the highest number this connection's open transaction took
  int m_signalFd = -1;       // the signal file, mapped at m_area
  void* m_area = nullptr;
  std::mutex m_watchLock;
  int m_watchFd = -1;        // holds the watchers' lock while m_watchers > 0
  int m_watchers = 0;
  std::unique_ptr<CBrokerClient> m_broker;  // set: every call goes to the broker
  bool m_brokerUserHive = false;             // the broker's hive is the caller's HKEY_CURRENT_USER
  StoreLimits m_limits;                      // m_lock
};

// Splits a subkey path: a leading backslash or an empty inner part is
// ERROR_BAD_PATHNAME; one trailing backslash is allowed.
LSTATUS SplitPath(const std::wstring& subKey, std::vector<std::wstring>* parts);

}  // namespace platform::registry
