// Linux backend of the module calls: the loader's list (dl_iterate_phdr) is the
// module list, dlopen/dlsym load and look up, /proc/self/exe names the executable.
#include "platform/module/module.h"
#include "platform/base/never-destroyed.h"
#include "platform/resource/blob.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/module/module_internal.h"

namespace fs = std::filesystem;

namespace platform::module {
namespace {

// The error_code overload keeps a failed read from throwing; the empty path it yields instead ends
// as ERROR_MOD_NOT_FOUND in the GetModuleFileName calls.
std::string ReadExecutablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// The running program's file does not change while it runs; every module walk
// asks for it (each resource lookup walks the modules), so it is read once.
std::string ExecutablePath() {
  static platform::TNeverDestroyed<const std::string> path(ReadExecutablePath());
  return *path;
}

std::string ToLowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Only s is folded to lower case, so tail must be passed in lower case already.
bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && ToLowerAscii(s.substr(s.size() - tail.size())) == tail;
}

// The lock guards the whole map. A module may be present with no procedures at all, which is
// enough for its name to count as a system module.
struct SystemExports {
  std::mutex lock;
  // lower-case module name -> procedure name -> address
  std::map<std::string, std::map<std::string, FARPROC>> modules;
};

// Built on first use, so a registration made during static initialisation finds the table ready
// whatever order the files initialise in.
SystemExports& Exports() {
  static platform::TNeverDestroyed<SystemExports> exports;
  return *exports;
}

// Takes the table's lock, which is not recursive, so it must not be called with that lock held.
bool IsSystemModuleName(const std::string& name) {
  auto& ex = Exports();
  std::lock_guard<std::mutex> guard(ex.lock);
  return ex.modules.count(ToLowerAscii(name)) != 0;
}

// An address inside this library, for finding its own handle.
void PlatformAnchor() {}

// What WalkOne needs from one call to the next, since dl_iterate_phdr passes its callback a single
// pointer.
struct WalkState {
  std::function<bool(const ModuleInfo&)> visit;
  bool first = true;
};

// Turns one loader entry into a ModuleInfo. The loader reports the main program first, so the
// first call marks the executable, and the flag must be cleared before any early return. Returning
// 0 goes on to the next entry, 1 ends the walk.
int WalkOne(dl_phdr_info* info, size_t, void* data) {
  auto* state = static_cast<WalkState*>(data);
  const bool isExe = state->first;
  state->first = false;
  ModuleInfo m;
  // A pointer into the loader's own data, not a copy: it holds only while the module stays loaded,
  // also in the ModuleInfo copies that the Find functions return.
  m.phdr = info->dlpi_phdr;
  m.phnum = info->dlpi_phnum;
  m.bias = info->dlpi_addr;
  std::uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD) lowest = std::min<std::uintptr_t>(lowest, info->dlpi_phdr[i].p_vaddr);
  }
  // Without a PT_LOAD segment nothing of the object is mapped, so it has no base to serve as a
  // handle.
  if (lowest == UINTPTR_MAX) return 0;
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Segments are mapped in whole pages, so the lowest address is rounded down to its page: bias
  // 0x7f0000000000 plus lowest 0x1234 with 4096-byte pages gives 0x7f0000001000. The mask relies
  // on the page size being a power of two.
  m.base = (info->dlpi_addr + lowest) & ~(page - 1);
  m.isExecutable = isExe;
  if (isExe) {
    m.path = ExecutablePath();
  } else {
    // Objects without a file (the vDSO) carry no absolute name and are no module.
    if (info->dlpi_name == nullptr || info->dlpi_name[0] != '/') return 0;
    m.path = info->dlpi_name;
  }
  return state->visit(m) ? 1 : 0;
}

}  // namespace

void ForEachModule(const std::function<bool(const ModuleInfo&)>& visit) {
  WalkState state{visit};
  dl_iterate_phdr(&WalkOne, &state);
}

// The base must match exactly; an address further inside a module is no handle. Data file handles
// are not in the loader's list and are not found here.
std::optional<ModuleInfo> FindByHandle(HMODULE handle) {
  std::optional<ModuleInfo> found;
  const auto base = reinterpret_cast<std::uintptr_t>(handle);
  ForEachModule([&](const ModuleInfo& m) {
    if (handle == nullptr ? !m.isExecutable : m.base != base) return false;
    found = m;
    return true;
  });
  return found;
}

