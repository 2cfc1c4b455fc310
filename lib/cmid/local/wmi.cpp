/*
 * Runs a command on another host and brings back its exit code, with each remote step going
 * through m_session. ExecEx() is the main path: it subscribes to stop events, creates the process,
 * polls until the process is gone, then reads events until the one with its pid arrives. The
 * subscription comes before the creation, so it is already in place when a short command ends.
 * Polling and event reading run under RetryOperation(), whose recovery replaces m_session and
 * subscribes again, so no step may keep a pointer to the session across retries.
 */
#include "cmid/local/wmi.h"

#include <arpa/inet.h>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"

namespace cmid_local {

namespace {

constexpr wchar_t kNamespace[] = L"\\root\\cimv2";

// Builds the place shown in an error, such as " [wmi:226 (CWmi::reconnect_to_namespace)]". The
// callers pass fixed numbers, not __LINE__, and tests match some of them ("wmi:518"), so they must
// stay as they are when code moves.
std::string WmiWhere(int line, const char* function) {
  return ob::FormatWhere("wmi", std::to_string(line).c_str(), function);
}

[[noreturn]] void Fail(std::uint32_t code, int line, const char* function = "CWmi::ExecEx") {
  ob::ThrowCode(code, WmiWhere(line, function));
}

// Stricter than the usual sign test: a positive code such as 0x00040004 counts as a failure here.
bool Succeeded(HRESULT result) { return result == 0 || result == 1; }

// Texts of the management provider's own codes that the system has none for.
const char* ProviderText(std::uint32_t code) {
  switch (code) {
    case 0x80041064u: return "User credentials cannot be used for local connections";
    case 0x00040004u: return "Timed out";
    default: return nullptr;
  }
}

class CWmiCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "wmi_error_category"; }
  std::string message(int code) const override {
    std::string text = platform::SystemMessage(static_cast<DWORD>(code));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    // Tested after the line ends are cut, so a system text made of nothing else falls through to
    // the provider's texts.
    if (!text.empty()) return text;
    if (const char* own = ProviderText(static_cast<std::uint32_t>(code))) return own;
    return "Unknown error code " + std::to_string(code);
  }
};

}  // namespace

// One shared instance, because error categories without an id are compared by address.
const boost::system::error_category& WmiCategory() {
  static const CWmiCategory category;
  return category;
}

bool IsValidHostName(const std::wstring& host) {
  if (host.empty() || host.size() > 253) return false;
  std::string narrow;
  for (wchar_t c : host) {
    // Leaves printable ASCII without the space, so the cast to char below loses nothing.
    if (c > 0x7E || c < 0x21) return false;
    narrow += static_cast<char>(c);
  }
  unsigned char buffer[16];
  // Addresses are tried before the label rules, since the colons of an IPv6 address would fail
  // them. The 16 bytes are the size of an IPv6 address, the larger of the two.
  if (inet_pton(AF_INET, narrow.c_str(), buffer) == 1 || inet_pton(AF_INET6, narrow.c_str(), buffer) == 1) return true;
  // Walks the labels between dots. "srv." is refused: after "srv" the search starts at the end of
  // the string and yields an empty last label.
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

void SplitUserName(const std::wstring& name, std::wstring* user, std::wstring* domain) {
  if (const auto at = name.find(L'@'); at != std::wstring::npos) {
    *user = name.substr(0, at);
    *domain = name.substr(at + 1);
  } else if (const auto slash = name.find(L'\\'); slash != std::wstring::npos) {
    *domain = name.substr(0, slash);
    *user = name.substr(slash + 1);
  } else {
    *user = name;
    // Clears what the caller's string may still hold. CWmi itself does not get here, as its
    // normalised name contains "@" or a backslash.
    domain->clear();
  }
}

void RetryOperation(const std::function<void()>& operation, const std::function<void()>& recovery,
                    const std::function<bool()>& stop, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Returning here looks like success to the caller, so the operation must leave a mark when it
    // has run; ExecEx() uses flags that start false.
    if (stop()) return;
    // Stands outside the try block, so a failed recovery ends the retries at once, whatever number
    // is left.
    if (attempt > 0) recovery();
    try {
      operation();
      return;
    } catch (const std::exception& e) {
      if (attempt + 1 == attempts) throw;
      ob_log::WarningFormat("Attempt to perform operation failed. %1%. Attempts remaining: %2%",
                            std::string(ob::GetExceptionText(e)), attempts - attempt - 1);
    }
  }
}

