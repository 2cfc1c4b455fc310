// frmSplash: the start-up splash (centred on the screen) and the wait splash
// (centred over the main window). Neither is shown in an unattended run.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/user/winuser.h"

namespace rview {

class frmSplash {
 public:
  static constexpr int kWidth = 518, kHeight = 50;
  static constexpr int kMessage = 1201;

  // Throws std::invalid_argument when the Language setting names no culture.
  frmSplash();
  ~frmSplash();
  frmSplash(const frmSplash&) = delete;
  frmSplash& operator=(const frmSplash&) = delete;

  void Run();             // the start-up splash
  void Run(HWND parent);  // the wait splash over the main window
  std::function<void()> GetCloseNotifier();
  std::string GetErrMsg() const;
  std::string GetErrMsgStartFromClient() const;
  std::string GetErrMsgUserNotAuthentificated() const;
  HWND Handle() const { return m_hwnd; }

  // The wait splash's top-left corner: its centre on the point half the
  // parent's outer size right of and below the parent's client origin.
  static POINT WaitPosition(POINT clientOrigin, SIZE parentOuter);

 private:
  void Show(HWND parent, const std::string& text, int textX, POINT at);
  std::string m_culture;
  HWND m_hwnd = nullptr;
  CFont m_font;
};

}  // namespace rview
