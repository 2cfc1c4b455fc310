// RegSetValueExW and RegQueryValueExW per second against SQLite in WAL mode with
// one prepared upsert (or select) per call on a table of the same shape, in the
// same folder; then whole keys enumerated against SQLite reading the same rows
// in one statement. Runs the pairs interleaved, several times, with the
// allocator pinned (the run starts itself again so); prints the median (min,
// max) of each and the ratio.
//   bench-registry-values [calls per run (5000)] [repetitions (5)]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "platform/base/errors.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::PerSecond;

using bench::Of;
using bench::Stats;

// With each repetition's own ratio as well: a pair, taken back to back, sits on
// one side of the shared machine's changes of speed.
void Report(const char* what, const std::vector<double>& project, const std::vector<double>& anchor) {
  const Stats p = Of(project), a = Of(anchor);
  std::vector<double> ratio;
  for (std::size_t i = 0; i < project.size() && i < anchor.size(); ++i) ratio.push_back(anchor[i] / project[i]);
  const Stats q = Of(ratio);
  std::printf("%-18s project %9.0f/s (min %.0f, max %.0f)  sqlite %9.0f/s (min %.0f, max %.0f)  slower by %.2fx"
              " (pairs %.2fx, %.2f to %.2f)\n",
              what, p.median, p.min, p.max, a.median, a.min, a.max, a.median / p.median, q.median, q.min, q.max);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "RegSetValueExW and RegQueryValueExW per second against SQLite in WAL mode with one prepared upsert (or select) per call on a table of the same shape, in the same folder (each repetition's pair ratio beside the ratio of the medians); then keys of 1,000 and 10,000 values of 64 bytes and of 300 values of 60 KB enumerated whole with RegEnumValueW against SQLite reading the same rows with the same index in one statement. Runs the pairs interleaved, several times, with the allocator pinned; prints the median (min, max) of each and the ratio. bench-registry-values [calls per run (5000)] [repetitions (5)]", {{"calls", 5000}, {"repetitions", 5}}, {.pinAllocator = true});
  const int calls = benchRun.Int(0);
  const int repetitions = benchRun.Int(1);
  // The run's folder; its machine root is "machine" inside it, and both go at the end.
  const fs::path folder = benchRun.Folder();

  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return 1;

  sqlite3* db = nullptr;
  sqlite3_open((folder / "anchor.db").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER, fold BLOB, type INTEGER, data BLOB,"
               " UNIQUE(key, fold));",
               nullptr, nullptr, nullptr);
  // The anchor's table holds what a value table needs for these calls: the
  // store's rows carry its stored name, write time and change number besides,
  // which it writes too. The store's second index (a key's values in their
  // order, for enumeration) is left out here: updating an existing value
  // changes none of its columns, so the store's write never touches it, while
  // this upsert would (by 3.5 % of its instructions).
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO vals(key, fold, type, data) VALUES(1, ?, 4, ?) "
                     "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data",
                     -1, &upsert, nullptr);
  sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key=1 AND fold=?", -1, &select, nullptr);

  const wchar_t* names[4] = {L"LoggingLevel", L"MaxLogSize", L"Port", L"Timeout"};
  const char* folds[4] = {"LOGGINGLEVEL", "MAXLOGSIZE", "PORT", "TIMEOUT"};
  std::vector<double> setProject, setAnchor, getProject, getAnchor;
  for (int r = 0; r < repetitions; ++r) {
    setProject.push_back(PerSecond(calls, [&](int i) {
      const DWORD v = static_cast<DWORD>(i);
      RegSetValueExW(key, names[i % 4], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }));
    setAnchor.push_back(PerSecond(calls, [&](int i) {
      const DWORD v = static_cast<DWORD>(i);
      sqlite3_bind_blob(upsert, 1, folds[i % 4], static_cast<int>(std::strlen(folds[i % 4])), SQLITE_STATIC);
      sqlite3_bind_blob(upsert, 2, &v, sizeof v, SQLITE_STATIC);
      sqlite3_step(upsert);
      sqlite3_reset(upsert);
    }));
    getProject.push_back(PerSecond(calls, [&](int i) {
      DWORD v = 0, type = 0, size = sizeof v;
      RegQueryValueExW(key, names[i % 4], nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    }));
    getAnchor.push_back(PerSecond(calls, [&](int i) {
      sqlite3_bind_blob(select, 1, folds[i % 4], static_cast<int>(std::strlen(folds[i % 4])), SQLITE_STATIC);
      if (sqlite3_step(select) == SQLITE_ROW) (void)sqlite3_column_blob(select, 1);
      sqlite3_reset(select);
    }));
  }
  Report("RegSetValueExW", setProject, setAnchor);
  Report("RegQueryValueExW", getProject, getAnchor);

  // A key of many values enumerated whole (names and data) with RegEnumValueW,
  // against SQLite reading the same rows from a table of the same shape in one
  // statement: 1,000 and 10,000 values of 64 bytes (the time per value should
  // stay flat: linear), and 300 values of 60 KB (a large key, where reading
  // every value's data for each index would show at once).
  sqlite3_exec(db,
               "CREATE TABLE many(id INTEGER PRIMARY KEY, key INTEGER, name BLOB, fold BLOB, type INTEGER, data BLOB,"
               " UNIQUE(key, fold)); CREATE INDEX many_in_order ON many(key, id);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO many(key, name, fold, type, data) VALUES(?, ?, ?, 3, ?)", -1, &insert, nullptr);
  sqlite3_stmt* all = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, type, data FROM many WHERE key=? ORDER BY id", -1, &all, nullptr);
  struct SKeyShape {
    int count;
    std::size_t bytes;
  };
  for (const SKeyShape shape : {SKeyShape{1000, 64}, SKeyShape{10000, 64}, SKeyShape{300, 60 << 10}}) {
    const int count = shape.count;
    const std::vector<BYTE> blob(shape.bytes, 0x5A);
    HKEY many = nullptr;
    const std::wstring path = L"SOFTWARE\\Many" + std::to_wstring(count) + L"x" + std::to_wstring(shape.bytes);
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &many, nullptr) !=
        ERROR_SUCCESS)
      return 1;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      const std::wstring name = L"value" + std::to_wstring(i);
      RegSetValueExW(many, name.c_str(), 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
      const std::string narrow(name.begin(), name.end());
      std::string fold = narrow;
      for (char& c : fold) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      sqlite3_bind_int64(insert, 1, count * 100000LL + static_cast<long long>(shape.bytes));
      sqlite3_bind_blob(insert, 2, narrow.data(), static_cast<int>(narrow.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 3, fold.data(), static_cast<int>(fold.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    std::vector<double> project, anchor, ratio;
    wchar_t name[256];
    std::vector<BYTE> data(64 << 10);
    char anchorName[256];
    for (int r = 0; r < repetitions; ++r) {
      // A change elsewhere in the store first, so no repetition finds the rows a
      // repetition before it read: each enumeration reads the key afresh.
      const DWORD round = static_cast<DWORD>(r);
      RegSetValueExW(many, L"", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&round), sizeof round);
      RegDeleteValueW(many, L"");
      auto start = Clock::now();
      int seen = 0;
      for (DWORD i = 0;; ++i) {
        DWORD nameSize = 256, type = 0, size = static_cast<DWORD>(data.size());
        if (RegEnumValueW(many, i, name, &nameSize, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
        ++seen;
      }
      project.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (seen != count) std::fprintf(stderr, "enumerated %d of %d values\n", seen, count);
      start = Clock::now();
      sqlite3_bind_int64(all, 1, count * 100000LL + static_cast<long long>(shape.bytes));
      while (sqlite3_step(all) == SQLITE_ROW) {
        std::memcpy(anchorName, sqlite3_column_blob(all, 0), static_cast<std::size_t>(sqlite3_column_bytes(all, 0)));
        (void)sqlite3_column_int(all, 1);
        std::memcpy(data.data(), sqlite3_column_blob(all, 2), static_cast<std::size_t>(sqlite3_column_bytes(all, 2)));
      }
      sqlite3_reset(all);
      anchor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      ratio.push_back(project.back() / anchor.back());
    }
    // The ratio of each repetition's pair as well: on a shared machine the
    // speed of a processor moves by up to 2x for stretches of a few hundred
    // milliseconds, and a pair, taken back to back, is on one side of it.
    const Stats p = Of(project), a = Of(anchor), q = Of(ratio);
    std::printf("enumerate %5d values of %5zu bytes: project %8.2f ms (min %.2f, max %.2f; %.2f us a value)  sqlite one statement "
                "%8.2f ms (min %.2f, max %.2f)  slower by %.2fx (pairs %.2fx, %.2f to %.2f)\n",
                count, shape.bytes, p.median, p.min, p.max, 1000.0 * p.median / count, a.median, a.min, a.max,
                p.median / a.median, q.median, q.min, q.max);
    RegCloseKey(many);
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(all);
  sqlite3_finalize(upsert);
  sqlite3_finalize(select);
  sqlite3_close(db);
  RegCloseKey(key);
  return 0;
}