CWmi::CWmi(const std::wstring& host, const std::wstring& user, const ob_str::shredded_wstring& password,
           std::shared_ptr<IRemoteTransport> transport, IRemoteClock& clock)
    : m_host(host), m_user(NormalizeUserName(user)), m_password(password), m_transport(std::move(transport)),
      m_clock(clock) {
  if (!IsValidHostName(host))
    ob::ThrowError(E_INVALIDARG, "The host name is neither a DNS name nor an IP address.",
                   WmiWhere(0, "CWmi::CWmi"));
  // The split works on the normalised name, so a plain "admin" gets the domain "localhost".
  SplitUserName(m_user, &m_identity.user, &m_identity.domain);
  m_identity.password = m_password;
  reconnect_to_namespace(kNamespace);
}

// The session goes before the credentials, because Connect() was given a pointer to m_identity.
CWmi::~CWmi() {
  m_session.reset();
  ob_str::Shred(m_password);
  ob_str::Shred(m_identity.password);
  ob_str::Shred(m_identity.user);
  ob_str::Shred(m_identity.domain);
}

// The session's own detail text wins over the general text of the code. m_session may be null
// here, hence the test.
void CWmi::FailWmi(HRESULT result, int line, const char* function) {
  const std::string detail = m_session ? m_session->Detail() : std::string();
  if (!detail.empty()) ob::ThrowError(result, detail, WmiWhere(line, function));
  ob::ThrowCode(result, WmiWhere(line, function), WmiCategory());
}

void CWmi::reconnect_to_namespace(const std::wstring& name_space) {
  OB_SCOPE_TRACE("");
  (void)name_space;  // one namespace: the transport's process and registry provider
  // The old session is dropped before connecting, and its subscription counts as gone with it. If
  // this method throws, m_session is null, so it must succeed before another call uses the object.
  m_session.reset();
  m_subscribed = false;
  std::string detail;
  HRESULT result = m_transport->Connect(m_host, &m_identity, &m_session, &detail);
  if (result == kWbemLocalCredentials) {
    // The local computer refuses an explicit account: connect as the caller.
    detail.clear();
    result = m_transport->Connect(m_host, nullptr, &m_session, &detail);
  }
  if (!Succeeded(result) || !m_session) {
    m_session.reset();
    if (!detail.empty()) ob::ThrowError(result, detail, WmiWhere(226, "CWmi::reconnect_to_namespace"));
    ob::ThrowCode(result, WmiWhere(226, "CWmi::reconnect_to_namespace"), WmiCategory());
  }
}

void CWmi::Subscribe() {
  const HRESULT result = m_session->SubscribeStopEvents();
  if (!Succeeded(result)) FailWmi(result, 419, "CWmi::ExecEx");
  // Set after success only, so that ReconnectAndResubscribe() releases nothing that was not
  // subscribed.
  m_subscribed = true;
}

// The order matters: release while the old session still exists, drop it, pause a second, connect,
// subscribe. Without the last step the new session would deliver no stop event for the process
// being waited for.
void CWmi::ReconnectAndResubscribe() {
  if (m_session && m_subscribed) m_session->ReleaseStopEvents();
  m_subscribed = false;
  m_session.reset();
  m_clock.Sleep(std::chrono::seconds(1));
  reconnect_to_namespace(kNamespace);
  Subscribe();
}

int CWmi::Exec(const std::wstring& command) {
  // With "|| exit 1" a failing command gives 1 instead of its own code.
  return ExecEx(L"cmd.exe /c \"" + command + L" || exit 1\"", [] { return false; });
}

