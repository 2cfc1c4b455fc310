// kelvo-setup: the setup step of an installed system. Writes the values its
// programs read from the product key (HKLM\SOFTWARE\Orbeline\Kelvo: the
// installation folder "InstallDir", the product's "Version", and the report
// viewer's folder "ReportViewerDir" where the viewer is installed beside the
// programs) through the platform's registry calls, and makes the machine's log folder (0750). With
// --remove it deletes those values again. Run by the machine's account (root
// for the machine's own root); another user's writes are refused by the
// registry as they would be on Windows.
//
//   kelvo-setup [--install-dir <folder>] [--remove]
//
// The installation folder defaults to the folder of kelvo-setup itself (the
// programs' folder). Exit status 0, or 1 with the reason on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/log-folder.h"
#include "platform/base/program-info.h"
#include "platform/base/system.h"
#include "platform/base/utf16.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: kelvo-setup [--install-dir <folder>] [--remove]\n"
    "Writes HKLM\\SOFTWARE\\Orbeline\\Kelvo InstallDir (default: this program's folder) and Version,\n"
    "and ReportViewerDir when KelvoReportViewer is in that folder,\n"
    "and makes the log folder (/var/log/kelvo for root, else <machine root>/log).\n"
    "--remove deletes those values.\n";
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Orbeline\\Kelvo";

std::string Text(LSTATUS status) {
  std::string text = platform::SystemMessage(static_cast<DWORD>(status));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.empty() ? "error " + std::to_string(status) : text;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "kelvo-setup: %s\n", what.c_str());
  return 1;
}

LSTATUS SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  const auto bytes = platform::utf16::ToBytesLE(value, true);
  return RegSetValueExW(key, name, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(argc, argv, "kelvo-setup", kUsage)) return *status;
  fs::path install = fs::path(platform::ProgramOfProcess(static_cast<DWORD>(::getpid()))).parent_path();
  bool remove = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--install-dir") == 0 && i + 1 < argc) {
      install = argv[++i];
    } else if (std::strcmp(argv[i], "--remove") == 0) {
      remove = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // The setup step makes the machine root KELVO_MACHINE_ROOT names when it is missing.
  platform::AllowMakingMachineRoot();
  std::error_code ec;
  install = fs::absolute(install, ec).lexically_normal();
  if (!remove && !fs::is_directory(install, ec)) return Fail("no such folder: " + install.string());

  HKEY key = nullptr;
  if (remove) {
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return 0;
    if (status != ERROR_SUCCESS) return Fail("HKLM\\SOFTWARE\\Orbeline\\Kelvo: " + Text(status));
    for (const wchar_t* name : {L"InstallDir", L"Version", L"ReportViewerDir"}) {
      status = RegDeleteValueW(key, name);
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        RegCloseKey(key);
        return Fail("HKLM\\SOFTWARE\\Orbeline\\Kelvo: " + Text(status));
      }
    }
    RegCloseKey(key);
    std::printf("Removed InstallDir, Version and ReportViewerDir from HKLM\\SOFTWARE\\Orbeline\\Kelvo\n");
    return 0;
  }

  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return Fail("HKLM\\SOFTWARE\\Orbeline\\Kelvo: " + Text(status));
  const std::string narrow = install.string();
  std::wstring folder(narrow.size(), L'\0');
  folder.resize(static_cast<std::size_t>(std::max(
      0, MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()), folder.data(),
                             static_cast<int>(folder.size())))));
  status = SetText(key, L"InstallDir", folder);
  if (status == ERROR_SUCCESS) {
    std::wstring version;
    for (const char* c = platform::kProductVersion; *c; ++c) version += static_cast<wchar_t>(*c);
    status = SetText(key, L"Version", version);
  }
  // The console starts the report viewer from this folder.
  const bool viewer = fs::is_regular_file(install / "KelvoReportViewer", ec);
  if (status == ERROR_SUCCESS && viewer) status = SetText(key, L"ReportViewerDir", folder);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return Fail("HKLM\\SOFTWARE\\Orbeline\\Kelvo: " + Text(status));

  // The log folder: the machine's accounts write it, its group reads it.
  const fs::path logs = platform::LogFolder();
  fs::create_directories(logs, ec);
  if (ec) return Fail("cannot make the log folder " + logs.string() + ": " + ec.message());
  ::chmod(logs.c_str(), 0750);

  std::printf("HKLM\\SOFTWARE\\Orbeline\\Kelvo\n    InstallDir = %s\n    Version = %s\n", install.string().c_str(),
              platform::kProductVersion);
  if (viewer) std::printf("    ReportViewerDir = %s\n", install.string().c_str());
  std::printf("Logs: %s\n", logs.string().c_str());
  return 0;
}
