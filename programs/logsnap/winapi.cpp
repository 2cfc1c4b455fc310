/*
 * Answers Windows-style system queries on a Linux machine. Network and service calls go to the
 * platform's functions of the same names, while version, processor and release data come from
 * uname and from files found through MachineSourcePath. Loaded kernel modules are blended into the
 * service calls as drivers: enumeration adds those that the service table lacks, and opening one
 * yields a handle made here. Such a handle is kept in m_modules, where QueryServiceConfigW and
 * CloseServiceHandle look first before they turn to the platform.
 */
#include "logsnap/winapi.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "commonlib/utf8.h"
#include "logsnap/messages.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"

namespace logsnap {

// The path must begin with a slash, since it is simply appended. With the variable set to
// "/tmp/m/", "/proc/modules" becomes "/tmp/m/proc/modules"; unset, empty or made of slashes only,
// it leaves the path unchanged.
std::string MachineSourcePath(const std::string& absolute) {
  const char* root = std::getenv("KELVO_MACHINE_SOURCES");
  std::string base = root && *root ? root : "/";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base == "/" ? absolute : base + absolute;
}

namespace {

// An empty result means that uname failed; GetVersionExW then reports version 0.0.0.
std::string KernelRelease() {
  utsname u{};
  return ::uname(&u) == 0 ? u.release : "";
}

// A kernel module as a driver entry of the service list.
struct ModuleDriver {
  // Written as /proc/modules has it, with underscores. The path stays empty when modules.dep does
  // not list the module.
  std::wstring name;
  std::wstring path;
};

// Takes the names from /proc/modules and the file paths from modules.dep, joined by module name. A
// file that cannot be opened reads as empty: without modules.dep the paths are missing, without
// /proc/modules the result is empty.
std::vector<ModuleDriver> LoadedModules() {
  std::map<std::string, std::string> paths;
  const std::string release = KernelRelease();
  const std::string folder = MachineSourcePath("/lib/modules/" + release);
  std::ifstream dep(folder + "/modules.dep");
  for (std::string line; std::getline(dep, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string file = line.substr(0, colon);
    // Without a slash, rfind gives npos and adding 1 wraps to 0, which keeps the whole name.
    // Cutting at ".ko" also drops a compression suffix: "kernel/net/a-b.ko.xz" becomes "a-b", then
    // "a_b".
    std::string base = file.substr(file.rfind('/') + 1);
    base = base.substr(0, base.find(".ko"));
    // The kernel lists modules with underscores even where the file name has hyphens; without this
    // step the two names would not meet.
    for (auto& c : base)
      if (c == '-') c = '_';
    paths.emplace(base, file.empty() || file[0] == '/' ? file : folder + "/" + file);
  }
  std::vector<ModuleDriver> modules;
  std::ifstream list(MachineSourcePath("/proc/modules"));
  for (std::string line; std::getline(list, line);) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name)) continue;
    const auto found = paths.find(name);
    modules.push_back({FromUtf8(name), found == paths.end() ? std::wstring() : FromUtf8(found->second)});
  }
  return modules;
}

// Owns its texts, so it outlives the buffer that the platform's records point into.
struct Entry {
  std::wstring name;
  std::wstring display;
  SERVICE_STATUS status{};
};

// Copies the entries into the caller's buffer as Windows lays them out: the
// records, then their texts.
BOOL PutEntries(const std::vector<Entry>& entries, LPENUM_SERVICE_STATUSW out, DWORD size, LPDWORD needed,
                LPDWORD returned) {
  // The size is in bytes, with two terminators per entry: "tcp" shown as "tcp" needs one record
  // plus 8 characters. It must agree with what the loop below writes.
  std::size_t total = entries.size() * sizeof(ENUM_SERVICE_STATUSW);
  for (const auto& e : entries) total += (e.name.size() + e.display.size() + 2) * sizeof(WCHAR);
  *returned = 0;
  if (entries.empty()) {
    *needed = 0;
    return TRUE;
  }
  // All or nothing: a buffer that is too small receives no entries at all, and needed tells the
  // size for the whole list, not for a remainder.
  if (!out || size < total) {
    *needed = static_cast<DWORD>(total);
    ::SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  *needed = 0;
  // The texts start right behind the last record. The records point into this same buffer, so they
  // are valid only while the caller keeps it in place.
  auto* text = reinterpret_cast<WCHAR*>(reinterpret_cast<char*>(out) + entries.size() * sizeof(ENUM_SERVICE_STATUSW));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out[i].lpServiceName = text;
    text = std::copy(entries[i].name.begin(), entries[i].name.end(), text);
    *text++ = 0;
    out[i].lpDisplayName = text;
    text = std::copy(entries[i].display.begin(), entries[i].display.end(), text);
    *text++ = 0;
    out[i].ServiceStatus = entries[i].status;
  }
  *returned = static_cast<DWORD>(entries.size());
  return TRUE;
}

}  // namespace

