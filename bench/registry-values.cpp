// RegSetValueExW and RegQueryValueExW per second against SQLite in WAL mode with
// one prepared upsert (or select) per call on a table of the same shape, in the
// same folder. Runs the pairs interleaved, several times; prints the median
// (min, max) of each and the ratio.
//   bench-registry-values [calls per run (5000)] [repetitions (5)]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench-stats.h"
#include "platform/base/errors.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::PerSecond;

using bench::Of;
using bench::Stats;

void Report(const char* what, const std::vector<double>& project, const std::vector<double>& anchor) {
  const Stats p = Of(project), a = Of(anchor);
  std::printf("%-18s project %9.0f/s (min %.0f, max %.0f)  sqlite %9.0f/s (min %.0f, max %.0f)  slower by %.2fx\n", what,
              p.median, p.min, p.max, a.median, a.min, a.max, a.median / p.median);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string pattern = (fs::temp_directory_path() / "kelvo-bench-reg-XXXXXX").native();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;
  ::setenv("KELVO_MACHINE_ROOT", (folder / "machine").c_str(), 1);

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
  sqlite3_finalize(upsert);
  sqlite3_finalize(select);
  sqlite3_close(db);
  RegCloseKey(key);
  fs::remove_all(folder);
  return 0;
}
