#include "platform/registry/store.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>

#include "platform/base/errors.h"
#include "platform/base/never-destroyed.h"
#include "platform/base/system.h"
#include "platform/base/utf16.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/broker.h"
#include "platform/registry/registry.h"

namespace platform::registry {
namespace {

// How long a call waits for another process's write transaction.
constexpr int kBusyTimeoutMs = 30000;
// Change rows of key-level changes (keys made or deleted, values deleted) kept
// for notification watchers; one that falls further behind treats its
// notification as fired. Value writes keep their change in the value's row.
constexpr std::int64_t kChangesKept = 4096;
constexpr std::int64_t kPruneEvery = 64;

// The change signal file beside a store: one page shared by every process of the
// store. It holds the store's change sequence counter, a byte writers touch to
// wake watchers (inotify IN_MODIFY), and a byte that processes with armed
// notifications hold a shared lock on, so writers learn whether anyone watches.
// Those processes are counted on the page too, so a writer asks the kernel
// about the lock only while some are counted. A watcher of a build from before
// the count holds the lock uncounted: writers do not touch the byte for it, and
// it finds their changes at its next look (within a second).
struct SignalArea {
  std::uint64_t magic;
  std::int64_t sequence;   // the last change sequence number handed out
  std::int64_t committed;  // the highest number of a committed change (0: none known)
  // The processes counted as watching (low 32 bits) and how often the count
  // has moved (high 32 bits), so a writer can tell it unchanged between two looks.
  std::uint64_t watchers;
};
constexpr std::uint64_t kWatcherCount = 0xFFFFFFFFull;
constexpr std::uint64_t kWatcherMove = 1ull << 32;
constexpr std::uint64_t kSignalMagic = 0x316E67697372656Bull;  // set once the counter covers the store's rows
constexpr off_t kSignalSize = 4096;
// A store found rolled back is reported in the machine's event log.
constexpr wchar_t kRollbackEventSource[] = L"Registry";
constexpr DWORD kRollbackEventId = 1;
constexpr off_t kDoorbellOffset = 64;
constexpr off_t kWatchedOffset = 128;
// The schema this code writes: value rows carry their own write time and change
// sequence, and neither values nor changes use AUTOINCREMENT.
constexpr int kSchemaVersion = 2;

// SQLite result to the registry's code: a damaged file is a corrupt registry,
// anything else a failed registry I/O.
// SQLite names a full disk SQLITE_FULL when it grows a file, but a write that
// fails with ENOSPC elsewhere (the write-ahead log, its index) comes back as an
// I/O error; the failing call's errno tells them apart.
int DiskFullAsFull(sqlite3* db, int rc) {
  if ((rc & 0xFF) == SQLITE_IOERR && db && sqlite3_system_errno(db) == ENOSPC) return SQLITE_FULL;
  return rc;
}

LSTATUS FromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

}  // namespace

// A statement of the store's connection. The first use of a text prepares it and
// the store keeps it; later uses reset and reuse it, so a call runs no SQL
// compiler. A text already in use further up the same call gets a statement of
// its own for the time.
class CStatement {
 public:
  CStatement(Store& store, const char* sql) : m_store(store) {
    auto it = store.m_prepared.find(sql);
    if (it != store.m_prepared.end() && it->second != nullptr) {
      m_stmt = it->second;
      it->second = nullptr;  // taken
      m_slot = &it->second;
      return;
    }
    m_rc = sqlite3_prepare_v2(store.m_db, sql, -1, &m_stmt, nullptr);
    if (m_rc == SQLITE_OK && it == store.m_prepared.end()) m_slot = &store.m_prepared.emplace(sql, nullptr).first->second;
  }
  ~CStatement() {
    if (m_slot == nullptr) {
      sqlite3_finalize(m_stmt);
      return;
    }
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    *m_slot = m_stmt;  // the map's node stays where it is
  }
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;

  bool Ok() const { return m_rc == SQLITE_OK; }
  int PrepareResult() const { return m_rc; }
  CStatement& Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(m_stmt, i, v);
    return *this;
  }
  CStatement& Bind(int i, const std::string& blob) {
    sqlite3_bind_blob(m_stmt, i, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    return *this;
  }
  CStatement& Bind(int i, const Bytes& blob) {
    sqlite3_bind_blob(m_stmt, i, blob.empty() ? "" : static_cast<const void*>(blob.data()),
                      static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Bytes the caller keeps unchanged until the statement has run: bound where
  // they are, not copied.
  CStatement& BindInPlace(int i, const void* data, std::size_t size) {
    sqlite3_bind_blob(m_stmt, i, size == 0 ? "" : data, static_cast<int>(size), SQLITE_STATIC);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error: a statement that did not prepare
  // gives the prepare's error (a schema that cannot be read is corrupt).
  int Step() { return DiskFullAsFull(m_store.m_db, m_rc != SQLITE_OK ? m_rc : sqlite3_step(m_stmt)); }
  std::int64_t Int(int col) const { return sqlite3_column_int64(m_stmt, col); }
  bool IsNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
  std::string Blob(int col) const {
    const void* p = sqlite3_column_blob(m_stmt, col);
    const int n = sqlite3_column_bytes(m_stmt, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }
  // The column's bytes copied once, straight from the row.
  // A blob column where SQLite keeps it (valid until the next step).
  std::pair<const BYTE*, std::size_t> View(int col) const {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, col));
    const int n = sqlite3_column_bytes(m_stmt, col);
    return {p, p ? static_cast<std::size_t>(n) : 0};
  }
  // A name column (UTF-16LE bytes) appended to `out` as wide text: unit by
  // unit while no surrogate comes, else decoded as a whole.
  void AppendName(int col, std::wstring& out) const {
    const auto [p, n] = View(col);
    const std::size_t at = out.size(), count = n / 2;
    out.resize(at + count);
    wchar_t* const to = out.data() + at;
    for (std::size_t i = 0; i < count; ++i) {
      const auto c = static_cast<std::uint32_t>(p[2 * i] | (p[2 * i + 1] << 8));
      if (c - 0xD800u < 0x800u) {
        out.resize(at);
        out += utf16::FromBytesLE(p, n);
        return;
      }
      to[i] = static_cast<wchar_t>(c);
    }
  }
  // A name column (UTF-16LE bytes) as wide text.
  std::wstring Name(int col) const {
    const auto [p, n] = View(col);
    return p ? utf16::FromBytesLE(p, n) : std::wstring();
  }
  Bytes Data(int col) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, col));
    const int n = sqlite3_column_bytes(m_stmt, col);
    return p ? Bytes(p, p + n) : Bytes();
  }