// Tests each mapped segment as a half-open range, so an address in a gap between two segments
// belongs to no module.
std::optional<ModuleInfo> FindByAddress(const void* address) {
  std::optional<ModuleInfo> found;
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  ForEachModule([&](const ModuleInfo& m) {
    for (int i = 0; i < m.phnum; ++i) {
      const auto& ph = m.phdr[i];
      if (ph.p_type != PT_LOAD) continue;
      const std::uintptr_t start = m.bias + ph.p_vaddr;
      // p_memsz rather than p_filesz, so that zero-initialised data, which takes no room in the
      // file, still counts as part of the module.
      if (a >= start && a < start + ph.p_memsz) {
        found = m;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Finds the module that holds PlatformAnchor and keeps the answer. When this code is linked into
// the executable itself, that is the executable's handle.
HMODULE PlatformHandle() {
  static const HMODULE handle = [] {
    auto m = FindByAddress(reinterpret_cast<const void*>(&PlatformAnchor));
    return m ? reinterpret_cast<HMODULE>(m->base) : nullptr;
  }();
  return handle;
}

std::string ExecutableFolder() { return fs::path(ExecutablePath()).parent_path().string(); }

// With the executable in /app, "Foo.DLL" becomes "/app/Foo.so", "sub\bar" becomes
// "/app/sub/bar.so" and ".\x.dll" becomes "/app/x.so". A name with another extension keeps it, and
// an absolute path keeps its folder. Apart from the extension, case is kept, so it must match the
// file's.
std::string MapFileName(const std::string& windowsName) {
  std::string name = windowsName;
  std::replace(name.begin(), name.end(), '\\', '/');
  fs::path p(name);
  std::string file = p.filename().string();
  if (EndsWithNoCase(file, ".dll")) {
    file = file.substr(0, file.size() - 4) + ".so";
  } else if (!file.empty() && file.find('.') == std::string::npos) {
    file += ".so";
  }
  p.replace_filename(file);
  // Anchoring to the executable's folder before the path reaches dlopen matters: dlopen would take
  // a bare name through its search path and a relative one from the current folder.
  if (p.is_relative()) p = fs::path(ExecutableFolder()) / p;
  return p.lexically_normal().string();
}

// Null becomes an empty name, which Load refuses with ERROR_MOD_NOT_FOUND.
std::string NarrowFromWide(LPCWSTR text) {
  return text ? platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace) : std::string();
}

std::wstring WideFromUtf8(const std::string& text) { return platform::WideFromUtf8(text); }

namespace {

std::string AnsiToUtf8(LPCSTR text) {
  // The length -1 makes both calls count the terminator, so the buffer has room for it and c_str()
  // below ends the text at the right place.
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  return NarrowFromWide(wide.c_str());
}

// The module a loaded Windows name stands for: a system name, the executable
// (by its name, with or without ".exe") or a loaded library by file name or path.
HMODULE FindLoaded(const std::string& windowsName) {
  std::string name = windowsName;
  std::replace(name.begin(), name.end(), '\\', '/');
  const std::string file = fs::path(name).filename().string();
  // Only the file name decides here, so a system name is recognised even behind a folder.
  if (IsSystemModuleName(file)) return PlatformHandle();
  const bool hasFolder = name.find('/') != std::string::npos;
  const std::string mapped = MapFileName(windowsName);
  std::string exeAlias = file;
  if (EndsWithNoCase(exeAlias, ".exe")) exeAlias.resize(exeAlias.size() - 4);
  HMODULE result = nullptr;
  ForEachModule([&](const ModuleInfo& m) {
    const fs::path path(m.path);
    // A name with a folder must equal the whole normalised path; a bare name matches on the file
    // name alone, so a library loaded from some other folder is found too.
    bool match = hasFolder ? fs::path(m.path).lexically_normal().string() == mapped
                           : path.filename() == fs::path(mapped).filename();
    // MapFileName turns "app" into "app.so" and leaves "app.exe" as it is, so neither equals an
    // executable file called "app". The alias, stripped of ".exe", covers both spellings.
    if (!match && m.isExecutable && !hasFolder) match = path.filename() == exeAlias || path.filename() == file;
    if (match) result = reinterpret_cast<HMODULE>(m.base);
    return match;
  });
  return result;
}

// Returns the module's base address, not dlopen's handle. The reference dlopen took stays with the
// module, and FreeLibrary gets at it again through the path.
HMODULE Load(const std::string& windowsName) {
  if (windowsName.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (IsSystemModuleName(fs::path(windowsName).filename().string())) return PlatformHandle();
  const std::string path = MapFileName(windowsName);
  std::error_code ec;
  // Checked before dlopen, which reports a missing file and an unloadable one alike; this is what
  // separates ERROR_MOD_NOT_FOUND from ERROR_BAD_EXE_FORMAT.
  if (!fs::is_regular_file(path, ec)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOW makes an unresolved symbol fail the load here rather than at a later call; RTLD_LOCAL
  // keeps the library's symbols from resolving references in libraries loaded after it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // The link map gives the load bias and name but not the lowest mapped page, so the walk below
  // looks for the entry with the same bias and name and takes its base.
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    dlclose(handle);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  HMODULE result = nullptr;
  const std::uintptr_t bias = map->l_addr;
  const std::string loadedName = map->l_name ? map->l_name : "";
  ForEachModule([&](const ModuleInfo& m) {
    if (m.isExecutable || m.bias != bias || m.path != loadedName) return false;
    result = reinterpret_cast<HMODULE>(m.base);
    return true;
  });
  if (result == nullptr) {
    // The caller gets no handle to free, so the reference has to be given back here.
    dlclose(handle);
    SetLastError(ERROR_BAD_EXE_FORMAT);
  }
  return result;
}

}  // namespace
}  // namespace platform::module

using namespace platform::module;

// Takes no reference: the handle is good only while something else keeps the module loaded.
HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName == nullptr) {
    auto m = FindByHandle(nullptr);
    return m ? reinterpret_cast<HMODULE>(m->base) : nullptr;
  }
  HMODULE h = FindLoaded(NarrowFromWide(moduleName));
  if (h == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return h;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName == nullptr) return GetModuleHandleW(nullptr);
  HMODULE h = FindLoaded(AnsiToUtf8(moduleName));
  if (h == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return h;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  constexpr DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  // Pinning asks for a reference and UNCHANGED_REFCOUNT for none, so the two together are refused.
  if (module == nullptr || (flags & ~known) != 0 ||
      ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
    if (module) *module = nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HMODULE h = nullptr;
  // moduleName is then an address and must not be read as text.
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    auto m = FindByAddress(reinterpret_cast<const void*>(moduleName));
    if (m) h = reinterpret_cast<HMODULE>(m->base);
  } else {
    h = moduleName == nullptr ? GetModuleHandleW(nullptr) : FindLoaded(NarrowFromWide(moduleName));
  }
  *module = h;
  if (h == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0 && h != PlatformHandle()) {
    // One more reference, released by FreeLibrary; a pinned module keeps it.
    auto m = FindByHandle(h);
    if (m && !m->isExecutable) dlopen(m->path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
  return TRUE;
}

namespace {

// Hands a module's path out the way both GetModuleFileName forms do: cut to the
// buffer (still terminated) with ERROR_INSUFFICIENT_BUFFER when it does not fit.
template <class Char>
DWORD CopyFileName(const std::basic_string<Char>& path, Char* fileName, DWORD size) {
  if (size == 0 || fileName == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // An equal length is already too long, as the terminator needs a place: "/a/b" with size 4 gives
  // "/a/" and a terminator, and returns 4. With size 1 only the terminator is written.
  if (path.size() >= size) {
    std::copy_n(path.data(), size - 1, fileName);
    fileName[size - 1] = Char{};
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy_n(path.c_str(), path.size() + 1, fileName);
  return static_cast<DWORD>(path.size());
}

}  // namespace

// size counts characters, not bytes.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  auto m = FindByHandle(module);
  if (!m || m->path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::wstring path = WideFromUtf8(m->path);
  return CopyFileName(path, fileName, size);
}

// Converts the whole path first and cuts afterwards, so size and the result count bytes in the
// ANSI code page.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  auto m = FindByHandle(module);
  if (!m || m->path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::wstring wide = WideFromUtf8(m->path);
  int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // At least one character, so that dropping the terminator below cannot underflow. A failed
  // conversion thus ends as an empty path and a result of 0.
  std::string path(static_cast<size_t>(std::max(n, 1)), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, path.data(), n, nullptr, nullptr);
  path.resize(path.size() - 1);
  return CopyFileName(path, fileName, size);
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(NarrowFromWide(fileName));
}

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(AnsiToUtf8(fileName));
}

// The reserved argument must be null and flags cannot be combined with others; with flags 0 this
// is plain LoadLibraryW.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags) {
  if (reserved != nullptr || (flags != 0 && flags != LOAD_LIBRARY_AS_DATAFILE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags == LOAD_LIBRARY_AS_DATAFILE) {
    if (fileName == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // A module already loaded as an image answers with its own handle and one
    // more reference, as on Windows; otherwise each load reads the file anew,
    // with a handle of its own.
    if (HMODULE loaded = FindLoaded(NarrowFromWide(fileName)); loaded && loaded != PlatformHandle()) {
      // The successful dlopen is the extra reference, which the caller's FreeLibrary releases.
      // With RTLD_NOLOAD it returns null if the library has gone since the lookup, and the file is
      // read as data instead.
      auto m = FindByHandle(loaded);
      if (m && !m->isExecutable && dlopen(m->path.c_str(), RTLD_NOW | RTLD_NOLOAD)) return loaded;
    }
    return platform::resource::LoadDataFile(MapFileName(NarrowFromWide(fileName)));
  }
  return LoadLibraryW(fileName);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  // Ordinals (values below 0x10000 in place of a name) are not exported here.
  if (procName == nullptr || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // A null module finds the executable, so its own exports can be looked up that way.
  auto m = FindByHandle(module);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The system modules share this one handle, so the name used to load it is lost and every table
  // is searched; a procedure registered under two modules comes from the one first in name order.
  // A miss goes on to the library's real symbols.
  if (reinterpret_cast<HMODULE>(m->base) == PlatformHandle()) {
    auto& ex = Exports();
    std::lock_guard<std::mutex> guard(ex.lock);
    for (const auto& [name, procs] : ex.modules) {
      auto it = procs.find(procName);
      if (it != procs.end()) return it->second;
    }
  }
  // RTLD_NOLOAD only reopens what is already loaded. It still adds a reference, which is dropped
  // right after the lookup; the address stays good as long as the caller keeps the module loaded.
  void* handle = m->isExecutable ? dlopen(nullptr, RTLD_NOW) : dlopen(m->path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(handle, procName);
  dlclose(handle);
  // dlsym also searches the module's dependencies; only the module's own
  // definitions are its exports.
  if (symbol != nullptr) {
    // A lookup of "malloc" through a library gives an address in the C library, whose base
    // differs, so it counts as not found.
    auto owner = FindByAddress(symbol);
    if (!owner || owner->base != m->base) symbol = nullptr;
  }
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  // Comes first because data file handles are unknown to the loader's list and would fail below as
  // ERROR_MOD_NOT_FOUND.
  if (platform::resource::IsDataFile(module)) return platform::resource::FreeDataFile(module);
  auto m = FindByHandle(module);
  // The explicit null test is needed because FindByHandle takes null for the executable.
  if (!m || module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (m->isExecutable || module == PlatformHandle()) return TRUE;
  // The HMODULE is no dlopen handle, so one is obtained by reopening the path. That adds a
  // reference, hence two closes: a count of 1 goes to 2, back to 1, then to 0 and the library may
  // unload.
  void* handle = dlopen(m->path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  dlclose(handle);  // the reference just taken
  dlclose(handle);  // the caller's
  return TRUE;
}

namespace platform {

// Registering the same pair again replaces the address. Procedure names keep their case, unlike
// module names.
void RegisterSystemExport(const char* moduleName, const char* procName, FARPROC proc) {
  auto& ex = module::Exports();
  std::lock_guard<std::mutex> guard(ex.lock);
  ex.modules[module::ToLowerAscii(moduleName)][procName] = proc;
}

void RegisterSystemModule(const char* moduleName) {
  auto& ex = module::Exports();
  std::lock_guard<std::mutex> guard(ex.lock);
  // Indexing alone creates an empty entry and leaves procedures already registered under the name
  // in place.
  ex.modules[module::ToLowerAscii(moduleName)];
}

}  // namespace platform
