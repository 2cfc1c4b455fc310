// Remote execution on a host of the server cluster with an explicit account:
// start a command line there, wait for its end and exit code, read a string value
// of its registry, copy a file back from its administrative share. Runs over the
// platform's remote-execution layer (platform/remote/remote.h).
//
// The host name is checked when the object is made: only a DNS name or an IPv4 or
// IPv6 address is accepted (CObError E_INVALIDARG otherwise), because it ends up
// in command lines and in file names. The object belongs to the thread that made
// it; every failure throws CObError.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "commonlib/shredder.h"

namespace cmid_local {

// A DNS name (labels of letters, digits and "-", not starting or ending with
// "-", at most 63 characters each and 253 in all) or an IP address.
bool IsValidHostName(const std::wstring& host);

class CWmi {
 public:
  CWmi(const std::wstring& host, const std::wstring& user, const ob_str::shredded_wstring& password);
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
  // Copies <ADMIN$>\<folder>\<file name of local_path> over local_path.
  void CopyFromAdminShare(const std::filesystem::path& local_path, const std::wstring& folder);
  void GetLog(const std::filesystem::path& local_path) { CopyFromAdminShare(local_path, L"Logs"); }

  const std::wstring& Host() const { return m_host; }
  const std::wstring& User() const { return m_user; }

  // The overall limit of ExecEx; tests shorten it.
  std::chrono::milliseconds m_deadline{std::chrono::seconds(300)};

 private:
  void Connect();

  std::wstring m_host;
  std::wstring m_user;
  ob_str::shredded_wstring m_password;
};

// "localhost\<name>" for a name with neither "@" nor "\"; others unchanged.
std::wstring NormalizeUserName(const std::wstring& name);

}  // namespace cmid_local
