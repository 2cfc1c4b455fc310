// frmVcCreds: the vCenter server, user and password, and whether to keep them.
// OK stays disabled while a user name is given without a server.
#pragma once

#include <optional>
#include <string>

#include "KelvoReportViewer/creds.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/user/winuser.h"

namespace rview {

class frmVcCreds {
 public:
  static constexpr int kServer = 1101, kUser = 1102, kPassword = 1103, kSave = 1104;
  static constexpr int kClientWidth = 344, kClientHeight = 202;

  frmVcCreds(std::string server, std::string user);
  ~frmVcCreds();
  frmVcCreds(const frmVcCreds&) = delete;
  frmVcCreds& operator=(const frmVcCreds&) = delete;

  HWND Create(HWND owner);
  // Modal over `owner`; the results when closed with OK, none when cancelled.
  std::optional<CVcDialogResult> ShowDialog(HWND owner);
  HWND Handle() const { return m_hwnd; }
  // OK's rule: disabled while the user box has text and the server box has none.
  static bool OkEnabled(const std::string& server, const std::string& user);
  // The results as they stand (trimmed texts, the check box).
  CVcDialogResult Results() const;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void UpdateOk();
  std::string m_server, m_user;
  HWND m_hwnd = nullptr;
  CFont m_font;
  bool m_done = false;
  bool m_ok = false;
};

}  // namespace rview