 private:
  Store& m_store;
  sqlite3_stmt* m_stmt = nullptr;
  int m_rc = SQLITE_OK;
  // Where the store keeps the statement between uses; null: this one's own.
  sqlite3_stmt** m_slot = nullptr;
};

namespace {

std::wstring NameFromBlob(const std::string& blob) {
  return utf16::FromBytesLE(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());
}

std::string BlobFromName(std::wstring_view name) {
  const auto bytes = utf16::ToBytesLE(name, false);
  return std::string(bytes.begin(), bytes.end());
}

std::int64_t FileTimeNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME ToFileTime(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

locale_t UpcaseLocale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return loc;
}

// Keys keep AUTOINCREMENT: a key's id is never handed out again, so a handle to a
// deleted key can never reach a key made later. Values are ordered by a plain
// integer key (a new row takes one above every row there; an index gives a
// key's values in that order without a sort), and each value row
// holds its write time and the sequence number of its last change, so a value
// write changes that row's page only.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  path BLOB NOT NULL,
  written INTEGER NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  written INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0,
  UNIQUE(key, fold));
CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key, id);
CREATE TABLE IF NOT EXISTS changes(
  seq INTEGER PRIMARY KEY,
  path BLOB NOT NULL,
  filter INTEGER NOT NULL);
INSERT OR IGNORE INTO keys(id, parent, name, fold, path, written) VALUES(1, NULL, x'', x'', x'', 0);
)sql";

// A store written before value rows kept their write time and change sequence:
// the same rows in the current tables, in one transaction. Values keep their ids
// (and so their order); change rows keep their numbers, and the changes already
// pruned are marked by a row of filter 0 just below the oldest one kept.
const char* const kMigrateFromFirstSchema = R"sql(
CREATE TABLE vals_v1(
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  written INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0,
  UNIQUE(key, fold));
INSERT INTO vals_v1(id, key, name, fold, type, data) SELECT id, key, name, fold, type, data FROM vals;
DROP TABLE vals;
ALTER TABLE vals_v1 RENAME TO vals;
CREATE TABLE changes_v1(
  seq INTEGER PRIMARY KEY,
  path BLOB NOT NULL,
  filter INTEGER NOT NULL);
INSERT INTO changes_v1(seq, path, filter) SELECT seq, path, filter FROM changes;
INSERT INTO changes_v1(seq, path, filter) SELECT MIN(seq) - 1, x'', 0 FROM changes HAVING MIN(seq) > 1;
DROP TABLE changes;
ALTER TABLE changes_v1 RENAME TO changes;
)sql";

}  // namespace

std::string FoldName(std::wstring_view name) {
  std::string out;
  FoldNameInto(name, out);
  return out;
}

void FoldNameInto(std::wstring_view name, std::string& out) {
  // Each character upper-cased (a lone surrogate kept as it is) and written as
  // its UTF-16 units, big-endian, straight into the result: what is stored and
  // looked up, so it must stay byte for byte what utf16::Encode gives.
  out.clear();
  out.reserve(name.size() * 2);
  const auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  const locale_t upcase = UpcaseLocale();
  for (wchar_t c : name) {
    auto u = static_cast<std::uint32_t>(c);
    // ASCII, as most names are, upper-cases to itself but for a-z, in every
    // locale; the rest asks the locale.
    if (u < 0x80) {
      if (u - 'a' < 26u) u -= 'a' - 'A';
      out.push_back('\0');
      out.push_back(static_cast<char>(u));
      continue;
    }
    if (!utf16::IsSurrogate(u)) u = static_cast<std::uint32_t>(towupper_l(c, upcase));
    if (u > 0x10FFFF) u = 0xFFFD;
    if (u >= 0x10000) {
      u -= 0x10000;
      unit(0xD800 + (u >> 10));
      unit(0xDC00 + (u & 0x3FF));
    } else {
      unit(u);
    }
  }
}

LSTATUS SplitPath(const std::wstring& subKey, std::vector<std::wstring>* parts) {
  parts->clear();
  if (subKey.empty()) return ERROR_SUCCESS;
  if (subKey.front() == L'\\') return ERROR_BAD_PATHNAME;
  std::wstring current;
  for (std::size_t i = 0; i < subKey.size(); ++i) {
    if (subKey[i] != L'\\') {
      current.push_back(subKey[i]);
      continue;
    }
    if (current.empty()) return ERROR_BAD_PATHNAME;
    parts->push_back(std::move(current));
    current.clear();
  }
  if (!current.empty()) parts->push_back(std::move(current));
  return ERROR_SUCCESS;
}

std::shared_ptr<Store> Store::ForFile(const std::filesystem::path& file, LSTATUS* error) {
  static std::mutex lock;
  static platform::TNeverDestroyed<std::map<std::filesystem::path, std::shared_ptr<Store>>> stores;
  std::lock_guard guard(lock);
  if (auto it = stores->find(file); it != stores->end()) return it->second;
  std::shared_ptr<Store> store(new Store(file));
  *error = store->Init();
  if (*error != ERROR_SUCCESS) return nullptr;
  stores->emplace(file, store);
  return store;
}

std::filesystem::path RegistryFolder() {
  const std::filesystem::path folder = platform::MachineFolder("registry");
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700) {
    ::chmod(folder.c_str(), 0700);
  }
  return folder;
}

std::shared_ptr<Store> Store::ThroughBroker(const std::string& socketPath, bool userHive) {
  static std::mutex lock;
  static platform::TNeverDestroyed<std::map<std::pair<std::string, bool>, std::shared_ptr<Store>>> stores;
  std::lock_guard guard(lock);
  auto& store = (*stores)[{socketPath, userHive}];
  if (!store) {
    store.reset(new Store({}));
    store->m_broker = std::make_unique<CBrokerClient>(socketPath, userHive);
    store->m_brokerUserHive = userHive;
  }
  return store;
}

void Store::Limit(const StoreLimits& limits) {
  std::lock_guard guard(m_lock);
  m_limits = limits;
}

