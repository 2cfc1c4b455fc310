// Independent check of the registry's read and write paths: RegQueryValueExW of
// one named value, a key enumerated whole with RegEnumValueW, and RegSetValueExW
// of a 64-byte value, through the public calls only, on a machine root of the
// run's own, with the allocator pinned. Each repetition of a series and of a
// key's enumeration runs beside an anchor of the driver's own: SQLite (WAL, in
// the same temporary root) holding the same rows in a table of the same shape
// with the same indexes as the store's, read with one prepared select a call for
// the named reads and one statement a key for the enumerations, written with one
// prepared upsert a call, and the driver prints the ratio of the two as well as
// their times. Two processes on this machine can run the same work at different
// speeds, so the ratio to an anchor in the same repetition is the figure to
// compare with another program.
//
//   indep-registry [calls (5000)] [repetitions (7)]
#include <sqlite3.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "indep.h"
#include "platform/registry/registry.h"

namespace {

// The key the write series go round: each call rewrites the next of its values.
constexpr int kWriteValues = 1000;
// And a small key's, to see what the key's size does to a write.
constexpr int kFewValues = 4;

void Check(LSTATUS status, const char* what) {
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "%s: status %ld\n", what, static_cast<long>(status));
    std::exit(1);
  }
}

std::wstring Name(int i) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"Value%05d", i);
  return buffer;
}

HKEY MakeKey(const wchar_t* path, int values, std::size_t bytes) {
  HKEY key = nullptr;
  Check(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), "create");
  std::vector<BYTE> data(bytes);
  for (int i = 0; i < values; ++i) {
    for (std::size_t b = 0; b < bytes; ++b) data[b] = static_cast<BYTE>(i * 7 + b);
    Check(RegSetValueExW(key, Name(i).c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(bytes)), "set");
  }
  return key;
}

// Reads every value with its data; returns the number read.
int Enumerate(HKEY key, std::vector<BYTE>& data) {
  wchar_t name[256];
  int count = 0;
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = 256;
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status = RegEnumValueW(key, index, name, &nameSize, nullptr, &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    Check(status, "enumerate");
    ++count;
  }
  return count;
}

// Rewrites one value (outside any timing), so the next read of the key is not
// the repeat of the one before.
void Touch(HKEY key, int round, std::size_t bytes) {
  std::vector<BYTE> data(bytes, static_cast<BYTE>(round));
  Check(RegSetValueExW(key, Name(0).c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(bytes)), "touch");
}


