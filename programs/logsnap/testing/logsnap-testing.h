// Test support of the log collector: a fresh factory, machine root, temporary
// folder and console capture per test, registry helpers, and a Windows API
// facade that answers from canned Windows records.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "logsnap/configuration.h"
#include "logsnap/factory.h"
#include "logsnap/messages.h"
#include "logsnap/winapi.h"
#include "platform/base/testing/machine-root.h"

namespace logsnap_test {

namespace fs = std::filesystem;

// Binary mode keeps CRLF as it is in the dump. A file that can't be opened gives "".
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The golden file of the tests' folder, or "" when missing.
inline std::string Golden(const std::string& name) { return ReadFile(fs::path(LOGSNAP_GOLDEN) / name); }

// Compares with a golden file; LOGSNAP_UPDATE_GOLDEN=1 rewrites it instead.
inline ::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& actual) {
  // Just the first character is looked at, and an unset or empty variable means compare. In update
  // mode the check succeeds whatever the text is.
  if (const char* update = std::getenv("LOGSNAP_UPDATE_GOLDEN"); update && *update == '1') {
    WriteFile(fs::path(LOGSNAP_GOLDEN) / name, actual);
    return ::testing::AssertionSuccess();
  }
  // A missing golden file reads as "", so a dump with content fails against it and is shown in
  // full.
  const std::string expected = Golden(name);
  if (expected == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " differs.\n--- expected\n" << expected << "\n--- actual\n" << actual;
}

// Creates the key (with parents) and gives it open for writing.
inline CRegistryKey Key(const std::string& path, HKEY root = HKEY_LOCAL_MACHINE) {
  return CRegistryKey(path.c_str(), root, KEY_ALL_ACCESS, true);
}

// Temporary folder variable, working directory, factory and message log belong to the whole
// process, so the constructor saves or resets them and the destructor puts them back. Tests built
// on this fixture can't run side by side in threads of one process.
class LogsnapTest : public ::testing::Test {
 protected:
  LogsnapTest() {
    // An empty string stands for an unset variable, and the destructor then unsets TMPDIR again.
    m_previousTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "cwd");
    // Has to be read before the working directory is changed in the next step.
    m_previousCwd = fs::current_path();
    fs::current_path(dir / "cwd");
    logsnap::CObjectFactory::Reset();
    logsnap::CLogMessage::ResetForTests();
    logsnap::CLogMessage::SetStream(&console);
  }
  ~LogsnapTest() override {
    logsnap::CObjectFactory::Reset();
    logsnap::CLogMessage::ResetForTests();
    // The message log holds a pointer to console, which is destroyed with the fixture, so it has
    // to be detached here.
    logsnap::CLogMessage::SetStream(nullptr);
    // Member destructors run after this body, so the process has left the test folder before root
    // is destroyed.
    fs::current_path(m_previousCwd);
    if (m_previousTmp.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", m_previousTmp.c_str(), 1);
  }

  // Parses a command line (without the program name) into the factory's configuration.
  std::shared_ptr<logsnap::IConfiguration> Configure(const std::vector<std::string>& args) {
    std::vector<std::wstring> words{L"logsnap"};
    for (const auto& a : args) words.push_back(FromUtf8(a));
    std::vector<const wchar_t*> argv;
    // A second loop, because adding to words can move its strings and leave pointers taken earlier
    // dangling. The pointers are good until this method returns.
    for (const auto& w : words) argv.push_back(w.c_str());
    auto config = logsnap::CObjectFactory::GetConfiguration();
    config->Parse(static_cast<int>(argv.size()), argv.data());
    return config;
  }

  // Asks the factory's current configuration each time, so the answer follows a reset and a new
  // Configure.
  fs::path OutputFolder() { return fs::path(ToUtf8(logsnap::CObjectFactory::GetConfiguration()->GetOutputFolder())); }

  // The order of these members matters: dir is computed from root, and both have to exist before
  // the constructor body uses them.
  ob_test::CMachineRoot root{ob_test::CMachineRoot::Options{"logsnap", "machine", false}};
  fs::path dir = root.Folder();
  std::ostringstream console;

 private:
  std::string m_previousTmp;
  fs::path m_previousCwd;
};

// A facade that answers from canned Windows records.
class CCannedApi : public logsnap::IWinApiAccessor {
 public:
  logsnap::OSVERSIONINFOEXW version{};
  bool versionOk = true;
  logsnap::SYSTEM_INFO system{};
  DWORD productType = 0;
  bool productOk = true;
  int serverR2 = 0;
  std::wstring windows = L"C:\\Windows";
  // Complete tables as bytes, row count included, which are copied out unchanged.
  std::vector<unsigned char> forward, addresses;  // ready tables
  struct Adapter {
    IP_ADAPTER_INFO info{};
    // The entries after the first of each list; the first ones are in info itself.
    std::vector<IP_ADDR_STRING> moreIps, moreGateways, moreWins;
  };
  std::vector<Adapter> adapterList;
  FIXED_INFO fixed{};
  std::vector<IP_ADDR_STRING> moreDns;
  // What a call returns for a size query or a buffer that is too small. Another error, or 0, makes
  // that first step fail for the caller.
  DWORD forwardFirst = ERROR_INSUFFICIENT_BUFFER, addressesFirst = ERROR_INSUFFICIENT_BUFFER;
  DWORD adaptersFirst = ERROR_BUFFER_OVERFLOW, paramsFirst = ERROR_BUFFER_OVERFLOW;
  int growOnce = 0;  // answers too small this many more times, as a growing table would
  // Tests fill this by position, so the order of the fields matters. With queryable false the
  // service is still listed and can be opened, but its configuration can't be read.
  struct Service {
    std::wstring name, display, path;
    DWORD state = 4, type = 1, start = 3;
    bool queryable = true;
  };
  std::vector<Service> services;
  bool managerOk = true;
  bool enumOk = true;
  std::string pgdata;
  bool hasPgdata = false;

  BOOL GetVersionExW(logsnap::OSVERSIONINFOEXW* info) override {
    if (!versionOk) return FALSE;
    *info = version;
    info->dwOSVersionInfoSize = sizeof *info;
    return TRUE;
  }
  void GetSystemInfo(logsnap::SYSTEM_INFO* info) override { *info = system; }
  BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, DWORD* type) override {
    *type = productOk ? productType : 0;
    return productOk;
  }
  int GetSystemMetrics(int index) override { return index == 89 ? serverR2 : 0; }
  UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) override {
    // As in Windows, the result counts the terminator when the buffer is too small and leaves it
    // out after a copy: "C:\Windows" gives 11 for a size of 10, and 10 for a size of 11.
    if (size <= windows.size()) return static_cast<UINT>(windows.size() + 1);
    std::copy(windows.begin(), windows.end(), buffer);
    buffer[windows.size()] = 0;
    return static_cast<UINT>(windows.size());
  }
  DWORD Table(const std::vector<unsigned char>& table, DWORD first, void* out, ULONG* size) {
    if (!out) {
      *size = static_cast<ULONG>(table.size());
      return first;
    }
    // Refuses a call that has a buffer, but reports the unchanged table size, unlike the adapter
    // and service lists, which ask for more.
    if (growOnce > 0) {
      --growOnce;
      *size = static_cast<ULONG>(table.size());
      return first;
    }
    // Leaves the size as the caller gave it; a null buffer is the way to learn the right one.
    if (*size < table.size()) return first;
    std::memcpy(out, table.data(), table.size());
    return 0;
  }
  DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE t, ULONG* size, BOOL) override { return Table(forward, forwardFirst, t, size); }
  DWORD GetIpAddrTable(PMIB_IPADDRTABLE t, ULONG* size, BOOL) override { return Table(addresses, addressesFirst, t, size); }
  DWORD GetAdaptersInfo(PIP_ADAPTER_INFO t, ULONG* size) override;
  DWORD GetNetworkParams(PFIXED_INFO t, ULONG* size) override;
  // The value 1 just has to be non-null and stays apart from the service handles, which start at
  // 100.
  SC_HANDLE OpenSCManagerW(LPCWSTR, LPCWSTR, DWORD) override { return managerOk ? reinterpret_cast<SC_HANDLE>(1) : nullptr; }
  BOOL EnumServicesStatusW(SC_HANDLE, DWORD type, DWORD, LPENUM_SERVICE_STATUSW out, DWORD size, LPDWORD needed,
                           LPDWORD returned, LPDWORD) override;
  SC_HANDLE OpenServiceW(SC_HANDLE, LPCWSTR name, DWORD) override {
    for (std::size_t i = 0; i < services.size(); ++i)
      if (services[i].name == name) return reinterpret_cast<SC_HANDLE>(100 + i);
    return nullptr;
  }
  BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed) override;
  BOOL CloseServiceHandle(SC_HANDLE) override {
    // Counts manager and service handles alike, since the handle is not looked at.
    ++closed;
    return TRUE;
  }
  BOOL PathUnExpandEnvStringsW(LPCWSTR path, LPWSTR buffer, UINT size) override {
    const std::wstring text = path;
    const std::wstring root = L"C:\\Windows";
    // The match is case-sensitive and at the start of the text: "C:\Windows\x.sys" becomes
    // "%SystemRoot%\x.sys". On FALSE the buffer is left untouched.
    if (text.compare(0, root.size(), root) != 0) return FALSE;
    const std::wstring folded = L"%SystemRoot%" + text.substr(root.size());
    if (folded.size() + 1 > size) return FALSE;
    std::copy(folded.begin(), folded.end(), buffer);
    buffer[folded.size()] = 0;
    return TRUE;
  }
  int _dupenv_s(char** value, std::size_t* size, const char*) override {
    *value = nullptr;
    // An unset variable is no error: the result is 0 with a null value, and the size is not
    // written.
    if (!hasPgdata) return 0;
    *value = static_cast<char*>(std::malloc(pgdata.size() + 1));
    // Copies the terminator too. The memory comes from malloc, so the caller has to release it
    // with free.
    std::memcpy(*value, pgdata.c_str(), pgdata.size() + 1);
    if (size) *size = pgdata.size() + 1;
    return 0;
  }
  bool GetOsRelease(std::string& name, std::string& release) override {
    name = "Debian GNU/Linux 12 (bookworm)";
    release = "6.1.0-18-amd64";
    return true;
  }
  int closed = 0;
  DWORD enumType = 0;
};

}  // namespace logsnap_test