LSTATUS Store::WithinLimits(bool keysAdded) {
  if (keysAdded && m_limits.maxKeys > 0) {
    std::int64_t keys = 0;
    if (LSTATUS e = SelectMax("SELECT COUNT(*) FROM keys", &keys); e != ERROR_SUCCESS) return e;
    if (keys > m_limits.maxKeys) return ERROR_NOT_ENOUGH_QUOTA;
  }
  if (m_limits.maxBytes > 0) {
    std::int64_t pages = 0, free = 0, size = 0;
    if (LSTATUS e = SelectMax("PRAGMA page_count", &pages); e != ERROR_SUCCESS) return e;
    if (LSTATUS e = SelectMax("PRAGMA freelist_count", &free); e != ERROR_SUCCESS) return e;
    if (LSTATUS e = SelectMax("PRAGMA page_size", &size); e != ERROR_SUCCESS) return e;
    if ((pages - free) * size > m_limits.maxBytes) return ERROR_NOT_ENOUGH_QUOTA;
  }
  return ERROR_SUCCESS;
}

Store::Store(std::filesystem::path file) : m_file(std::move(file)) {
  // A name apart from the empty ".notify" file that writers of an older build
  // reopen with O_TRUNC: they must never cut this mapped page short.
  m_notifyFile = m_file;
  m_notifyFile.replace_extension(".signal");
}

Store::~Store() {
  for (auto& [sql, stmt] : m_prepared) sqlite3_finalize(stmt);
  sqlite3_close_v2(m_db);
  if (m_area) ::munmap(m_area, kSignalSize);
  if (m_signalFd >= 0) ::close(m_signalFd);
  if (m_watchFd >= 0) ::close(m_watchFd);
}

LSTATUS Store::Exec(const char* sql) {
  return FromSqlite(DiskFullAsFull(m_db, sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)));
}