// Each token is a one-byte allocation whose address serves as the handle, so no two open modules
// share one. Presence in the open map marks a handle as made here; an entry and its token must
// come and go together.
struct CWinApiAccessor::Modules {
  std::map<SC_HANDLE, ModuleDriver> open;
  std::vector<std::unique_ptr<char>> tokens;
};

CWinApiAccessor::CWinApiAccessor() : m_modules(new Modules) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::CWinApiAccessor");
}

// Frees the tokens of modules still open. Handles from the platform are not tracked here, so the
// caller has to close them.
CWinApiAccessor::~CWinApiAccessor() { delete m_modules; }

BOOL CWinApiAccessor::GetVersionExW(OSVERSIONINFOEXW* info) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::GetVersionExW");
  // The caller must fill in the size beforehand, and only the full extended structure is accepted.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Saved because the clearing below wipes the caller's size field too.
  const DWORD size = info->dwOSVersionInfoSize;
  std::memset(info, 0, sizeof *info);
  info->dwOSVersionInfoSize = size;
  info->dwPlatformId = VER_PLATFORM_LINUX;
  info->wProductType = VER_NT_WORKSTATION;
  unsigned major = 0, minor = 0, patch = 0;
  // Scanning stops at the first part that does not fit, and the rest stay 0: "6.1.0-18-amd64"
  // gives 6, 1, 0.
  std::sscanf(KernelRelease().c_str(), "%u.%u.%u", &major, &minor, &patch);
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = patch;
  return TRUE;
}

// Only the architecture is taken from the machine; the page size and the processor count are fixed
// values. If uname fails, the zeroed name matches nothing and the architecture is unknown. The
// second test accepts names such as i386 and i686.
void CWinApiAccessor::GetSystemInfo(SYSTEM_INFO* info) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::GetSystemInfo");
  std::memset(info, 0, sizeof *info);
  utsname u{};
  ::uname(&u);
  const std::string machine = u.machine;
  if (machine == "x86_64")
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  else if (machine == "aarch64")
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
  else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
  info->dwPageSize = 4096;
  info->dwNumberOfProcessors = 1;
}

// There is no Windows edition to report, so it fails for every version asked.
BOOL CWinApiAccessor::GetProductInfo(DWORD, DWORD, DWORD, DWORD, DWORD* type) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::GetProductInfo");
  *type = 0;
  return FALSE;
}

int CWinApiAccessor::GetSystemMetrics(int) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::GetSystemMetrics");
  return 0;
}

// On success returns the length without the terminator; otherwise writes nothing and returns the
// size needed with it. For a 10-character folder, size 10 returns 11 and size 11 returns 10, so a
// result not below the size means failure.
UINT CWinApiAccessor::GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::GetWindowsDirectoryW");
  const std::wstring folder = FromUtf8((platform::MachineRoot() / "Windows").string());
  if (size <= folder.size()) return static_cast<UINT>(folder.size() + 1);
  std::copy(folder.begin(), folder.end(), buffer);
  buffer[folder.size()] = 0;
  return static_cast<UINT>(folder.size());
}

DWORD CWinApiAccessor::GetIpForwardTable(PMIB_IPFORWARDTABLE table, ULONG* size, BOOL order) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::GetIpForwardTable");
  // The leading :: selects the platform's function. Without it the name would mean this method,
  // which would call itself without end; the same holds for the other forwarding methods.
  return ::GetIpForwardTable(table, size, order);
}

DWORD CWinApiAccessor::GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL order) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::GetIpAddrTable");
  return ::GetIpAddrTable(table, size, order);
}

