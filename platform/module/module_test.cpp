/*
 * Runs the module calls against the real loader, with the test program itself and a small library,
 * module-probe.so, as subjects. The library must lie beside the executable and export ProbeAnswer,
 * and the "version.dll" procedures must have been registered before the tests run. Loaded modules
 * and their reference counts belong to the whole process, so each test frees what it loads; a
 * reference left over would keep the probe loaded where a test expects it gone. The last error is
 * reset before calls whose code is checked, so a stale value cannot pass for a new one.
 */
#include "platform/module/module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/errors.h"

namespace {

// Widens byte by byte, which is right for ASCII only; the path comparisons therefore need the
// tests to run from an ASCII path.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string ExePath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(Module, LoadLibraryAndProcedureCodes) {
  struct Case {
    const wchar_t* module;
    const char* proc;
    DWORD loadError;  // 0: loads
    DWORD procError;  // 0: found
  };
  // procError has no meaning in rows whose load fails, as the loop leaves them before the lookup.
  // The extension may be in any case, but "MODULE-PROBE" must match the file's own case; system
  // module names match in any case.
  const auto cases = std::to_array<Case>({
      {L"module-probe.dll", "ProbeAnswer", 0, 0},
      {L"MODULE-PROBE.DLL", "ProbeAnswer", ERROR_MOD_NOT_FOUND, 0},  // file names keep their case
      {L"module-probe", "ProbeAnswer", 0, 0},
      {L"module-probe.dll", "NoSuchProc", 0, ERROR_PROC_NOT_FOUND},
      {L"module-probe.dll", "malloc", 0, ERROR_PROC_NOT_FOUND},  // reached through a dependency only
      {L"no-such-module.dll", nullptr, ERROR_MOD_NOT_FOUND, 0},
      {L"/nonexistent/folder/x.dll", nullptr, ERROR_MOD_NOT_FOUND, 0},
      {L"version.dll", "GetFileVersionInfoSizeW", 0, 0},
      {L"VERSION.DLL", "VerQueryValueW", 0, 0},
      {L"version.dll", "NoSuchProc", 0, ERROR_PROC_NOT_FOUND},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SetLastError(0);
    HMODULE h = LoadLibraryW(c.module);
    if (c.loadError != 0) {
      EXPECT_EQ(h, nullptr) << "row " << i;
      EXPECT_EQ(GetLastError(), c.loadError) << "row " << i;
      continue;
    }
    // Stops the whole test rather than the row, since the lookups below would take a null handle
    // for the executable.
    ASSERT_NE(h, nullptr) << "row " << i << " error " << GetLastError();
    SetLastError(0);
    FARPROC p = GetProcAddress(h, c.proc);
    if (c.procError != 0) {
      EXPECT_EQ(p, nullptr) << "row " << i;
      EXPECT_EQ(GetLastError(), c.procError) << "row " << i;
    } else {
      EXPECT_NE(p, nullptr) << "row " << i;
    }
    // One free for each load, so every row starts from the same reference count. For the system
    // module it succeeds without unloading anything.
    EXPECT_TRUE(FreeLibrary(h)) << "row " << i;
  }
}

TEST(Module, LoadedLibraryIsItsOwnModule) {
  HMODULE h = LoadLibraryW(L"module-probe.dll");
  ASSERT_NE(h, nullptr);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(h, "ProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // The handle is the module's: by name, by an address inside it, and by path.
  EXPECT_EQ(GetModuleHandleW(L"module-probe.dll"), h);
  HMODULE fromAddress = nullptr;
  // UNCHANGED_REFCOUNT matters here: without it the call would add a reference that nothing below
  // releases, and the final check that the library is gone would fail.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(answer), &fromAddress));
  EXPECT_EQ(fromAddress, h);
  wchar_t path[1024];
  ASSERT_GT(GetModuleFileNameW(h, path, 1024), 0u);
  const auto expected = std::filesystem::path(ExePath()).parent_path() / "module-probe.so";
  EXPECT_EQ(std::wstring(path), Wide(expected.string()));
  EXPECT_NE(h, GetModuleHandleW(nullptr));

  // A second load shares the module, as a load as a data file does; it stays
  // until every reference is freed.
  HMODULE again = LoadLibraryW(expected.wstring().c_str());
  EXPECT_EQ(again, h);
  // Third reference on the same module, after h and again. The frees below take the count from 3
  // to 1, where the module must still be found, and then to 0.
  HMODULE data = LoadLibraryExW(L"module-probe.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_EQ(data, h);
  EXPECT_TRUE(FreeLibrary(data));
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(GetModuleHandleW(L"module-probe.dll"), h);
  EXPECT_TRUE(FreeLibrary(h));
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(L"module-probe.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Module, ExecutableHandleAndFileName) {
  HMODULE exe = GetModuleHandleW(nullptr);
  ASSERT_NE(exe, nullptr);
  HMODULE fromAddress = nullptr;
  // Zero-initialised, so it normally lies in the part of a segment that has no bytes in the file;
  // finding it shows that the lookup goes by size in memory.
  static int anchor;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&anchor), &fromAddress));
  EXPECT_EQ(fromAddress, exe);
  // The executable is found by its Windows name too.
  const std::string exeName = std::filesystem::path(ExePath()).filename().string();
  EXPECT_EQ(GetModuleHandleW(Wide(exeName + ".exe").c_str()), exe);

  const std::wstring full = Wide(ExePath());
  wchar_t buffer[1024];
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 1024), full.size());
  EXPECT_EQ(std::wstring(buffer), full);
  char narrow[1024];
  // The narrow length equals the wide one only because the path is taken to be ASCII.
  EXPECT_EQ(GetModuleFileNameA(exe, narrow, 1024), full.size());
  EXPECT_EQ(std::string(narrow), ExePath());
}