int CWmi::ExecEx(const std::wstring& command_line, const std::function<bool()>& interrupted) {
  OB_SCOPE_TRACE("");
  const auto start = m_clock.Now();
  const int limit_s = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(m_deadline).count());
  enum class EDeadline { go_on, timed_out, interrupted };
  auto test = [&] {
    const auto now = m_clock.Now();
    // A clock that runs backwards counts as timed out, and exactly m_deadline still goes on. The
    // limit is tested before the interruption, so it wins when both hold.
    if (now < start || now - start > m_deadline) return EDeadline::timed_out;
    if (interrupted && interrupted()) return EDeadline::interrupted;
    return EDeadline::go_on;
  };
  auto stop = [&] { return test() != EDeadline::go_on; };
  auto recover = [this] { ReconnectAndResubscribe(); };

  Subscribe();
  ob_log::DebugFormat("cmd: [%1%]", ToUtf8(command_line));
  std::uint32_t created = 0;
  DWORD pid = 0;
  const HRESULT result = m_session->CreateProcess(command_line, &created, &pid);
  if (!Succeeded(result)) FailWmi(result, 459, "CWmi::ExecEx");
  ob_log::DebugFormat("create process result: %1%", static_cast<int>(created));
  // The call can succeed while the creation fails; this second result is mapped to an error code,
  // for example 2 to 0x80070005. Fail() does not return, so the cases need no break.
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

  for (;;) {
    bool exists = false;  // stays false when the stop test ends the retries first
    int attempt = 0;
    RetryOperation(
        [&] {
          // The time-out grows with the attempts of one pass: 5000, 6666, 8332 and so on up to
          // 5000 + 9 * 1666 = 19994 ms. The counter is declared in the loop body, so the next pass
          // starts at 5000 again.
          const auto timeout = std::chrono::milliseconds(5000 + 1666 * attempt++);
          bool found = false;
          const HRESULT r = m_session->ProcessExists(pid, timeout, &found);
          if (r == kWbemTimedOut) Fail(0x800705B4u, 518);
          if (!Succeeded(r)) FailWmi(r, 519, "CWmi::ExecEx");
          exists = found;
        },
        recover, stop, 10);
    // Reached when the process is gone, but also when the stop test ended the retries. In the
    // second case the process may still run; the loop below tests the limits first and reports the
    // time-out or interruption.
    if (!exists) break;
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
    m_clock.Sleep(std::chrono::seconds(1));
  }

  ob_log::InfoFormat("Acquiring exit code of the process with id %1%", static_cast<int>(pid));
  // Starts a second limit of 30 s for the exit code, which applies along with the overall one.
  const auto t0 = m_clock.Now();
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
    const auto now = m_clock.Now();
    if (now < t0 || now - t0 > std::chrono::seconds(30)) {
      ob_log::WarningFormat("Acquiring exit code of the process with id %1% is timed out. %2% seconds have passed",
                            static_cast<int>(pid), 30);
      Fail(0x800705B4u, 577);
    }
    bool found = false;
    std::optional<int> status;
    RetryOperation(
        [&] {
          SStopEvent event;
          const HRESULT r = m_session->NextStopEvent(std::chrono::milliseconds(1000), &event);
          if (!Succeeded(r)) FailWmi(r, 588, "CWmi::ExecEx");
          // Another process's event is no failure: the operation returns normally, found stays
          // false and the outer loop reads on without reconnecting.
          if (event.pid == pid) {
            found = true;
            status = event.exit_status;
          }
        },
        recover, stop, 10);
    if (!found) continue;
    // Checked outside RetryOperation(), so an event without a status fails at once instead of
    // being read again.
    if (!status) {
      ob_log::DebugFormat("Exit status for the process with id %1% is not available", static_cast<int>(pid));
      Fail(0x80072041u, 615);
    }
    ob_log::DebugFormat("Process with id %1% finished, exit code %2%", static_cast<int>(pid), *status);
    return *status;
  }
}

std::wstring CWmi::GetRegValEx(const std::wstring& sub_key, const std::wstring& value_name) {
  std::uint32_t r = 0;
  std::wstring data;
  const HRESULT result = m_session->GetStringValue(sub_key, value_name, &r, &data);
  if (!Succeeded(result)) FailWmi(result, 654, "CWmi::GetRegValEx");
  // The call worked but the registry read did not: r is a Win32 code, so 2 becomes 0x80070002.
  if (r != 0) Fail(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(r)), 659, "CWmi::GetRegValEx");
  return data;
}

void CWmi::CopyFromAdminShare(const std::filesystem::path& local_path, const std::wstring& folder) {
  const std::wstring name = FromUtf8(local_path.filename().native());
  // Only the file name of local_path is used: folder "Logs" with /tmp/a.log reads "Logs\a.log"
  // below the share.
  const std::wstring relative = folder.empty() ? name : folder + L"\\" + name;
  const DWORD r = m_session->CopyFile(relative, local_path);
  if (r != 0) {
    const std::string detail = m_session->Detail();
    // r is thrown as the plain system code, not turned into an HRESULT as in GetRegValEx().
    ob::ThrowError(r, "copy of \\\\" + ToUtf8(m_host) + "\\ADMIN$\\" + ToUtf8(relative) + " failed: " +
                          (detail.empty() ? ob::SystemCategory().message(static_cast<int>(r)) : detail),
                   OB_WHERE);
  }
}

}  // namespace cmid_local
