// The vCenter credentials of the process: loaded once from the credential
// store entry "Kelvo-VC-" + the proxy address, the password held only in the
// form the server's functions accept.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commonlib/shredder.h"

namespace rview {

class CredsHolder {
 public:
  static CredsHolder& Instance();
  const std::string& GetHost() const { return m_host; }
  const std::string& GetUser() const { return m_user; }
  const std::string& GetPwd() const { return m_pwd; }
  const std::string& GetProxy() const { return m_proxy; }
  void SetHost(const std::string& v) { m_host = v; }
  void SetUser(const std::string& v) { m_user = v; }
  void SetPwd(const std::string& v) { m_pwd = v; }
  // Empty: "127.0.0.1".
  void SetProxy(const std::string& address) { m_proxy = address.empty() ? "127.0.0.1" : address; }
  bool FirstLoad = true;
  // Back to the state at start (tests).
  void Reset() { *this = CredsHolder(); }

 private:
  CredsHolder() = default;
  std::string m_host, m_user, m_pwd, m_proxy = "127.0.0.1";
};

// What the credentials dialog answers: server, user, password, save.
struct CVcDialogResult {
  std::string server, user;
  ob_str::shredded_string password;  // UTF-8, wiped when it goes
  bool save = false;
};

class VcCredsProvider {
 public:
  // The dialog (the window program sets it); none, or an unattended run: no dialog.
  using Dialog = std::function<std::optional<CVcDialogResult>(const std::string& server, const std::string& user)>;
  static inline Dialog ShowDialog;

  VcCredsProvider();
  const std::string& EntryName() const { return m_entry; }
  // Shows the dialog; false when cancelled, or when no dialog can be shown.
  bool Ask();
  static std::string EncodePwd(const std::string& password);

 private:
  std::string m_entry;
};

}  // namespace rview