TEST(Module, FileNameTruncation) {
  const std::wstring full = Wide(ExePath());
  const DWORD n = static_cast<DWORD>(full.size());
  struct Case {
    DWORD size;
    DWORD result;
    DWORD error;  // 0: last error untouched
  };
  // An exact fit with its terminator, one character short, a cut deep inside the path, and room
  // for the terminator alone. The row of 5 expects a path of at least five characters.
  const auto cases = std::to_array<Case>({
      {n + 1, n, 0},
      {n, n, ERROR_INSUFFICIENT_BUFFER},
      {5, 5, ERROR_INSUFFICIENT_BUFFER},
      {1, 1, ERROR_INSUFFICIENT_BUFFER},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Eight characters more than the call is told of, filled with a marker, so a write past the
    // given size shows.
    std::wstring buffer(cases[i].size + 8, L'#');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), cases[i].size), cases[i].result) << "row " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "row " << i;
    // Characters that must survive: size 5 keeps 4, and size n + 1 keeps all n. The terminator is
    // expected right after them.
    const std::size_t kept = std::min<std::size_t>(cases[i].size - 1, full.size());
    EXPECT_EQ(buffer.substr(0, kept), full.substr(0, kept)) << "row " << i;
    EXPECT_EQ(buffer[kept], L'\0') << "row " << i;
    EXPECT_EQ(buffer[cases[i].size], L'#') << "row " << i << ": wrote past the buffer";
  }
}

TEST(Module, UnknownHandlesAndAddresses) {
  // The stack lies in no module's segments, so its address fails both as a handle and as an
  // address to look up.
  int onStack = 0;
  HMODULE h = reinterpret_cast<HMODULE>(&onStack);
  wchar_t buffer[16];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(h, buffer, 16), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(h, "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // Starts non-null, so the check below proves that the failing call clears it.
  HMODULE found = reinterpret_cast<HMODULE>(1);
  SetLastError(0);
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&onStack), &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("nothing-loaded.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// A bare name is looked up beside the executable only: a file of that name in
// the current folder is never loaded in place of a module of ours.
TEST(Module, BareNamesLookOnlyBesideTheExecutable) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("module_test." + std::to_string(getpid()));
  fs::create_directories(dir);
  // A copy of a library known to load, so if "planted.dll" fails, the place it was looked for is
  // the reason and not its content.
  const fs::path probe = fs::path(ExePath()).parent_path() / "module-probe.so";
  fs::copy_file(probe, dir / "planted.so");
  { std::ofstream(dir / "junk.so") << "not a module"; }
  const fs::path old = fs::current_path();
  fs::current_path(dir);

  struct Case {
    std::wstring name;
    DWORD error;  // 0: loads
  };
  // The first two names resolve to planted.so in the executable's folder, where there is none,
  // although the current folder has one. The absolute path reaches that same file and loads. The
  // junk file exists but is no library, hence the other error code.
  const auto cases = std::to_array<Case>({
      {L"planted.dll", ERROR_MOD_NOT_FOUND},
      {L".\\planted.dll", ERROR_MOD_NOT_FOUND},
      {(dir / "planted.dll").wstring(), 0},
      {(dir / "junk.dll").wstring(), ERROR_BAD_EXE_FORMAT},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SetLastError(0);
    HMODULE h = LoadLibraryW(cases[i].name.c_str());
    if (cases[i].error == 0) {
      EXPECT_NE(h, nullptr) << "row " << i;
      if (h) FreeLibrary(h);
    } else {
      EXPECT_EQ(h, nullptr) << "row " << i;
      EXPECT_EQ(GetLastError(), cases[i].error) << "row " << i;
    }
  }
  // Goes back before the folder is removed, so that later tests do not run in a current folder
  // that no longer exists.
  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