LSTATUS Store::OpenSignalArea() {
  m_signalFd = ::open(m_notifyFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_signalFd < 0) return errno == ENOSPC ? ERROR_DISK_FULL : ERROR_REGISTRY_IO_FAILED;
  struct stat st {};
  if (::fstat(m_signalFd, &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_REGISTRY_IO_FAILED;
  // The page's blocks are reserved before it is mapped, so a full disk is an
  // error here and never a fault at the first write into the mapping. Growing
  // only: two processes that both find it short extend it alike.
  if (const int e = ::posix_fallocate(m_signalFd, 0, kSignalSize); e != 0) {
    return e == ENOSPC ? ERROR_DISK_FULL : ERROR_REGISTRY_IO_FAILED;
  }
  void* p = ::mmap(nullptr, kSignalSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_signalFd, 0);
  if (p == MAP_FAILED) return ERROR_REGISTRY_IO_FAILED;
  m_area = p;
  return ERROR_SUCCESS;
}

std::int64_t Store::SequenceNow() const {
  if (!m_area) return 0;
  auto* area = static_cast<SignalArea*>(m_area);
  return std::atomic_ref<std::int64_t>(area->sequence).load();
}

std::int64_t Store::NextSequence() {
  // Called inside a write transaction only: SQLite's write lock orders the
  // writers of every process, so the numbers commit in the order handed out.
  auto* area = static_cast<SignalArea*>(m_area);
  m_handedOut = std::atomic_ref<std::int64_t>(area->sequence).fetch_add(1) + 1;
  return m_handedOut;
}

void Store::NoteCommitted() {
  if (!m_area || m_handedOut == 0) return;
  std::atomic_ref<std::int64_t> committed(static_cast<SignalArea*>(m_area)->committed);
  std::int64_t seen = committed.load();
  while (seen < m_handedOut && !committed.compare_exchange_weak(seen, m_handedOut)) {
  }
  m_handedOut = 0;
}

LSTATUS Store::CheckRolledBack() {
  // The page is read before the database: a change counted there was committed
  // before this read began, so the database cannot be behind it unless its
  // committed changes were lost (a damaged or cut write-ahead log).
  std::atomic_ref<std::int64_t> committed(static_cast<SignalArea*>(m_area)->committed);
  std::int64_t expected = committed.load();
  if (expected == 0) return ERROR_SUCCESS;
  std::int64_t last = 0;
  if (LSTATUS e = Step("BEGIN"); e != ERROR_SUCCESS) return e;
  LSTATUS e = SelectMax("SELECT COALESCE(MAX(seq), 0) FROM vals", &last);
  if (e == ERROR_SUCCESS) e = SelectMax("SELECT COALESCE(MAX(seq), 0) FROM changes", &last);
  Step("COMMIT");
  // A database that cannot be read holds none of the committed changes for its
  // callers: a writer killed while it copied its log into the database leaves
  // it part old, part new, and with the log then damaged nothing puts it right.
  if (e == ERROR_REGISTRY_CORRUPT) {
    last = 0;
  } else if (e != ERROR_SUCCESS || last >= expected) {
    return e;
  }
  // One process reports it: the one that brings the page down to the store.
  if (!committed.compare_exchange_strong(expected, last)) return e;
  const std::string text = "The registry store " + m_file.string() + " was rolled back: its last change is " +
                           std::to_string(last) + ", changes up to " + std::to_string(expected) +
                           " had been committed.";
  std::fprintf(stderr, "%s\n", text.c_str());
  const std::wstring wide(text.begin(), text.end());
  if (HANDLE source = RegisterEventSourceW(nullptr, kRollbackEventSource)) {
    LPCWSTR strings[] = {wide.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, kRollbackEventId, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
  return e;
}

LSTATUS Store::SelectMax(const char* sql, std::int64_t* value) {
  CStatement q(*this, sql);
  const int rc = q.Step();
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *value = std::max(*value, q.Int(0));
  return ERROR_SUCCESS;
}

LSTATUS Store::Migrate() {
  std::int64_t version = 0;
  {
    CStatement q(*this, "PRAGMA user_version");
    if (int rc = q.Step(); rc != SQLITE_ROW) return FromSqlite(rc);
    version = q.Int(0);
  }
  if (version >= kSchemaVersion) return ERROR_SUCCESS;
  bool old = false;
  {
    CStatement q(*this, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='vals'");
    const int rc = q.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FromSqlite(rc);
    old = rc == SQLITE_ROW;
  }
  // Statements kept for the old tables go before the tables do.
  for (auto& [sql, stmt] : m_prepared) sqlite3_finalize(stmt);
  m_prepared.clear();
  // Version 0 with tables is the first schema; version 1 lacks only the index
  // that reads a key's values in their order without sorting them.
  if (old && version == 0) {
    if (LSTATUS e = Exec(kMigrateFromFirstSchema); e != ERROR_SUCCESS) return e;
  }
  if (LSTATUS e = Exec(kSchema); e != ERROR_SUCCESS) return e;
  return Exec("PRAGMA user_version=2");
}

LSTATUS Store::Init() {
  // The connection is used under m_lock alone (and before the store is shared),
  // so SQLite takes no mutex of its own around every step and column read.
  int rc = sqlite3_open_v2(m_file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return FromSqlite(DiskFullAsFull(m_db, rc));
  // The files carry no more access than the calls grant: their owner's alone
  // (the write-ahead files take the database's mode when they are made).
  for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((m_file.native() + suffix).c_str(), 0600);
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  // next_change(): the next change number, for the statements that write a
  // value; they call it holding the write lock, so numbers commit in order.
  rc = sqlite3_create_function_v2(
      m_db, "next_change", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, this,
      [](sqlite3_context* context, int, sqlite3_value**) {
        sqlite3_result_int64(context, static_cast<Store*>(sqlite3_user_data(context))->NextSequence());
      },
      nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc);
  // WAL lets readers go on while another process writes; NORMAL syncing keeps
  // every commit once the writer's process is gone, which is what a killed
  // writer needs (a power cut may lose the last commits, never the structure).
  // A database found unreadable here or below is checked against the signal
  // page as well: committed changes it cannot give back are lost all the same.
  const LSTATUS opened = Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  if (opened != ERROR_SUCCESS && opened != ERROR_REGISTRY_CORRUPT) return opened;
  if (LSTATUS e = OpenSignalArea(); e != ERROR_SUCCESS) return e;
  const LSTATUS made = opened != ERROR_SUCCESS ? opened : Write([&]() -> LSTATUS {
    if (LSTATUS e = Migrate(); e != ERROR_SUCCESS) return e;
    // A new (or lost) signal page starts its counter above every number the
    // store holds, so no later change can look older than one a watcher saw.
    auto* area = static_cast<SignalArea*>(m_area);
    std::atomic_ref<std::uint64_t> magic(area->magic);
    if (magic.load() == kSignalMagic) return ERROR_SUCCESS;
    std::int64_t highest = SequenceNow();
    if (LSTATUS e = SelectMax("SELECT COALESCE(MAX(seq), 0) FROM vals", &highest); e != ERROR_SUCCESS) return e;
    if (LSTATUS e = SelectMax("SELECT COALESCE(MAX(seq), 0) FROM changes", &highest); e != ERROR_SUCCESS) return e;
    std::atomic_ref<std::int64_t>(area->sequence).store(highest);
    std::atomic_ref<std::int64_t>(area->committed).store(highest);
    magic.store(kSignalMagic);
    return ERROR_SUCCESS;
  });
  if (made != ERROR_SUCCESS && made != ERROR_REGISTRY_CORRUPT) return made;
  const LSTATUS checked = CheckRolledBack();
  return made != ERROR_SUCCESS ? made : checked;
}

LSTATUS Store::Step(const char* sql) {
  CStatement s(*this, sql);
  return FromSqlite(s.Step());
}

template <class F>
LSTATUS Store::Read(F&& body) {
  std::lock_guard guard(m_lock);
  if (LSTATUS e = Step("BEGIN"); e != ERROR_SUCCESS) return e;
  const LSTATUS result = body();
  if (Step("COMMIT") != ERROR_SUCCESS) Step("ROLLBACK");
  return result;
}

template <class F>
LSTATUS Store::Write(F&& body) {
  std::unique_lock guard(m_lock);
  if (LSTATUS e = Step("BEGIN IMMEDIATE"); e != ERROR_SUCCESS) return e;
  const auto before = sqlite3_total_changes64(m_db);
  const LSTATUS result = body();
  if (result != ERROR_SUCCESS) {
    Step("ROLLBACK");
    m_handedOut = 0;
    return result;
  }
  const bool changed = sqlite3_total_changes64(m_db) != before;
  if (LSTATUS e = Step("COMMIT"); e != ERROR_SUCCESS) {
    Step("ROLLBACK");
    m_handedOut = 0;
    return e;
  }
  NoteCommitted();
  guard.unlock();
  if (changed) SignalWatchers();
  return result;
}

bool Store::AnyoneWatches() {
  // No process counted: none had its notifications armed when this write
  // committed (a watcher is counted before it reads its starting point), and
  // the write costs no system call.
  std::atomic_ref<std::uint64_t> watchers(static_cast<SignalArea*>(m_area)->watchers);
  const std::uint64_t seen = watchers.load();
  if ((seen & kWatcherCount) == 0) return false;
  // A shared lock on the watched byte, held by a process with armed
  // notifications, conflicts with the write lock asked about here. The kernel
  // drops the lock with its holder, so a killed watcher leaves nothing behind.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kWatchedOffset;
  probe.l_len = 1;
  if (::fcntl(m_signalFd, F_OFD_GETLK, &probe) != 0) return true;
  if (probe.l_type != F_UNLCK) return true;
  // Counted, yet no lock held: every process counted was killed while it
  // watched (a live one takes the lock before it is counted and is uncounted
  // before it lets go). The count goes back to none unless it moved since it
  // was read, so later writes skip the question.
  std::uint64_t expected = seen;
  watchers.compare_exchange_strong(expected, (seen & ~kWatcherCount) + kWatcherMove);
  return false;
}

void Store::SignalWatchers() {
  if (m_signalFd < 0 || !m_area || !AnyoneWatches()) return;
  // One byte written to the page is the IN_MODIFY event the watchers wait for.
  const char bell = 1;
  [[maybe_unused]] auto n = ::pwrite(m_signalFd, &bell, 1, kDoorbellOffset);
}

LSTATUS Store::Watch() {
  std::lock_guard guard(m_watchLock);
  if (m_broker) return ERROR_ACCESS_DENIED;
  if (m_watchers++ > 0) return ERROR_SUCCESS;
  // A descriptor of its own: locks of one open file never conflict with each
  // other, and this process's writers ask through m_signalFd.
  if (m_watchFd < 0) m_watchFd = ::open(m_notifyFile.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  struct flock hold {};
  hold.l_type = F_RDLCK;
  hold.l_whence = SEEK_SET;
  hold.l_start = kWatchedOffset;
  hold.l_len = 1;
  if (m_watchFd < 0 || ::fcntl(m_watchFd, F_OFD_SETLK, &hold) != 0) {
    --m_watchers;
    return ERROR_REGISTRY_IO_FAILED;
  }
  // Counted once the lock is held.
  std::atomic_ref<std::uint64_t>(static_cast<SignalArea*>(m_area)->watchers).fetch_add(kWatcherMove + 1);
  return ERROR_SUCCESS;
}

void Store::Unwatch() {
  std::lock_guard guard(m_watchLock);
  if (m_watchers == 0 || --m_watchers > 0) return;
  // Uncounted while the lock is still held.
  std::atomic_ref<std::uint64_t>(static_cast<SignalArea*>(m_area)->watchers).fetch_add(kWatcherMove - 1);
  struct flock drop {};
  drop.l_type = F_UNLCK;
  drop.l_whence = SEEK_SET;
  drop.l_start = kWatchedOffset;
  drop.l_len = 1;
  ::fcntl(m_watchFd, F_OFD_SETLK, &drop);
}

LSTATUS Store::Walk(KeyId from, const std::vector<std::wstring>& parts, KeyId* result) {
  {
    CStatement q(*this, "SELECT 1 FROM keys WHERE id=?");
    q.Bind(1, from);
    const int rc = q.Step();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
  }
  KeyId current = from;
  for (const auto& part : parts) {
    CStatement q(*this, "SELECT id FROM keys WHERE parent=? AND fold=?");
    q.Bind(1, current).Bind(2, FoldName(part));
    const int rc = q.Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    current = q.Int(0);
  }
  *result = current;
  return ERROR_SUCCESS;
}

LSTATUS Store::Open(KeyId from, const std::wstring& subKey, KeyId* result) {
  if (m_broker) return m_broker->Open(from, subKey, result);
  std::vector<std::wstring> parts;
  if (LSTATUS e = SplitPath(subKey, &parts); e != ERROR_SUCCESS) return e;
  return Read([&] { return Walk(from, parts, result); });
}

LSTATUS Store::PathOf(KeyId key, std::string* path) {
  CStatement q(*this, "SELECT path FROM keys WHERE id=?");
  q.Bind(1, key);
  const int rc = q.Step();
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *path = q.Blob(0);
  return ERROR_SUCCESS;
}

LSTATUS Store::KeyPath(KeyId key, std::string* path) {
  if (m_broker) return ERROR_ACCESS_DENIED;
  return Read([&] { return PathOf(key, path); });
}

LSTATUS Store::RecordChange(const std::string& path, DWORD filter) {
  CStatement ins(*this, "INSERT INTO changes(seq, path, filter) VALUES(?, ?, ?)");
  ins.Bind(1, NextSequence()).Bind(2, path).Bind(3, static_cast<std::int64_t>(filter));
  if (int rc = ins.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  // Old rows go in batches: between two prunes at most kPruneEvery more are kept.
  // The row of filter 0 left at the cut tells readers what went.
  if (++m_changesRecorded % kPruneEvery != 1) return ERROR_SUCCESS;
  CStatement cut(*this, "SELECT seq FROM changes ORDER BY seq DESC LIMIT 1 OFFSET ?");
  cut.Bind(1, kChangesKept);
  const int rc = cut.Step();
  if (rc == SQLITE_DONE) return ERROR_SUCCESS;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  const std::int64_t through = cut.Int(0);
  CStatement prune(*this, "DELETE FROM changes WHERE seq <= ?");
  prune.Bind(1, through);
  if (int e = prune.Step(); e != SQLITE_DONE) return FromSqlite(e);
  CStatement mark(*this, "INSERT INTO changes(seq, path, filter) VALUES(?, x'', 0)");
  mark.Bind(1, through);
  return FromSqlite(mark.Step());
}

LSTATUS Store::Touch(KeyId key) {
  CStatement q(*this, "UPDATE keys SET written=? WHERE id=?");
  q.Bind(1, FileTimeNow()).Bind(2, key);
  return FromSqlite(q.Step());
}

namespace {

// The names in a folded path: its separators (the code unit '\', at an even
// offset) and one.
std::size_t Depth(const std::string& path) {
  std::size_t names = 1;
  for (std::size_t i = 0; i + 1 < path.size(); i += 2) {
    if (path[i] == '\0' && path[i + 1] == '\\') ++names;
  }
  return names;
}

}  // namespace

LSTATUS Store::Create(KeyId from, const std::wstring& subKey, KeyId* result, bool* created) {
  if (m_broker && m_brokerUserHive) return m_broker->Create(from, subKey, result, created);
  if (m_broker) {
    // Through the broker only an existing key of the machine's hive opens.
    const LSTATUS e = m_broker->Open(from, subKey, result);
    if (e == ERROR_SUCCESS) *created = false;
    return e == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : e;
  }
  std::vector<std::wstring> parts;
  if (LSTATUS e = SplitPath(subKey, &parts); e != ERROR_SUCCESS) return e;
  *created = false;
  return Write([&]() -> LSTATUS {
    KeyId current = 0;
    if (LSTATUS e = Walk(from, {}, &current); e != ERROR_SUCCESS) return e;
    for (const auto& part : parts) {
      const std::string fold = FoldName(part);
      CStatement q(*this, "SELECT id FROM keys WHERE parent=? AND fold=?");
      q.Bind(1, current).Bind(2, fold);
      int rc = q.Step();
      if (rc == SQLITE_ROW) {
        current = q.Int(0);
        continue;
      }
      if (rc != SQLITE_DONE) return FromSqlite(rc);
      CStatement parent(*this, "SELECT path FROM keys WHERE id=?");
      parent.Bind(1, current);
      if (rc = parent.Step(); rc != SQLITE_ROW) return FromSqlite(rc);
      std::string parentPath = parent.Blob(0);
      std::string path = parentPath.empty() ? fold : parentPath + std::string("\0\\", 2) + fold;
      if (m_limits.maxDepth > 0 && Depth(path) > m_limits.maxDepth) return ERROR_NOT_ENOUGH_QUOTA;
      CStatement ins(*this, "INSERT INTO keys(parent, name, fold, path, written) VALUES(?, ?, ?, ?, ?)");
      ins.Bind(1, current).Bind(2, BlobFromName(part)).Bind(3, fold).Bind(4, path).Bind(5, FileTimeNow());
      if (rc = ins.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
      const KeyId made = sqlite3_last_insert_rowid(m_db);
      if (LSTATUS e = Touch(current); e != ERROR_SUCCESS) return e;
      if (LSTATUS e = RecordChange(parentPath, REG_NOTIFY_CHANGE_NAME); e != ERROR_SUCCESS) return e;
      current = made;
      *created = true;
    }
    if (*created) {
      if (LSTATUS e = WithinLimits(true); e != ERROR_SUCCESS) {
        *created = false;
        return e;
      }
    }
    *result = current;
    return ERROR_SUCCESS;
  });
}

LSTATUS Store::QueryValue(KeyId key, const std::wstring& name, ValueRow* value) {
  if (m_broker) return m_broker->QueryValue(key, name, value);
  const ValueSink sink{value, [](void* context, std::wstring_view stored, DWORD type, const BYTE* data,
                                 std::size_t size) -> LSTATUS {
                         auto& row = *static_cast<ValueRow*>(context);
                         row.name.assign(stored);
                         row.type = type;
                         row.data.assign(data, data + size);
                         return ERROR_SUCCESS;
                       }};
  return ReadValue(key, name, true, sink);
}

LSTATUS Store::QueryValue(KeyId key, const std::wstring& name, const ValueSink& sink) {
  if (m_broker) {
    ValueRow value;
    if (LSTATUS e = m_broker->QueryValue(key, name, &value); e != ERROR_SUCCESS) return e;
    return sink.take(sink.context, value.name, value.type, value.data.data(), value.data.size());
  }
  return ReadValue(key, name, false, sink);
}

LSTATUS Store::ReadValue(KeyId key, const std::wstring& name, bool storedName, const ValueSink& sink) {
  const std::string fold = FoldName(name);
  std::lock_guard guard(m_lock);
  // A value is found by its key and folded name alone: a key's values go with
  // it in the transaction that deletes it, so a value read means its key is
  // there. Only a miss asks whether the key itself is gone. The two statements
  // need no transaction: a key deleted between them is deleted when the call
  // returns.
  {
    CStatement q(*this, "SELECT name, type, data FROM vals WHERE key=? AND fold=?");
    q.Bind(1, key).Bind(2, fold);
    const int rc = q.Step();
    if (rc == SQLITE_ROW) {
      std::wstring stored;
      if (storedName) q.AppendName(0, stored);
      const auto [data, size] = q.View(2);
      return sink.take(sink.context, storedName ? std::wstring_view(stored) : std::wstring_view(name),
                       static_cast<DWORD>(q.Int(1)), data, size);
    }
    if (rc != SQLITE_DONE) return FromSqlite(rc);
  }
  CStatement k(*this, "SELECT 1 FROM keys WHERE id=?");
  k.Bind(1, key);
  const int rc = k.Step();
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS Store::PutValue(KeyId key, std::wstring_view name, DWORD type, const BYTE* data, std::size_t size) {
  // One row, with its write time and change number; next_change() takes the
  // number once the statement holds the write lock. An existing value is
  // found by its key and folded name alone (a key's values go with it in the
  // transaction that deletes it, so the row means its key is there) and keeps
  // its name's case and its place in the enumeration.
  FoldNameInto(name, m_fold);
  const std::int64_t written = FileTimeNow();
  {
    CStatement update(*this, "UPDATE vals SET type=?3, data=?4, written=?5, seq=next_change() WHERE key=?1 AND fold=?2");
    update.Bind(1, key).BindInPlace(2, m_fold.data(), m_fold.size()).Bind(3, static_cast<std::int64_t>(type));
    update.BindInPlace(4, data, size).Bind(5, written);
    if (int rc = update.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
    if (sqlite3_changes(m_db) > 0) return ERROR_SUCCESS;
  }
  // A new value, written only while its key is there; one another writer made
  // since the update looked is updated instead.
  const std::string stored = BlobFromName(name);
  CStatement insert(*this, "INSERT INTO vals(key, name, fold, type, data, written, seq) "
                           "SELECT ?1, ?2, ?3, ?4, ?5, ?6, next_change() WHERE EXISTS(SELECT 1 FROM keys WHERE id=?1) "
                           "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data, "
                           "written=excluded.written, seq=excluded.seq");
  insert.Bind(1, key).BindInPlace(2, stored.data(), stored.size()).BindInPlace(3, m_fold.data(), m_fold.size());
  insert.Bind(4, static_cast<std::int64_t>(type)).BindInPlace(5, data, size).Bind(6, written);
  if (int rc = insert.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  if (sqlite3_changes(m_db) == 0) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

LSTATUS Store::RemoveValue(KeyId key, const std::wstring& name) {
  std::string path;
  if (LSTATUS e = PathOf(key, &path); e != ERROR_SUCCESS) return e;
  CStatement del(*this, "DELETE FROM vals WHERE key=? AND fold=?");
  del.Bind(1, key).Bind(2, FoldName(name));
  if (int rc = del.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  if (sqlite3_changes(m_db) == 0) return ERROR_FILE_NOT_FOUND;
  if (LSTATUS e = Touch(key); e != ERROR_SUCCESS) return e;
  return RecordChange(path, REG_NOTIFY_CHANGE_LAST_SET);
}

LSTATUS Store::SetValue(KeyId key, std::wstring_view name, DWORD type, const BYTE* data, std::size_t size) {
  if (m_broker) return m_broker->SetValue(key, std::wstring(name), type, Bytes(data, data + size));
  std::unique_lock guard(m_lock);
  if (m_limits.maxValue > 0 && size > m_limits.maxValue) return ERROR_NOT_ENOUGH_QUOTA;
  if (m_limits.maxBytes > 0) {
    // A bounded store measures itself after the write, inside its transaction.
    guard.unlock();
    return Write([&]() -> LSTATUS {
      if (LSTATUS e = PutValue(key, name, type, data, size); e != ERROR_SUCCESS) return e;
      return WithinLimits(false);
    });
  }
  // Each statement of the write commits as it ends, durable as a COMMIT is.
  const LSTATUS result = PutValue(key, name, type, data, size);
  if (result != ERROR_SUCCESS) {
    m_handedOut = 0;
    return result;
  }
  NoteCommitted();
  guard.unlock();
  SignalWatchers();
  return ERROR_SUCCESS;
}

LSTATUS Store::SetValues(KeyId key, const std::vector<ValueWrite>& writes) {
  // Through the broker a batch would be several calls, not one transaction.
  if (m_broker) return ERROR_ACCESS_DENIED;
  {
    std::lock_guard guard(m_lock);
    for (const ValueWrite& w : writes) {
      if (w.set && m_limits.maxValue > 0 && w.data.size() > m_limits.maxValue) return ERROR_NOT_ENOUGH_QUOTA;
    }
  }
  return Write([&]() -> LSTATUS {
    for (const ValueWrite& w : writes) {
      if (w.set) {
        if (LSTATUS e = PutValue(key, w.name, w.type, w.data.data(), w.data.size()); e != ERROR_SUCCESS) return e;
      } else if (LSTATUS e = RemoveValue(key, w.name); e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) {
        return e;
      }
    }
    return WithinLimits(false);
  });
}

LSTATUS Store::DeleteValue(KeyId key, const std::wstring& name) {
  if (m_broker) return m_broker->DeleteValue(key, name);
  return Write([&]() -> LSTATUS { return RemoveValue(key, name); });
}

LSTATUS Store::DeleteKey(KeyId from, const std::wstring& subKey) {
  if (m_broker) return m_broker->DeleteKey(from, subKey);
  std::vector<std::wstring> parts;
  if (LSTATUS e = SplitPath(subKey, &parts); e != ERROR_SUCCESS) return e;
  return Write([&]() -> LSTATUS {
    KeyId target = 0;
    if (LSTATUS e = Walk(from, parts, &target); e != ERROR_SUCCESS) return e;
    if (target == kRootKey) return ERROR_ACCESS_DENIED;
    CStatement info(*this, "SELECT parent, path, (SELECT COUNT(*) FROM keys c WHERE c.parent=k.id) FROM keys k WHERE id=?");
    info.Bind(1, target);
    if (int rc = info.Step(); rc != SQLITE_ROW) return FromSqlite(rc);
    if (info.Int(2) > 0) return ERROR_ACCESS_DENIED;
    const KeyId parent = info.Int(0);
    const std::string path = info.Blob(1);
    CStatement vals(*this, "DELETE FROM vals WHERE key=?");
    vals.Bind(1, target);
    if (int rc = vals.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
    CStatement key(*this, "DELETE FROM keys WHERE id=?");
    key.Bind(1, target);
    if (int rc = key.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
    CStatement parentPath(*this, "SELECT path FROM keys WHERE id=?");
    parentPath.Bind(1, parent);
    if (int rc = parentPath.Step(); rc != SQLITE_ROW) return FromSqlite(rc);
    if (LSTATUS e = Touch(parent); e != ERROR_SUCCESS) return e;
    if (LSTATUS e = RecordChange(parentPath.Blob(0), REG_NOTIFY_CHANGE_NAME); e != ERROR_SUCCESS) return e;
    // Watchers of the deleted key itself learn of it too.
    return RecordChange(path, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET);
  });
}

LSTATUS Store::EnumKey(KeyId key, DWORD index, std::wstring* name, FILETIME* lastWrite) {
  if (m_broker) return m_broker->EnumKey(key, index, name, lastWrite);
  return Read([&]() -> LSTATUS {
    KeyId id = 0;
    if (LSTATUS e = Walk(key, {}, &id); e != ERROR_SUCCESS) return e;
    CStatement q(*this, "SELECT name, MAX(written, COALESCE((SELECT MAX(v.written) FROM vals v WHERE v.key=keys.id), 0)) "
                        "FROM keys WHERE parent=? ORDER BY fold LIMIT 1 OFFSET ?");
    q.Bind(1, key).Bind(2, static_cast<std::int64_t>(index));
    const int rc = q.Step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    *name = NameFromBlob(q.Blob(0));
    *lastWrite = ToFileTime(q.Int(1));
    return ERROR_SUCCESS;
  });
}

std::int64_t Store::QuietSequence() const {
  if (!m_area) return -1;
  auto* area = static_cast<SignalArea*>(m_area);
  const std::int64_t committed = std::atomic_ref<std::int64_t>(area->committed).load();
  const std::int64_t handedOut = std::atomic_ref<std::int64_t>(area->sequence).load();
  return committed == handedOut ? handedOut : -1;
}

LSTATUS Store::EnumValue(KeyId key, DWORD index, ValueRow* value) {
  if (m_broker) return m_broker->EnumValue(key, index, value);
  const ValueSink sink{value, [](void* context, std::wstring_view name, DWORD type, const BYTE* data,
                                 std::size_t size) -> LSTATUS {
                         auto* row = static_cast<ValueRow*>(context);
                         row->name.assign(name);
                         row->type = type;
                         row->data.assign(data, data + size);
                         return ERROR_SUCCESS;
                       }};
  return EnumValue(key, index, sink);
}

LSTATUS Store::EnumValue(KeyId key, DWORD index, const ValueSink& sink) {
  if (m_broker) {
    ValueRow value;
    if (LSTATUS e = m_broker->EnumValue(key, index, &value); e != ERROR_SUCCESS) return e;
    return sink.take(sink.context, value.name, value.type, value.data.data(), value.data.size());
  }
  const auto kept = [&](const ValueOrder& order) -> LSTATUS {
    const ValueOrder::KeptRow& row = order.rows[index];
    return sink.take(sink.context, std::wstring_view(order.names).substr(row.nameAt, row.nameLength), row.type,
                     order.data.data() + row.dataAt, row.dataLength);
  };
  {
    // Every change of a value takes a number from the signal page before its
    // commit and marks it committed after: while both counters still stand
    // where they stood when the kept rows were read, no process has changed
    // the store since, and the next index needs no transaction. A writer that
    // died between the two leaves them apart, and the rows are read again.
    std::lock_guard guard(m_lock);
    const ValueOrder& order = m_valueOrder;
    if (order.key == key && order.signalSequence >= 0 && order.ownChanges == sqlite3_total_changes64(m_db) &&
        QuietSequence() == order.signalSequence && (!order.rows.empty() || index >= order.ids.size())) {
      if (index >= order.ids.size()) return ERROR_NO_MORE_ITEMS;
      return kept(order);
    }
  }
  return Read([&]() -> LSTATUS {
    // Read before the transaction's first statement takes its snapshot: a change
    // committed in between only makes the kept rows newer than the number.
    const std::int64_t signalSequence = QuietSequence();
    // The key's values in their order are read once and kept while the store is
    // unchanged (no commit by this connection or any other since, so the key
    // still exists too): their ids, and their rows as well when the key's data
    // is small. An enumeration is then linear, as if each index were counted
    // afresh.
    CStatement version(*this, "PRAGMA data_version");
    if (int rc = version.Step(); rc != SQLITE_ROW) return FromSqlite(rc);
    const std::int64_t dataVersion = version.Int(0);
    const std::int64_t ownChanges = sqlite3_total_changes64(m_db);
    ValueOrder& order = m_valueOrder;
    if (order.key != key || order.dataVersion != dataVersion || order.ownChanges != ownChanges) {
      // Read into the buffers of the key read last: their room stays.
      order.Forget();
      KeyId id = 0;
      if (LSTATUS e = Walk(key, {}, &id); e != ERROR_SUCCESS) return e;
      // One pass over the key's rows while their data stays within the bound;
      // a key found larger is read again for its ids alone (each value is then
      // read when its index is asked for).
      int rc = SQLITE_OK;
      {
        CStatement rows(*this, "SELECT id, name, type, data FROM vals WHERE key=? ORDER BY id");
        rows.Bind(1, key);
        while (order.data.size() <= static_cast<std::size_t>(kKeptValueBytes) && (rc = rows.Step()) == SQLITE_ROW) {
          order.ids.push_back(rows.Int(0));
          const std::size_t nameAt = order.names.size();
          rows.AppendName(1, order.names);
          const auto [data, size] = rows.View(3);
          order.rows.push_back(ValueOrder::KeptRow{nameAt, order.names.size() - nameAt, order.data.size(), size,
                                                   static_cast<DWORD>(rows.Int(2))});
          order.data.insert(order.data.end(), data, data + size);
        }
      }
      if (order.data.size() > static_cast<std::size_t>(kKeptValueBytes)) {
        // A large key keeps no copy of its data, nor the room it took.
        order.Forget();
        order.rows = {};
        order.names = {};
        order.data = {};
        CStatement ids(*this, "SELECT id FROM vals WHERE key=? ORDER BY id");
        ids.Bind(1, key);
        while ((rc = ids.Step()) == SQLITE_ROW) order.ids.push_back(ids.Int(0));
      }
      if (rc != SQLITE_DONE) {
        order.Forget();
        return FromSqlite(rc);
      }
      order.key = key;
      order.dataVersion = dataVersion;
      order.ownChanges = ownChanges;
      order.signalSequence = signalSequence;
    } else {
      // Unchanged since the rows were read: they stand for this number too.
      order.signalSequence = signalSequence;
    }
    if (index >= order.ids.size()) return ERROR_NO_MORE_ITEMS;
    if (!order.rows.empty()) return kept(order);
    CStatement q(*this, "SELECT name, type, data FROM vals WHERE id=?");
    q.Bind(1, order.ids[index]);
    const int rc = q.Step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : FromSqlite(rc);
    const auto [data, size] = q.View(2);
    return sink.take(sink.context, q.Name(0), static_cast<DWORD>(q.Int(1)), data, size);
  });
}

LSTATUS Store::Info(KeyId key, KeyInfo* info) {
  if (m_broker) return m_broker->Info(key, info);
  return Read([&]() -> LSTATUS {
    CStatement self(*this, "SELECT MAX(written, COALESCE((SELECT MAX(v.written) FROM vals v WHERE v.key=keys.id), 0)) "
                           "FROM keys WHERE id=?");
    self.Bind(1, key);
    int rc = self.Step();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    info->lastWrite = ToFileTime(self.Int(0));
    CStatement keys(*this, "SELECT name FROM keys WHERE parent=? ORDER BY fold");
    keys.Bind(1, key);
    while ((rc = keys.Step()) == SQLITE_ROW) info->subkeys.push_back(NameFromBlob(keys.Blob(0)));
    if (rc != SQLITE_DONE) return FromSqlite(rc);
    CStatement vals(*this, "SELECT name, type, data FROM vals WHERE key=? ORDER BY id");
    vals.Bind(1, key);
    while ((rc = vals.Step()) == SQLITE_ROW) {
      info->values.push_back(ValueRow{NameFromBlob(vals.Blob(0)), static_cast<DWORD>(vals.Int(1)), vals.Data(2)});
    }
    return FromSqlite(rc);
  });
}

LSTATUS Store::LastChange(std::int64_t* seq) {
  if (m_broker) return ERROR_ACCESS_DENIED;
  // Under the write lock no writer holds a number it has not committed, so every
  // change after this point gets a higher one.
  return Write([&]() -> LSTATUS {
    *seq = SequenceNow();
    return ERROR_SUCCESS;
  });
}

LSTATUS Store::ChangesSince(std::int64_t since, std::vector<Change>* changes, std::int64_t* prunedThrough) {
  if (m_broker) return ERROR_ACCESS_DENIED;
  *prunedThrough = 0;
  // Nothing was numbered after `since`: nothing to read.
  if (SequenceNow() <= since) return ERROR_SUCCESS;
  return Read([&]() -> LSTATUS {
    CStatement oldest(*this, "SELECT seq, filter FROM changes ORDER BY seq LIMIT 1");
    int rc = oldest.Step();
    if (rc == SQLITE_ROW && oldest.Int(1) == 0) *prunedThrough = oldest.Int(0);
    else if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FromSqlite(rc);
    CStatement q(*this, "SELECT seq, path, filter FROM changes WHERE seq > ? AND filter != 0");
    q.Bind(1, since);
    while ((rc = q.Step()) == SQLITE_ROW) changes->push_back(Change{q.Int(0), q.Blob(1), static_cast<DWORD>(q.Int(2))});
    if (rc != SQLITE_DONE) return FromSqlite(rc);
    // A value written since: its row holds the number of its last change.
    CStatement v(*this, "SELECT v.seq, k.path FROM vals v JOIN keys k ON k.id=v.key WHERE v.seq > ?");
    v.Bind(1, since);
    while ((rc = v.Step()) == SQLITE_ROW) changes->push_back(Change{v.Int(0), v.Blob(1), REG_NOTIFY_CHANGE_LAST_SET});
    if (rc != SQLITE_DONE) return FromSqlite(rc);
    std::sort(changes->begin(), changes->end(), [](const Change& a, const Change& b) { return a.seq < b.seq; });
    return ERROR_SUCCESS;
  });
}

}  // namespace platform::registry
