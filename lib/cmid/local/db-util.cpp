/*
 * Runs the database utility on a remote host to switch its cluster role and copies the log it
 * wrote into a local folder. The install folder comes from the remote registry, and one generated
 * log name serves both the remote command and the local copy. The exit code alone decides success;
 * the copy's result only selects the error text.
 */
#include "cmid/local/db-util.h"

#include "cmid/local/wmi.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"

namespace cmid_local {

namespace {

std::wstring LocalTimeText(std::time_t now) {
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) throw std::runtime_error("could not convert calendar time to local time");
  // The text, such as 20240131T140509, takes 15 characters and a terminator.
  wchar_t text[32];
  std::wcsftime(text, 32, L"%Y%m%dT%H%M%S", &local);
  return text;
}

// The path in double quotes, with "&" and double quotes escaped by "&".
std::string QuotedForMessage(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '&' || c == '"') out += '&';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void CallDbUtil(const rarod::creds_t& creds, bool failover, const std::filesystem::path& local_folder, std::time_t now,
                std::shared_ptr<IRemoteTransport> transport) {
  ob_log::InfoFormat("Switch role on host %1%", ToUtf8(creds.host));
  // The host goes into a command line and into a local file name: CWmi accepts
  // only a DNS name or an IP address.
  CWmi wmi(creds.host, creds.user, creds.password, std::move(transport));
  std::wstring install_dir = wmi.GetRegValEx(L"SOFTWARE\\Orbeline\\Kelvo\\", L"InstallDir");
  // The registry value may lack its final backslash: C:\Program Files\Kelvo gains one before the
  // program name is appended.
  if (install_dir.empty() || install_dir.back() != L'\\') install_dir += L'\\';
  const std::wstring operation = failover ? L"failover" : L"switch-roles-fm";
  const std::wstring log_name = operation + L"-" + creds.host + L"-" + LocalTimeText(now) + L".log";
  // %SystemRoot% is left for the remote side to expand, as the local side does not know that
  // folder.
  const std::wstring command = L"\"" + install_dir + L"db-util.exe\" --" + operation + L" -o \"%SystemRoot%\\Logs\\" +
                               log_name + L"\"";
  const int exit_code = wmi.Exec(command);

  const std::filesystem::path local_log = local_folder / "Logs" / ToUtf8(log_name);
  std::string copy_error;
  bool copied = false;
  // A failed copy is only noted here, so it cannot hide the utility's exit code.
  try {
    wmi.GetLog(local_log);
    copied = true;
  } catch (const std::exception& e) {
    copy_error = ob::GetExceptionText(e);
  }
  if (exit_code == 0) return;
  if (copied)
    ob::ThrowError(E_FAIL,
                   "db-util failed. For details see log " + QuotedForMessage(local_log.native()),
                   ob::FormatWhere("rcalls", "47", "CallDbUtil"));
  ob::ThrowError(E_FAIL, "db-util has failed. Attemption to get the log was failed too: " + copy_error,
                 ob::FormatWhere("rcalls", "51", "CallDbUtil"));
}

}  // namespace cmid_local
