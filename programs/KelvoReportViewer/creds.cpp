/*
 * Moves the vCenter credentials between the credential store, the process-wide CredsHolder and the
 * dialog. Constructing a VcCredsProvider fills the holder from the store while FirstLoad is set;
 * Ask then writes the dialog's answer to both. The proxy must be set on the holder before a
 * provider is constructed, because the entry name is fixed at that moment.
 */
#include "KelvoReportViewer/creds.h"

#include <algorithm>

#include "KelvoReportViewer/log.h"
#include "cmid/cmid.h"
#include "commonlib/utf8.h"

namespace rview {

namespace {

// Text of blanks only must return early: substr would throw when given npos as its start.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

CredsHolder& CredsHolder::Instance() {
  static CredsHolder instance;
  return instance;
}

VcCredsProvider::VcCredsProvider() : m_entry("Kelvo-VC-" + CredsHolder::Instance().GetProxy()) {
  Log::Write(Severity::DBG, "Creds store: " + m_entry + ".", "VcCredsProvider::VcCredsProvider");
  CredsHolder& holder = CredsHolder::Instance();
  // Later providers leave the holder alone, so an answer already taken by Ask is not replaced by
  // the stored record.
  if (!holder.FirstLoad) return;
  rarod::creds_t creds;
  cmidLoadCreds(::FromUtf8(m_entry), &creds);
  holder.SetHost(::ToUtf8(creds.host));
  holder.SetUser(::ToUtf8(creds.user));
  holder.SetPwd(EncodePwd(::ToUtf8(std::wstring(creds.password.begin(), creds.password.end()))));
  holder.FirstLoad = false;
}

bool VcCredsProvider::Ask() {
  if (Global::IsSilent || !ShowDialog) {
    Log::Write(Severity::ERR, "The vCenter credentials are missing: no dialog in an unattended run",
               "VcCredsProvider::Ask");
    return false;
  }
  CredsHolder& holder = CredsHolder::Instance();
  const std::optional<CVcDialogResult> answer = ShowDialog(holder.GetHost(), holder.GetUser());
  if (!answer) return false;
  const std::string server = Trim(answer->server), user = Trim(answer->user);
  // The password's plain copies are wiped once they have served.
  std::string password(answer->password.begin(), answer->password.end());
  // Trimmed in place: no shorter copy is made and dropped.
  const auto last = password.find_last_not_of(" \t");
  password.erase(last == std::string::npos ? 0 : last + 1);
  // For a blank password the string is already empty here, so erasing up to npos does nothing.
  password.erase(0, password.find_first_not_of(" \t"));
  std::wstring wpassword = ::FromUtf8(password);
  // Without "save" the record still carries the server, and its empty user and password replace
  // those stored before. The holder gets the full answer either way.
  rarod::creds_t record(::FromUtf8(server), answer->save ? ::FromUtf8(user) : std::wstring(),
                        answer->save ? rarod::Password(wpassword.begin(), wpassword.end()) : rarod::Password());
  ob_str::Shred(wpassword);
  cmidSaveCreds(::FromUtf8(m_entry), record);
  holder.SetHost(server);
  holder.SetUser(user);
  holder.SetPwd(EncodePwd(password));
  ob_str::Shred(password);
  return true;
}

std::string VcCredsProvider::EncodePwd(const std::string& password) {
  const std::wstring wide = ::FromUtf8(password);
  return ::ToUtf8(std::wstring(cmidMangling(wide.c_str())));
}

}  // namespace rview
