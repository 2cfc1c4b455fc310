/*
 * Checks the module and process classes against what Linux itself reports. Expected paths come
 * from the /proc/self/exe link, and probe libraries lying next to the test program tell through
 * exported functions which module they take themselves for. Those functions live in the loaded
 * library, so each test calls them before it unloads the library.
 */
#include "commonlib/sys/module-info.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "platform/module/module.h"

namespace {

namespace fs = std::filesystem;

fs::path ExePath() { return fs::read_symlink("/proc/self/exe"); }

using ProbeHandleFn = HMODULE (*)();
using ProbeTextFn = int (*)(wchar_t*, int);

std::wstring Call(ProbeTextFn fn) {
  std::wstring buffer(2048, L'\0');
  // A negative count is taken as zero. Cast directly, -1 would become a huge length and substr
  // would return all 2048 characters.
  const int n = fn(buffer.data(), static_cast<int>(buffer.size()));
  return buffer.substr(0, static_cast<std::size_t>(std::max(n, 0)));
}

TEST(ModuleInfo, ExecutableIsTheCurrentModuleHere) {
  const auto& current = ob_sys::GetCurrentModule();
  EXPECT_EQ(current.GetHandle(), GetModuleHandleW(nullptr));
  // Comparing addresses shows that both calls give the same object, not two equal ones.
  EXPECT_EQ(&current, &ob_sys::GetCurrentModule());
  EXPECT_EQ(current.GetFileName(), ExePath().wstring());
  EXPECT_EQ(current.GetFileName<char>(), ExePath().string());
  EXPECT_EQ(ob_sys::GetCurrentModuleFileName(), ExePath().string());
  EXPECT_EQ(current.GetFolder(), ExePath().parent_path().wstring());
  EXPECT_EQ(current.GetFolder<char>(), ExePath().parent_path().string());
  // A null handle stands for the executable too.
  EXPECT_EQ(ob_sys::CModuleInfo().GetFileName(), ExePath().wstring());
  // An unknown module has no file name: empty, no exception.
  int local = 0;
  // The address of a stack variable serves as a handle that belongs to no loaded module.
  EXPECT_EQ(ob_sys::CModuleInfo(reinterpret_cast<HMODULE>(&local)).GetFileName(), L"");
  EXPECT_EQ(ob_sys::CModuleInfo(reinterpret_cast<HMODULE>(&local)).GetFolder<char>(), "");
}

TEST(ModuleInfo, LibraryWithItsOwnRuntimeKnowsItself) {
  // The library is asked for by a .dll name, while the path it reports below is that of the .so
  // file really loaded.
  HMODULE lib = LoadLibraryW(L"modinfo-probe.dll");
  ASSERT_NE(lib, nullptr) << GetLastError();
  auto current = reinterpret_cast<ProbeHandleFn>(GetProcAddress(lib, "ProbeCurrentModule"));
  auto fileName = reinterpret_cast<ProbeTextFn>(GetProcAddress(lib, "ProbeModuleFileName"));
  auto ownString = reinterpret_cast<int (*)(unsigned, wchar_t*, int)>(GetProcAddress(lib, "ProbeOwnString"));
  ASSERT_TRUE(current && fileName && ownString);
  EXPECT_EQ(current(), lib);
  // The two handles would be equal if the library used the test program's copy of the runtime.
  EXPECT_NE(current(), ob_sys::GetCurrentModule().GetHandle());
  EXPECT_EQ(Call(fileName), (ExePath().parent_path() / "modinfo-probe.so").wstring());
  wchar_t text[64];
  ownString(100, text, 64);
  EXPECT_EQ(std::wstring(text), L"module information probe");
  FreeLibrary(lib);
}

// A library made visible to every later library (the loader's global scope)
// must not lend its copy of the runtime to a library loaded after it.
TEST(ModuleInfo, EachLibraryKeepsItsOwnCopy) {
  const fs::path first = ExePath().parent_path() / "modinfo-probe.so";
  void* global = dlopen(first.c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(global, nullptr) << dlerror();
  HMODULE second = LoadLibraryW(L"modinfo-probe-b.dll");
  ASSERT_NE(second, nullptr);
  auto current = reinterpret_cast<ProbeHandleFn>(GetProcAddress(second, "ProbeCurrentModule"));
  auto fileName = reinterpret_cast<ProbeTextFn>(GetProcAddress(second, "ProbeModuleFileName"));
  ASSERT_TRUE(current && fileName);
  // Had the second library's calls been bound to the first one's symbols, this would give the
  // first one's handle.
  EXPECT_EQ(current(), second);
  EXPECT_EQ(Call(fileName), (ExePath().parent_path() / "modinfo-probe-b.so").wstring());
  FreeLibrary(second);
  dlclose(global);
}

// A path longer than 259 characters comes back whole.
TEST(ModuleInfo, LongPathIsReturnedWhole) {
  fs::path dir = fs::temp_directory_path() / ("module-info_test." + std::to_string(getpid()));
  // Kept before the loop lengthens dir, so that the clean-up at the end removes the whole tree.
  // Each pass adds 41 characters, a separator and 40 letters: a start of 30 characters ends at 317
  // after seven passes.
  const fs::path root = dir;
  while (dir.string().size() < 300) dir /= std::string(40, 'd');
  fs::create_directories(dir);
  const fs::path copy = dir / "modinfo-probe.so";
  fs::copy_file(ExePath().parent_path() / "modinfo-probe.so", copy);
  HMODULE lib = LoadLibraryW(copy.wstring().c_str());
  ASSERT_NE(lib, nullptr);
  auto fileName = reinterpret_cast<ProbeTextFn>(GetProcAddress(lib, "ProbeModuleFileName"));
  ASSERT_NE(fileName, nullptr);
  const std::wstring name = Call(fileName);
  EXPECT_GT(name.size(), 300u);
  EXPECT_EQ(name, copy.wstring());
  EXPECT_EQ(ob_sys::CModuleInfo(lib).GetFolder(), dir.wstring());
  FreeLibrary(lib);
  fs::remove_all(root);
}

TEST(ProcessInfo, ExecutableNames) {
  // The process list names the program with .exe added, though the file on disk has no such
  // ending.
  const std::string own = ExePath().filename().string() + ".exe";
  EXPECT_EQ(ob_sys::GetCurrentProcessInfo().GetId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(ob_sys::GetCurrentProcessInfo().GetExeName(), std::wstring(own.begin(), own.end()));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child still holds its process id. Only after this call is the
  // id free and the empty name certain.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(ob_sys::CProcessInfo(static_cast<DWORD>(child)).GetExeName(), L"");
}

}  // namespace
