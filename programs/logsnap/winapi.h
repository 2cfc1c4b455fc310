// IWinApiAccessor: the Windows calls of the system information collectors, each
// with the arguments and result of the Windows function of its name, so any
// object implementing it can stand in (tests hand canned Windows records).
// CWinApiAccessor is the program's one implementation: the platform's calls
// where the platform has them (IP Helper, service manager), and on this system
// the version, processor and path answers of the machine it runs on. Every call
// is traced; nothing else is added.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/types.h"
#include "platform/net/iphlpapi.h"
#include "platform/service/service.h"

namespace logsnap {

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
// Not a Windows value: the version record of a Linux kernel. Its version numbers
// are the kernel's and never read as a Windows version.
inline constexpr DWORD VER_PLATFORM_LINUX = 0x4C;
inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

class IWinApiAccessor {
 public:
  virtual ~IWinApiAccessor() = default;
  virtual BOOL GetVersionExW(OSVERSIONINFOEXW* info) = 0;
  virtual void GetSystemInfo(SYSTEM_INFO* info) = 0;
  virtual BOOL GetProductInfo(DWORD major, DWORD minor, DWORD spMajor, DWORD spMinor, DWORD* type) = 0;
  virtual int GetSystemMetrics(int index) = 0;
  virtual UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) = 0;
  virtual DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE table, ULONG* size, BOOL order) = 0;
  virtual DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL order) = 0;
  virtual DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, ULONG* size) = 0;
  virtual DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size) = 0;
  virtual SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) = 0;
  virtual BOOL EnumServicesStatusW(SC_HANDLE manager, DWORD type, DWORD state, LPENUM_SERVICE_STATUSW services,
                                   DWORD size, LPDWORD needed, LPDWORD returned, LPDWORD resume) = 0;
  virtual SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) = 0;
  virtual BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size,
                                   LPDWORD needed) = 0;
  virtual BOOL CloseServiceHandle(SC_HANDLE handle) = 0;
  virtual BOOL PathUnExpandEnvStringsW(LPCWSTR path, LPWSTR buffer, UINT size) = 0;
  virtual int _dupenv_s(char** value, std::size_t* size, const char* name) = 0;
  // The product name of a system that is not Windows ("Debian GNU/Linux 12
  // (bookworm)") and its kernel release ("6.1.0-18-amd64"); false on Windows.
  virtual bool GetOsRelease(std::string& prettyName, std::string& kernelRelease) = 0;
};

class CWinApiAccessor : public IWinApiAccessor {
 public:
  CWinApiAccessor();
  ~CWinApiAccessor() override;
  BOOL GetVersionExW(OSVERSIONINFOEXW* info) override;
  void GetSystemInfo(SYSTEM_INFO* info) override;
  BOOL GetProductInfo(DWORD major, DWORD minor, DWORD spMajor, DWORD spMinor, DWORD* type) override;
  int GetSystemMetrics(int index) override;
  UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) override;
  DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE table, ULONG* size, BOOL order) override;
  DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL order) override;
  DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, ULONG* size) override;
  DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size) override;
  SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access) override;
  BOOL EnumServicesStatusW(SC_HANDLE manager, DWORD type, DWORD state, LPENUM_SERVICE_STATUSW services, DWORD size,
                           LPDWORD needed, LPDWORD returned, LPDWORD resume) override;
  SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) override;
  BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed) override;
  BOOL CloseServiceHandle(SC_HANDLE handle) override;
  BOOL PathUnExpandEnvStringsW(LPCWSTR path, LPWSTR buffer, UINT size) override;
  int _dupenv_s(char** value, std::size_t* size, const char* name) override;
  bool GetOsRelease(std::string& prettyName, std::string& kernelRelease) override;

 private:
  struct Modules;
  Modules* m_modules;
};

// Below KELVO_MACHINE_SOURCES (default "/"): where this system's own files
// (/etc/os-release, /proc/modules, /var/lib/dpkg/status) are read.
std::string MachineSourcePath(const std::string& absolute);

}  // namespace logsnap
