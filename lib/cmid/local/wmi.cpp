#include "cmid/local/wmi.h"

#include <arpa/inet.h>

#include <thread>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/remote/remote.h"

namespace cmid_local {

namespace {

std::string WmiWhere(int line, const char* function) {
  return ob::FormatWhere("wmi", std::to_string(line).c_str(), function);
}

[[noreturn]] void Fail(std::uint32_t code, int line, const char* function = "CWmi::ExecEx") {
  ob::ThrowCode(code, WmiWhere(line, function));
}

}  // namespace

bool IsValidHostName(const std::wstring& host) {
  if (host.empty() || host.size() > 253) return false;
  std::string narrow;
  for (wchar_t c : host) {
    if (c > 0x7E || c < 0x21) return false;
    narrow += static_cast<char>(c);
  }
  unsigned char buffer[16];
  if (inet_pton(AF_INET, narrow.c_str(), buffer) == 1 || inet_pton(AF_INET6, narrow.c_str(), buffer) == 1) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = narrow.find('.', start);
    const std::string label = narrow.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

std::wstring NormalizeUserName(const std::wstring& name) {
  return name.find_first_of(L"@\\") == std::wstring::npos ? L"localhost\\" + name : name;
}

CWmi::CWmi(const std::wstring& host, const std::wstring& user, const ob_str::shredded_wstring& password)
    : m_host(host), m_user(NormalizeUserName(user)), m_password(password) {
  if (!IsValidHostName(host))
    ob::ThrowError(E_INVALIDARG, "The host name is neither a DNS name nor an IP address.",
                   WmiWhere(0, "CWmi::CWmi"));
  Connect();
}

CWmi::~CWmi() { ob_str::Shred(m_password); }

void CWmi::Connect() {
  const DWORD r = platform::remote::Connect(m_host);
  if (r != 0) Fail(0x80070000u | r, 161, "CNetConnection::Scoped_network_resource::Scoped_network_resource");
}

int CWmi::Exec(const std::wstring& command) {
  return ExecEx(L"cmd.exe /c \"" + command + L" || exit 1\"", [] { return false; });
}

int CWmi::ExecEx(const std::wstring& command_line, const std::function<bool()>& interrupted) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const int limit_s = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(m_deadline).count());
  enum class EDeadline { go_on, timed_out, interrupted };
  auto test = [&] {
    const auto now = clock::now();
    if (now < start || now - start > m_deadline) return EDeadline::timed_out;
    if (interrupted && interrupted()) return EDeadline::interrupted;
    return EDeadline::go_on;
  };

  ob_log::DebugFormat("cmd: [%1%]", ToUtf8(command_line));
  DWORD pid = 0;
  const DWORD created = platform::remote::CreateProcess(m_host, command_line, &pid);
  ob_log::DebugFormat("create process result: %1%", static_cast<int>(created));
  switch (created) {
    case 0: break;
    case 2: Fail(0x80070005u, 470);
    case 3: Fail(0x80070522u, 471);
    case 8: Fail(0x80004005u, 472);
    case 9: Fail(0x80070003u, 473);
    case 21: Fail(0x80070057u, 474);
    default: Fail(0x8000FFFFu, 477);
  }
  ob_log::DebugFormat("pid: %1%", static_cast<int>(pid));
  ob_log::InfoFormat("Waiting to the completion of the process with id %1%", static_cast<int>(pid));

  while (platform::remote::ProcessExists(pid)) {
    switch (test()) {
      case EDeadline::timed_out:
        ob_log::WarningFormat("Waiting to the completion of the process with id %1% is timed out. %2% seconds have passed",
                              static_cast<int>(pid), limit_s);
        Fail(0x800705B4u, 533);
      case EDeadline::interrupted:
        ob_log::WarningFormat(
            "Waiting to the completion of the process with id %1% has been interrupted by the external signal",
            static_cast<int>(pid));
        Fail(0x8007022Au, 537);
      case EDeadline::go_on: break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  ob_log::InfoFormat("Acquiring exit code of the process with id %1%", static_cast<int>(pid));
  const auto t0 = clock::now();
  for (;;) {
    switch (test()) {
      case EDeadline::timed_out:
        ob_log::WarningFormat("Acquiring exit code of the process with id %1% is timed out. %2% seconds have passed",
                              static_cast<int>(pid), limit_s);
        Fail(0x800705B4u, 558);
      case EDeadline::interrupted:
        ob_log::WarningFormat(
            "Acquiring exit code of the process with id %1% has been interrupted by the external signal",
            static_cast<int>(pid));
        Fail(0x8007022Au, 562);
      case EDeadline::go_on: break;
    }
    const auto now = clock::now();
    if (now < t0 || now - t0 > std::chrono::seconds(30)) {
      ob_log::WarningFormat("Acquiring exit code of the process with id %1% is timed out. %2% seconds have passed",
                            static_cast<int>(pid), 30);
      Fail(0x800705B4u, 577);
    }
    std::optional<int> status;
    if (platform::remote::TakeStopEvent(pid, &status)) {
      if (!status) {
        ob_log::DebugFormat("Exit status for the process with id %1% is not available", static_cast<int>(pid));
        Fail(0x80072041u, 615);
      }
      ob_log::DebugFormat("Process with id %1% finished, exit code %2%", static_cast<int>(pid), *status);
      return *status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::wstring CWmi::GetRegValEx(const std::wstring& sub_key, const std::wstring& value_name) {
  std::wstring data;
  const DWORD r = platform::remote::GetStringValue(m_host, sub_key, value_name, &data);
  if (r != 0) Fail(0x80070000u | r, 659, "CWmi::GetRegValEx");
  return data;
}

void CWmi::CopyFromAdminShare(const std::filesystem::path& local_path, const std::wstring& folder) {
  const std::wstring name = FromUtf8(local_path.filename().native());
  const std::wstring relative = folder.empty() ? name : folder + L"\\" + name;
  const DWORD r = platform::remote::CopyFromAdminShare(m_host, relative, local_path);
  if (r != 0)
    ob::ThrowError(r, "copy of \\\\" + ToUtf8(m_host) + "\\ADMIN$\\" + ToUtf8(relative) + " failed: " +
                                            ob::SystemCategory().message(static_cast<int>(r)),
                   OB_WHERE);
}

}  // namespace cmid_local