DWORD CWinApiAccessor::GetAdaptersInfo(PIP_ADAPTER_INFO info, ULONG* size) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::GetAdaptersInfo");
  return ::GetAdaptersInfo(info, size);
}

DWORD CWinApiAccessor::GetNetworkParams(PFIXED_INFO info, ULONG* size) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::GetNetworkParams");
  return ::GetNetworkParams(info, size);
}

SC_HANDLE CWinApiAccessor::OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::OpenSCManagerW");
  return ::OpenSCManagerW(machine, database, access);
}

// Collects everything first and fills the caller's buffer last, so a call repeated with a larger
// buffer reads the services and modules anew.
BOOL CWinApiAccessor::EnumServicesStatusW(SC_HANDLE manager, DWORD type, DWORD state, LPENUM_SERVICE_STATUSW services,
                                          DWORD size, LPDWORD needed, LPDWORD returned, LPDWORD resume) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::EnumServicesStatusW");
  // The service table's entries, read whole, then (for drivers) the kernel's
  // loaded modules that the table does not name.
  std::vector<Entry> entries;
  // The platform's resume position, carried from one call to the next so that each batch continues
  // after the last.
  DWORD next = 0;
  std::vector<unsigned char> buffer(4096);
  for (;;) {
    DWORD need = 0, count = 0;
    const BOOL ok = ::EnumServicesStatusW(manager, type, state, reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.data()),
                                          static_cast<DWORD>(buffer.size()), &need, &count, &next);
    // ERROR_MORE_DATA only says that another batch follows; any other failure ends the call with
    // the platform's error left in place.
    if (!ok && ::GetLastError() != ERROR_MORE_DATA) return FALSE;
    const auto* records = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
    // Copied before the next call, which overwrites the buffer these names point into.
    for (DWORD i = 0; i < count; ++i)
      entries.push_back({records[i].lpServiceName, records[i].lpDisplayName, records[i].ServiceStatus});
    if (ok) break;
    // Grows only when not even one record fitted, as the loop would otherwise never advance. From
    // 4096 it goes to 8192, or straight to the size asked for if that is larger.
    if (count == 0) buffer.resize(std::max<std::size_t>(buffer.size() * 2, need));
  }
  if (type & (SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER)) {
    for (const auto& module : LoadedModules()) {
      // The service table wins over a module of the same name. A loaded module counts as running,
      // so it is listed only when active services are asked for.
      const bool named = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == module.name; });
      if (named || !(state & SERVICE_ACTIVE)) continue;
      Entry e{module.name, module.name, {}};
      e.status.dwServiceType = SERVICE_KERNEL_DRIVER;
      e.status.dwCurrentState = SERVICE_RUNNING;
      entries.push_back(e);
    }
  }
  // The list is handed over whole or not at all, so there is never a position to resume from; an
  // incoming value is not used.
  if (resume) *resume = 0;
  return PutEntries(entries, services, size, needed, returned);
}

// The service table is asked first, and modules are tried only when it does not know the name.
// Other errors, such as refused access, reach the caller unchanged. For a module, neither the
// manager handle nor the access rights are looked at.
SC_HANDLE CWinApiAccessor::OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::OpenServiceW");
  if (SC_HANDLE handle = ::OpenServiceW(manager, name, access)) return handle;
  if (::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) return nullptr;
  for (const auto& module : LoadedModules()) {
    if (module.name != name) continue;
    m_modules->tokens.push_back(std::make_unique<char>());
    auto handle = reinterpret_cast<SC_HANDLE>(m_modules->tokens.back().get());
    // Keeps a copy of the name and path, so later queries on the handle do not read the module
    // files again.
    m_modules->open[handle] = module;
    return handle;
  }
  ::SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
  return nullptr;
}