// The anchor: the rows of each enumerated key in an SQLite database of the
// driver's own, in a table of the store's shape (names as UTF-16LE, an
// upper-cased UTF-16BE form beside them, type, data, write time and change
// number; the same unique pair and the same index on the key and the row id),
// read back with one prepared statement a key, each row copied out into the
// caller's buffers as RegEnumValueW copies it; a named value read with one
// prepared select on the unique pair, its data copied out as RegQueryValueExW
// copies it; a value written with one prepared upsert on the unique pair. The
// database keeps the store's durability: WAL with synchronous=NORMAL (a run
// under strace shows the store syncing its WAL at checkpoints, never at each
// commit), so neither side waits for the disk on a write.
class CAnchor {
 public:
  explicit CAnchor(const std::string& file) {
    Sql(sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), "anchor open");
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    Exec(R"sql(
CREATE TABLE vals(
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  written INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0,
  UNIQUE(key, fold));
CREATE INDEX vals_in_order ON vals(key, id);
)sql");
    m_read = Prepare(kReadSql);
    m_query = Prepare(kQuerySql);
    m_touch = Prepare("UPDATE vals SET data=?, written=written+1, seq=seq+1 WHERE key=? AND fold=?");
    m_upsert = Prepare(kUpsertSql);
  }
  ~CAnchor() {
    sqlite3_finalize(m_read);
    sqlite3_finalize(m_query);
    sqlite3_finalize(m_touch);
    sqlite3_finalize(m_upsert);
    sqlite3_close(m_db);
  }
  CAnchor(const CAnchor&) = delete;
  CAnchor& operator=(const CAnchor&) = delete;

  // The same rows as MakeKey writes to the store, in one transaction.
  void AddKey(int key, int values, std::size_t bytes) {
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO vals(key, name, fold, type, data, written, seq) VALUES(?, ?, ?, ?, ?, ?, ?)");
    std::vector<unsigned char> data(bytes);
    for (int i = 0; i < values; ++i) {
      for (std::size_t b = 0; b < bytes; ++b) data[b] = static_cast<unsigned char>(i * 7 + b);
      const std::string name = Le(Name(i)), fold = FoldBe(Name(i));
      sqlite3_bind_int(insert, 1, key);
      sqlite3_bind_blob(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 3, fold.data(), static_cast<int>(fold.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, REG_BINARY);
      sqlite3_bind_blob(insert, 5, data.data(), static_cast<int>(bytes), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 6, i);
      sqlite3_bind_int64(insert, 7, i);
      Sql(sqlite3_step(insert), "anchor insert", SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }

  // The change Touch makes to the store, made to the anchor's row too.
  void Touch(int key, int round, std::size_t bytes) {
    const std::vector<unsigned char> data(bytes, static_cast<unsigned char>(round));
    const std::string fold = FoldBe(Name(0));
    sqlite3_bind_blob(m_touch, 1, data.data(), static_cast<int>(bytes), SQLITE_TRANSIENT);
    sqlite3_bind_int(m_touch, 2, key);
    sqlite3_bind_blob(m_touch, 3, fold.data(), static_cast<int>(fold.size()), SQLITE_TRANSIENT);
    Sql(sqlite3_step(m_touch), "anchor touch", SQLITE_DONE);
    sqlite3_reset(m_touch);
    if (sqlite3_changes(m_db) != 1) {
      std::fprintf(stderr, "anchor touch: no row\n");
      std::exit(1);
    }
  }

  // Every row of the key, names and data copied out as RegEnumValueW hands them
  // to its caller; returns the number read.
  int Read(int key, std::vector<BYTE>& data) {
    wchar_t name[256];
    int count = 0;
    sqlite3_bind_int(m_read, 1, key);
    int rc;
    while ((rc = sqlite3_step(m_read)) == SQLITE_ROW) {
      const auto* from = static_cast<const unsigned char*>(sqlite3_column_blob(m_read, 0));
      const std::size_t units = static_cast<std::size_t>(sqlite3_column_bytes(m_read, 0)) / 2;
      if (units >= 256) Fail("anchor: name too long");
      for (std::size_t i = 0; i < units; ++i) name[i] = static_cast<wchar_t>(from[2 * i] | (from[2 * i + 1] << 8));
      name[units] = 0;
      const DWORD type = static_cast<DWORD>(sqlite3_column_int(m_read, 1));
      const void* bytes = sqlite3_column_blob(m_read, 2);
      const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(m_read, 2));
      if (size > data.size() || type != REG_BINARY) Fail("anchor: row does not fit");
      std::memcpy(data.data(), bytes, size);
      // The copies are the caller's, as RegEnumValueW's are: the compiler may not
      // drop them because nothing in this program reads them back.
      asm volatile("" : : "r"(name), "r"(data.data()) : "memory");
      ++count;
    }
    Sql(rc, "anchor read", SQLITE_DONE);
    sqlite3_reset(m_read);
    return count;
  }

  // One named value of the key, looked up by its folded name as the rows hold
  // it: bound and stepped, the data copied into the caller's buffer of *size
  // bytes as RegQueryValueExW copies it (*size and *type set), the statement
  // reset. False when the value is missing or does not fit.
  bool Query(int key, const std::string& fold, DWORD* type, BYTE* data, DWORD* size) {
    sqlite3_bind_int(m_query, 1, key);
    sqlite3_bind_blob(m_query, 2, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(m_query);
    bool found = false;
    if (rc == SQLITE_ROW) {
      const std::size_t length = static_cast<std::size_t>(sqlite3_column_bytes(m_query, 1));
      if (length <= *size) {
        *type = static_cast<DWORD>(sqlite3_column_int(m_query, 0));
        if (length > 0) std::memcpy(data, sqlite3_column_blob(m_query, 1), length);
        *size = static_cast<DWORD>(length);
        asm volatile("" : : "r"(data) : "memory");
        found = true;
      }
    } else if (rc != SQLITE_DONE) {
      Sql(rc, "anchor query", SQLITE_ROW);
    }
    sqlite3_reset(m_query);
    return found;
  }

  // One value written as a program keeping such a table writes it: one prepared
  // upsert on the unique pair, its own transaction (autocommit), the write time
  // and a change number with the row, bound, stepped and reset a call.
  void Write(int key, const std::string& name, const std::string& fold, const BYTE* data, DWORD size) {
    sqlite3_bind_int(m_upsert, 1, key);
    sqlite3_bind_blob(m_upsert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob(m_upsert, 3, fold.data(), static_cast<int>(fold.size()), SQLITE_STATIC);
    sqlite3_bind_int(m_upsert, 4, REG_BINARY);
    sqlite3_bind_blob(m_upsert, 5, data, static_cast<int>(size), SQLITE_STATIC);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    sqlite3_bind_int64(m_upsert, 6, static_cast<sqlite3_int64>(now.tv_sec) * 10000000 + now.tv_nsec / 100);
    sqlite3_bind_int64(m_upsert, 7, ++m_seq);
    Sql(sqlite3_step(m_upsert), "anchor upsert", SQLITE_DONE);
    sqlite3_reset(m_upsert);
  }

  // A name as the rows keep it, to write a value under.
  static std::string Stored(const std::wstring& name) { return Le(name); }

  // A name folded as the rows hold it, to look a value up by.
  static std::string Fold(const std::wstring& name) { return FoldBe(name); }

  // The enumeration's statement and the named read's.
  static constexpr const char* kReadSql = "SELECT name, type, data FROM vals WHERE key=? ORDER BY id";
  static constexpr const char* kQuerySql = "SELECT type, data FROM vals WHERE key=? AND fold=?";
  static constexpr const char* kUpsertSql =
      "INSERT INTO vals(key, name, fold, type, data, written, seq) VALUES(?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data, written=excluded.written, "
      "seq=excluded.seq";

  // How SQLite runs a read, so a reader of the output sees it takes the index.
  std::string Plan(const char* sql) {
    sqlite3_stmt* plan = Prepare((std::string("EXPLAIN QUERY PLAN ") + sql).c_str());
    std::string text;
    while (sqlite3_step(plan) == SQLITE_ROW) {
      if (!text.empty()) text += "; ";
      text += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
    }
    sqlite3_finalize(plan);
    return text;
  }

 private:
  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
  }
  void Sql(int rc, const char* what, int wanted = SQLITE_OK) {
    if (rc != wanted) {
      std::fprintf(stderr, "%s: %s\n", what, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
      std::exit(1);
    }
  }
  void Exec(const char* sql) { Sql(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), sql); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    Sql(sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr), sql);
    return stmt;
  }
  // A name as the store keeps it: UTF-16LE, and upper-cased in UTF-16BE (the
  // names here are ASCII).
  static std::string Le(const std::wstring& name) {
    std::string out;
    for (wchar_t c : name) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return out;
  }
  static std::string FoldBe(const std::wstring& name) {
    std::string out;
    for (wchar_t c : name) {
      const wchar_t u = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
      out.push_back(static_cast<char>((u >> 8) & 0xFF));
      out.push_back(static_cast<char>(u & 0xFF));
    }
    return out;
  }

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_read = nullptr;
  sqlite3_stmt* m_query = nullptr;
  sqlite3_stmt* m_touch = nullptr;
  sqlite3_stmt* m_upsert = nullptr;
  sqlite3_int64 m_seq = 1000000;
};

// The times of one enumeration's repetitions and of its anchor's, index for index.
struct CPaired {
  std::vector<double> store, anchor;
};

// One enumeration of a key through the store and one read of the same rows
// from the anchor, in the order asked for; each time is added to its list.

void Pair(HKEY key, CAnchor& anchor, int anchorKey, int values, std::vector<BYTE>& buffer, bool anchorFirst,
          CPaired& out) {
  for (int turn = 0; turn < 2; ++turn) {
    const bool ofAnchor = (turn == 0) == anchorFirst;
    const double start = indep::Seconds();
    const int n = ofAnchor ? anchor.Read(anchorKey, buffer) : Enumerate(key, buffer);
    (ofAnchor ? out.anchor : out.store).push_back(indep::Seconds() - start);
    if (n != values) {
      std::fprintf(stderr, "%s read %d of %d\n", ofAnchor ? "anchor" : "enumeration", n, values);
      std::exit(1);
    }
  }
}

// The store's line as it always was, then the anchor's beside it: its time, the
// ratio of the two medians and the median (min, max) of each repetition's own
// ratio.
void PrintPaired(const char* what, const CPaired& p) {
  indep::Print(what, p.store, "ms", 1e3);
  indep::Print("  anchor: SQLite, the same rows in one statement", p.anchor, "ms", 1e3);
  std::printf("%-52s %12.3f x\n", "  store / anchor, ratio of the medians",
              indep::Of(p.store).median / indep::Of(p.anchor).median);
  std::vector<double> ratios;
  for (std::size_t i = 0; i < p.store.size() && i < p.anchor.size(); ++i) ratios.push_back(p.store[i] / p.anchor[i]);
  indep::Print("  store / anchor, each repetition's own ratio", ratios, "x");
}

// One named value read `calls` times through the store, then through the anchor,
// or the other way round; each series' time a call is added to its list.
void PairReads(HKEY key, const std::wstring& name, CAnchor& anchor, int anchorKey, long calls,
               std::vector<BYTE>& buffer, bool anchorFirst, CPaired& out) {
  const std::string fold = CAnchor::Fold(name);
  for (int turn = 0; turn < 2; ++turn) {
    const bool ofAnchor = (turn == 0) == anchorFirst;
    const double start = indep::Seconds();
    if (ofAnchor) {
      for (long i = 0; i < calls; ++i) {
        DWORD type = 0, size = static_cast<DWORD>(buffer.size());
        if (!anchor.Query(anchorKey, fold, &type, buffer.data(), &size)) {
          std::fprintf(stderr, "anchor query: no value\n");
          std::exit(1);
        }
      }
    } else {
      for (long i = 0; i < calls; ++i) {
        DWORD type = 0, size = static_cast<DWORD>(buffer.size());
        Check(RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer.data(), &size), "query");
      }
    }
    (ofAnchor ? out.anchor : out.store).push_back((indep::Seconds() - start) / static_cast<double>(calls));
  }
}

