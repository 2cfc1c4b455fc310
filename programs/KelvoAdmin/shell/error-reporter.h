// How the console reports failures and asks simple questions.
//
// CErrorReporter logs an exception and, when asked, shows it: the main text a
// UI string, the details the exception's own text (UI 1275 for a connection
// reset). ShowConsoleMessage is the console's message box: caption, text,
// optional details, one or two buttons by the message-box type, an icon. The box
// itself is behind a seam (SetConsoleMessageBox): the program installs the
// console's message dialog there; without one, the window layer's message box
// shows the text with the details below it.
//
// The helpers below are the box's text rules: the word wrap at a pixel limit
// and the clipboard text of the copy command.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/ui/user/winuser.h"

namespace admin {

// The console message box: parent (null: the active window), text, caption,
// message-box type (icon bits and button set), details (empty: none), and the
// UI string ids of the two buttons (0: the defaults). Answers IDOK/IDYES from
// the first button, IDCANCEL/IDNO from the second or Escape, -1 when no box
// could be made.
struct SConsoleMessage {
  HWND parent = nullptr;
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
  std::wstring details;
  UINT firstButton = 0;
  UINT secondButton = 0;
};
using ConsoleMessageBox = std::function<int(const SConsoleMessage&)>;
// Installs the box (an empty function puts the default back); returns the old one.
ConsoleMessageBox SetConsoleMessageBox(ConsoleMessageBox box);

int ShowConsoleMessage(HWND parent, const std::wstring& text, const std::wstring& caption, UINT type,
                       const std::wstring& details, UINT firstButtonId = 0, UINT secondButtonId = 0);
int ShowConsoleMessageShort(HWND parent, const std::wstring& text, const std::wstring& caption, UINT type);
// UI string 128, the console's title; empty when the module lacks it.
std::wstring LoadAppTitle();
int ShowMessageWithAppTitle(HWND parent, const std::wstring& text, const std::wstring& details, UINT type);

class CErrorReporter {
 public:
  static CErrorReporter* Instance();

  void ShowError(HWND parent, const std::exception& error, UINT textId, bool show, UINT type);
  void ShowGenericError(HWND parent, const std::exception& error, bool show, UINT type) {
    ShowError(parent, error, 10113, show, type);
  }
  void ShowErrorText(HWND parent, const std::wstring& message, bool show, UINT type);
};

// ---- The message box's text rules ----
// Lines split at CR LF, each rebuilt greedily from its words (split at single
// spaces) while width(line) + 5 stays within `limit`; a word wider than the
// limit stands alone on its line. Lines joined with CR LF; a leading CR LF goes.
std::wstring WordWrap(const std::wstring& text, int limit, const std::function<int(const std::wstring&)>& width);
// "\r\n" and "\r" to "\n", then every "\n" to "\r\n"; each tab one space.
std::wstring NormalizeMessageText(const std::wstring& text);
// The copy command's text: separator, caption, separator, message, separator,
// and, when the details are shown, the details and a separator again; the
// separator is CR LF, 27 hyphens, CR LF.
std::wstring MessageClipboardText(const std::wstring& caption, const std::wstring& text, const std::wstring& details,
                                  bool detailsShown);

}  // namespace admin