BOOL CWinApiAccessor::QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size,
                                          LPDWORD needed) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::QueryServiceConfigW");
  // A handle not in the map belongs to the platform and is passed on.
  const auto found = m_modules->open.find(service);
  if (found == m_modules->open.end()) return ::QueryServiceConfigW(service, config, size, needed);
  const ModuleDriver& module = found->second;
  // Six terminators: the path, the group, the dependencies' list (ended by a
  // second one), the start name and the display name.
  const std::size_t total = sizeof(QUERY_SERVICE_CONFIGW) + (module.path.size() + module.name.size() + 6) * sizeof(WCHAR);
  *needed = static_cast<DWORD>(total);
  // As on Windows, a first call with no buffer fails but reports the size to allocate.
  if (!config || size < total) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(config, 0, sizeof *config);
  config->dwServiceType = SERVICE_KERNEL_DRIVER;
  config->dwStartType = SERVICE_DEMAND_START;
  auto* text = reinterpret_cast<WCHAR*>(config + 1);
  // Appends a text with its terminator behind the structure and returns where it starts. The calls
  // must add up to the size computed above: a path of 10 and a name of 3 characters take 19 with
  // the six terminators.
  auto put = [&](const std::wstring& s) {
    WCHAR* at = text;
    text = std::copy(s.begin(), s.end(), text);
    *text++ = 0;
    return at;
  };
  config->lpBinaryPathName = put(module.path);
  config->lpLoadOrderGroup = put(L"");
  config->lpDependencies = put(L"");
  *text++ = 0;
  config->lpServiceStartName = put(L"");
  config->lpDisplayName = put(module.name);
  return TRUE;
}

BOOL CWinApiAccessor::CloseServiceHandle(SC_HANDLE handle) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::CloseServiceHandle");
  // Erasing from the map also tells whose handle it is. The token is freed only after its entry is
  // gone, because its address may then be given out again.
  if (m_modules->open.erase(handle) != 0) {
    auto& tokens = m_modules->tokens;
    tokens.erase(std::remove_if(tokens.begin(), tokens.end(),
                                [&](const auto& t) { return reinterpret_cast<SC_HANDLE>(t.get()) == handle; }),
                 tokens.end());
    return TRUE;
  }
  return ::CloseServiceHandle(handle);
}

// Only a whole leading folder is folded: with "/m/Windows" as root, "/m/Windows/a.sys" becomes
// "%SystemRoot%/a.sys", while "/m/WindowsOld" is refused. Case matters, and on FALSE the buffer is
// left as it was.
BOOL CWinApiAccessor::PathUnExpandEnvStringsW(LPCWSTR path, LPWSTR buffer, UINT size) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::PathUnExpandEnvStringsW");
  WCHAR windows[1024];
  const UINT n = GetWindowsDirectoryW(windows, 1024);
  const std::wstring text = path;
  const std::wstring root(windows, n);
  if (n == 0 || n >= 1024 || text.compare(0, root.size(), root) != 0 ||
      (text.size() > root.size() && text[root.size()] != L'/'))
    return FALSE;
  const std::wstring folded = L"%SystemRoot%" + text.substr(root.size());
  // The size counts characters, and the terminator needs one of them.
  if (folded.size() + 1 > size) return FALSE;
  std::copy(folded.begin(), folded.end(), buffer);
  buffer[folded.size()] = 0;
  return TRUE;
}

// The copy comes from malloc, so the caller releases it with free. An unset variable is no error:
// the result is 0 with a null value and size 0. The size includes the terminator, so "abc" reports
// 4.
int CWinApiAccessor::_dupenv_s(char** value, std::size_t* size, const char* name) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::_dupenv_s");
  *value = nullptr;
  if (size) *size = 0;
  const char* found = std::getenv(name);
  if (!found) return 0;
  const std::size_t n = std::strlen(found) + 1;
  *value = static_cast<char*>(std::malloc(n));
  if (!*value) return ENOMEM;
  std::memcpy(*value, found, n);
  if (size) *size = n;
  return 0;
}

bool CWinApiAccessor::GetOsRelease(std::string& prettyName, std::string& kernelRelease) {
  LOGSNAP_TRACE("logsnap::CWinApiAccessor::GetOsRelease");
  std::ifstream in(MachineSourcePath("/etc/os-release"));
  // Stays in place when the file is absent, has no such line or gives an empty name.
  prettyName = "Linux";
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 tests just the start of the line. The prefix is 12
    // characters long, hence the cut below.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    // Quotes are removed only as a matching pair; the length test keeps a single quote character
    // from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) prettyName = value;
    break;
  }
  kernelRelease = KernelRelease();
  return true;
}

}  // namespace logsnap