// The same value read once through each, outside any timing: the anchor must
// hand back what the store does, or the two do not do the same work.
void SameValue(HKEY key, const std::wstring& name, CAnchor& anchor, int anchorKey) {
  std::vector<BYTE> fromStore(64 * 1024), fromAnchor(64 * 1024);
  DWORD storeType = 0, storeSize = static_cast<DWORD>(fromStore.size());
  DWORD anchorType = 0, anchorSize = static_cast<DWORD>(fromAnchor.size());
  Check(RegQueryValueExW(key, name.c_str(), nullptr, &storeType, fromStore.data(), &storeSize), "query");
  if (!anchor.Query(anchorKey, CAnchor::Fold(name), &anchorType, fromAnchor.data(), &anchorSize) ||
      anchorType != storeType || anchorSize != storeSize ||
      std::memcmp(fromStore.data(), fromAnchor.data(), storeSize) != 0) {
    std::fprintf(stderr, "anchor query: not the store's value\n");
    std::exit(1);
  }
}

// One 64-byte value of a key rewritten `calls` times through the store, then
// through the anchor, or the other way round: the calls go round the key's
// values in order, each data different from the one before it (its first bytes
// the call's number), the same sequence on both sides. Each series' time a call
// is added to its list; `*round` counts the calls made so far.
void PairWrites(HKEY key, int values, CAnchor& anchor, int anchorKey, long calls, bool anchorFirst, long* round,
                CPaired& out) {
  std::vector<std::wstring> names;
  std::vector<std::string> stored, folds;
  for (int i = 0; i < values; ++i) {
    names.push_back(Name(i));
    stored.push_back(CAnchor::Stored(names.back()));
    folds.push_back(CAnchor::Fold(names.back()));
  }
  const long first = *round;
  BYTE data[64];
  for (int turn = 0; turn < 2; ++turn) {
    const bool ofAnchor = (turn == 0) == anchorFirst;
    const double start = indep::Seconds();
    for (long i = 0; i < calls; ++i) {
      const long n = first + i;
      for (std::size_t b = 0; b < sizeof data; ++b) data[b] = static_cast<BYTE>(n * 31 + b);
      std::memcpy(data, &n, sizeof n);
      const std::size_t at = static_cast<std::size_t>(n % values);
      if (ofAnchor) {
        anchor.Write(anchorKey, stored[at], folds[at], data, sizeof data);
      } else {
        Check(RegSetValueExW(key, names[at].c_str(), 0, REG_BINARY, data, sizeof data), "write");
      }
    }
    (ofAnchor ? out.anchor : out.store).push_back((indep::Seconds() - start) / static_cast<double>(calls));
  }
  *round = first + calls;
}

