// Remote execution on a host of the server cluster with an explicit account:
// start a command line there, wait for its end and exit code, read a string value
// of its registry, copy a file back from its system folder. Runs over a remote
// transport (cmid/local/remote-session.h): SSH by default.
//
// The host name is checked when the object is made: only a DNS name or an IPv4 or
// IPv6 address is accepted (CObError E_INVALIDARG otherwise), because it ends up
// in file names. The object belongs to the thread that made it; every failure
// throws CObError.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/system/error_category.hpp>

#include "cmid/local/remote-session.h"
#include "commonlib/shredder.h"

namespace cmid_local {

// A DNS name (labels of letters, digits and "-", not starting or ending with
// "-", at most 63 characters each and 253 in all) or an IP address.
bool IsValidHostName(const std::wstring& host);

// "localhost\<name>" for a name with neither "@" nor "\"; others unchanged.
std::wstring NormalizeUserName(const std::wstring& name);
// user@domain or domain\user (the first "@" wins over a backslash); a name with
// neither is all user, with no domain.
void SplitUserName(const std::wstring& name, std::wstring* user, std::wstring* domain);

// The category "wmi_error_category": the system's text of a code, else the
// text of a management-provider code, else "Unknown error code <signed>".
const boost::system::error_category& WmiCategory();

// Runs operation up to `attempts` times. Before each attempt stop() true ends
// it without error; from the second attempt on recovery() runs first. A failure
// (std::exception) of the last attempt is thrown on, the others are logged at
// WARNING. A failure of recovery() is not caught.
void RetryOperation(const std::function<void()>& operation, const std::function<void()>& recovery,
                    const std::function<bool()>& stop, int attempts);

class CWmi {
 public:
  CWmi(const std::wstring& host, const std::wstring& user, const ob_str::shredded_wstring& password,
       std::shared_ptr<IRemoteTransport> transport = DefaultTransport(), IRemoteClock& clock = RealClock());
  ~CWmi();
  CWmi(const CWmi&) = delete;
  CWmi& operator=(const CWmi&) = delete;

  // Runs cmd.exe /c "<command> || exit 1" and returns the exit code.
  int Exec(const std::wstring& command);
  // Starts the command line, waits (300 s in all, 30 s for the exit code once the
  // process has gone) and returns the exit code; interrupted() true stops the wait.
  int ExecEx(const std::wstring& command_line, const std::function<bool()>& interrupted);
  // A string value under HKEY_LOCAL_MACHINE of the host.
  std::wstring GetRegValEx(const std::wstring& sub_key, const std::wstring& value_name);
  // Copies <system folder>\<folder>\<file name of local_path> over local_path.
  void CopyFromAdminShare(const std::filesystem::path& local_path, const std::wstring& folder);
  void GetLog(const std::filesystem::path& local_path) { CopyFromAdminShare(local_path, L"Logs"); }
  // Replaces the connection by a new one.
  void reconnect_to_namespace(const std::wstring& name_space);

  const std::wstring& Host() const { return m_host; }
  const std::wstring& User() const { return m_user; }
  const SIdentity& Identity() const { return m_identity; }

  // The overall limit of ExecEx.
  std::chrono::milliseconds m_deadline{std::chrono::seconds(300)};

 private:
  void Subscribe();
  void ReconnectAndResubscribe();
  [[noreturn]] void FailWmi(HRESULT result, int line, const char* function);

  std::wstring m_host;
  std::wstring m_user;
  ob_str::shredded_wstring m_password;
  SIdentity m_identity;
  std::shared_ptr<IRemoteTransport> m_transport;
  IRemoteClock& m_clock;
  std::unique_ptr<IRemoteSession> m_session;
  bool m_subscribed = false;
};

}  // namespace cmid_local
