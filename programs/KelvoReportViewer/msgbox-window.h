// frmMessageBox: an error or warning with its details (the exception's message
// and stack) folded away under a "Details >>" button. The window opens 196 high
// with the details hidden and grows to 349 when they are shown. Every box
// writes its text to the log; an unattended run shows nothing and never waits.
#pragma once

#include <string>

#include "KelvoReportViewer/report-list.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/user/winuser.h"

namespace rview {

enum class MsgIcon { ERR = 0, WARNING = 1 };

class frmMessageBox {
 public:
  static constexpr int kClientWidth = 357;
  static constexpr int kDetailsButton = 1001;
  static constexpr int kDetailsBox = 1002;
  static constexpr int kMessage = 1003;

  frmMessageBox(const std::string& caption, const std::string& text, const std::string& exMessage,
                const std::string& exStack, MsgIcon icon);
  ~frmMessageBox();
  frmMessageBox(const frmMessageBox&) = delete;
  frmMessageBox& operator=(const frmMessageBox&) = delete;

  // Creates the window over `owner` (centred on it) as it opens: details hidden.
  // Nothing in an unattended run (returns null).
  HWND Create(HWND owner);
  // Create, then wait until OK, Enter, Escape or the close box ends it.
  void ShowDialog(HWND owner);
  HWND Handle() const { return m_hwnd; }
  // The details toggle (the details button's action).
  void Resize();
  const CMessageBoxDetails& Details() const { return m_details; }
  const std::string& DetailsText() const { return m_detailsText; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  std::string m_caption, m_text, m_detailsText;
  MsgIcon m_icon;
  CMessageBoxDetails m_details;
  HWND m_hwnd = nullptr;
  CFont m_font;
  bool m_done = false;
};

}  // namespace rview