// The store's read line as it always was (calls per second), then the anchor's
// rate, the ratio of the median times a call and the median (min, max) of each
// repetition's own ratio, store / anchor (above 1: the store is slower).
void PrintReads(const char* what, const CPaired& p, const char* anchorWhat = "  anchor: SQLite, one prepared select a call") {
  const auto rates = [](const std::vector<double>& perCall) {
    std::vector<double> out;
    for (double t : perCall) out.push_back(1 / t);
    return out;
  };
  indep::Print(what, rates(p.store), "/s");
  indep::Print(anchorWhat, rates(p.anchor), "/s");
  std::printf("%-52s %12.3f x\n", "  store / anchor, ratio of the medians",
              indep::Of(p.store).median / indep::Of(p.anchor).median);
  std::vector<double> ratios;
  for (std::size_t i = 0; i < p.store.size() && i < p.anchor.size(); ++i) ratios.push_back(p.store[i] / p.anchor[i]);
  indep::Print("  store / anchor, each repetition's own ratio", ratios, "x");
}

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv,
               "indep-registry [calls (5000)] [repetitions (7)]\n"
               "  RegQueryValueExW per second of a named value (calls a repetition), and keys of 1,000 and\n"
               "  10,000 values of 64 bytes and of 300 values of 60 KB enumerated whole with RegEnumValueW,\n"
               "  pinned allocator. Each enumeration runs beside an anchor in the same repetition (before it\n"
               "  or after, alternating): SQLite (WAL) reading the same rows, table and index of the store's\n"
               "  shape, in one statement. Each read series runs beside the anchor's read of the same value in\n"
               "  the same repetition (the same number of calls, which goes first alternating): one prepared\n"
               "  SELECT type, data FROM vals WHERE key=? AND fold=? bound, stepped and reset a call, the data\n"
               "  copied into the caller's buffer. Printed for each read series and each key: the store's\n"
               "  median (min, max), the anchor's, the ratio of the medians (store's time a call or a key\n"
               "  over the anchor's, above 1 slower) and the median (min, max) of each repetition's own ratio.\n"
               "  Writes: RegSetValueExW of a 64-byte value (calls a repetition, going round a key of 1,000\n"
               "  values, then round a key of 4) beside one prepared upsert a call on the anchor's table, with\n"
               "  the store's durability (WAL, synchronous=NORMAL: a commit is not synced, a checkpoint is),\n"
               "  the same values in the same order, which goes first alternating; both hold the same values\n"
               "  at the end.");
  const long calls = indep::Arg(argc, argv, 1, 5000);
  const long repetitions = indep::Arg(argc, argv, 2, 7);
  indep::PinAllocator(argv);
  indep::CMachineRoot root;
  CAnchor anchor((root.Path() / "anchor.db").string());
  enum { kSmall = 1, kMany = 2, kLarge = 3, kWrite = 4, kWriteFew = 5 };

  HKEY small = MakeKey(L"Software\\IndepCheck\\Small", 1000, 64);
  anchor.AddKey(kSmall, 1000, 64);
  HKEY many = MakeKey(L"Software\\IndepCheck\\Many", 10000, 64);
  anchor.AddKey(kMany, 10000, 64);
  HKEY large = MakeKey(L"Software\\IndepCheck\\Large", 300, 60 * 1024);
  anchor.AddKey(kLarge, 300, 60 * 1024);
  HKEY write = MakeKey(L"Software\\IndepCheck\\Write", kWriteValues, 64);
  anchor.AddKey(kWrite, kWriteValues, 64);
  HKEY writeFew = MakeKey(L"Software\\IndepCheck\\WriteFew", kFewValues, 64);
  anchor.AddKey(kWriteFew, kFewValues, 64);
  std::vector<BYTE> buffer(64 * 1024);
  std::printf("anchor: %s\n", anchor.Plan(CAnchor::kReadSql).c_str());
  std::printf("anchor, named read: %s\n", anchor.Plan(CAnchor::kQuerySql).c_str());

  // Warm-up: each key read once, from the store and from the anchor.
  Enumerate(small, buffer);
  Enumerate(many, buffer);
  Enumerate(large, buffer);
  anchor.Read(kSmall, buffer);
  anchor.Read(kMany, buffer);
  anchor.Read(kLarge, buffer);
  const std::wstring smallName = Name(4321);
  const std::wstring largeName = Name(150);
  SameValue(many, smallName, anchor, kMany);
  SameValue(large, largeName, anchor, kLarge);
  long writes = 0, fewWrites = 0;
  {
    CPaired warm;
    PairWrites(write, kWriteValues, anchor, kWrite, kWriteValues, false, &writes, warm);
    PairWrites(writeFew, kFewValues, anchor, kWriteFew, kWriteValues, false, &fewWrites, warm);
  }

  CPaired querySmall, queryLarge, writeSmall, writeFewValues;
  CPaired enum1k, enum10k, enum300, enum10kRepeat;
  for (long r = 0; r < repetitions; ++r) {
    const bool anchorFirst = r % 2 == 1;
    // Named reads: a 64-byte value in the key of 10,000, a 60 KB value in the key of 300.
    PairReads(many, smallName, anchor, kMany, calls, buffer, anchorFirst, querySmall);
    PairReads(large, largeName, anchor, kLarge, calls, buffer, anchorFirst, queryLarge);
    // Writes: a 64-byte value rewritten, going round a key of kWriteValues.
    PairWrites(write, kWriteValues, anchor, kWrite, calls, anchorFirst, &writes, writeSmall);
    // And going round a key of four.
    PairWrites(writeFew, kFewValues, anchor, kWriteFew, calls, anchorFirst, &fewWrites, writeFewValues);

    struct {
      HKEY key;
      int anchorKey;
      std::size_t bytes;
      int values;
      CPaired* out;
    } keys[] = {{small, kSmall, 64, 1000, &enum1k}, {many, kMany, 64, 10000, &enum10k},
                {large, kLarge, 60 * 1024, 300, &enum300}};
    for (auto& k : keys) {
      Touch(k.key, static_cast<int>(r), k.bytes);
      anchor.Touch(k.anchorKey, static_cast<int>(r), k.bytes);
      Pair(k.key, anchor, k.anchorKey, k.values, buffer, anchorFirst, *k.out);
    }
    // The same key again with no change between.
    Pair(many, anchor, kMany, 10000, buffer, anchorFirst, enum10kRepeat);
  }
  // The same keys again, each key's repetitions back to back (the order a
  // benchmark that loops key by key reads them in), to see what the order does.
  CPaired grouped[3];
  {
    struct {
      HKEY key;
      int anchorKey;
      std::size_t bytes;
      int values;
    } keys[] = {{small, kSmall, 64, 1000}, {many, kMany, 64, 10000}, {large, kLarge, 60 * 1024, 300}};
    for (int k = 0; k < 3; ++k) {
      for (long r = 0; r < repetitions; ++r) {
        Touch(keys[k].key, static_cast<int>(r + 100), keys[k].bytes);
        anchor.Touch(keys[k].anchorKey, static_cast<int>(r + 100), keys[k].bytes);
        Pair(keys[k].key, anchor, keys[k].anchorKey, keys[k].values, buffer, r % 2 == 1, grouped[k]);
      }
    }
  }
  PrintReads("RegQueryValueExW, 64 B in a key of 10,000", querySmall);
  PrintReads("RegQueryValueExW, 60 KB in a key of 300", queryLarge);
  // Both sides wrote the same values in the same order: each must hold what the
  // other does, or they did not do the same work.
  for (int i = 0; i < kWriteValues; i += kWriteValues / 10) SameValue(write, Name(i), anchor, kWrite);
  for (int i = 0; i < kFewValues; ++i) SameValue(writeFew, Name(i), anchor, kWriteFew);
  PrintReads("RegSetValueExW, 64 B rewritten in a key of 1,000", writeSmall,
             "  anchor: SQLite, one prepared upsert a call");
  PrintReads("RegSetValueExW, 64 B rewritten in a key of 4", writeFewValues,
             "  anchor: SQLite, one prepared upsert a call");
  PrintPaired("enumerate 1,000 x 64 B after a change", enum1k);
  PrintPaired("enumerate 10,000 x 64 B after a change", enum10k);
  PrintPaired("enumerate 300 x 60 KB after a change", enum300);
  PrintPaired("enumerate 10,000 x 64 B, repeat, no change", enum10kRepeat);
  PrintPaired("grouped: enumerate 1,000 x 64 B after a change", grouped[0]);
  PrintPaired("grouped: enumerate 10,000 x 64 B after a change", grouped[1]);
  PrintPaired("grouped: enumerate 300 x 60 KB after a change", grouped[2]);
  RegCloseKey(small);
  RegCloseKey(many);
  RegCloseKey(large);
  RegCloseKey(write);
  RegCloseKey(writeFew);
  return 0;
}
