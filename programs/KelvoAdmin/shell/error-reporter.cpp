/*
 * Logs errors and shows console messages through one replaceable box function. The reporter's
 * methods log first and then, if asked, pass the text on with the program's title; everything
 * shown ends in ShowConsoleMessage, which calls the installed box or the default dialog. The text
 * helpers at the end are pure functions that the dialog uses to normalise, wrap and copy its
 * texts.
 */
#include "error-reporter.h"

#include "console-message-dlg.h"

#include <mutex>
#include <sstream>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "platform/ui/dialog/dialogs.h"
#include "shell-util.h"
#include "commonlib/log/logger.h"
#include "commonlib/singleton.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"

namespace admin {

namespace {

// Guards g_box, which may be replaced on one thread while another shows a message. An empty g_box
// means the default box.
std::mutex g_boxLock;
ConsoleMessageBox g_box;

// The console's own message dialog; the window layer's message box (details
// below the text) where the dialog cannot be made.
int DefaultBox(const SConsoleMessage& m) {
  const int result = RunConsoleMessageDialog(m);
  if (result != -1) return result;
  std::wstring body = m.text;
  if (!m.details.empty()) body += L"\r\n\r\n" + m.details;
  const UINT buttons = m.type & 0x0F;
  // The same three button sets as in the dialog. Custom button labels are not carried over here.
  const UINT set = buttons == MB_OKCANCEL || buttons == MB_YESNO ? buttons : MB_OK;
  return MessageBoxW(m.parent != nullptr ? m.parent : GetActiveWindow(), body.c_str(), m.caption.c_str(),
                     (m.type & 0xF0) | set);
}

}  // namespace

// Hands back the previous box so that the caller can restore it later.
ConsoleMessageBox SetConsoleMessageBox(ConsoleMessageBox box) {
  std::lock_guard<std::mutex> guard(g_boxLock);
  ConsoleMessageBox old = std::move(g_box);
  g_box = std::move(box);
  return old;
}

int ShowConsoleMessage(HWND parent, const std::wstring& text, const std::wstring& caption, UINT type,
                       const std::wstring& details, UINT firstButtonId, UINT secondButtonId) {
  ConsoleMessageBox box;
  {
    std::lock_guard<std::mutex> guard(g_boxLock);
    // Copied under the lock but called outside it: a box can stay open for long, and a second
    // message shown meanwhile would block on this mutex.
    box = g_box;
  }
  const SConsoleMessage message{parent, text, caption, type, details, firstButtonId, secondButtonId};
  return box ? box(message) : DefaultBox(message);
}

int ShowConsoleMessageShort(HWND parent, const std::wstring& text, const std::wstring& caption, UINT type) {
  return ShowConsoleMessage(parent, text, caption, type, std::wstring());
}

std::wstring LoadAppTitle() {
  const std::wstring title = ob_res::LoadString(128);
  return title.rfind(L"<string resource", 0) == 0 ? std::wstring() : title;
}

int ShowMessageWithAppTitle(HWND parent, const std::wstring& text, const std::wstring& details, UINT type) {
  return ShowConsoleMessage(parent, text, LoadAppTitle(), type, details);
}

CErrorReporter* CErrorReporter::Instance() { return &ob::TSingleton<CErrorReporter, ob::AfterExit::kThrow>::Instance(); }

void CErrorReporter::ShowError(HWND parent, const std::exception& error, UINT textId, bool show, UINT type) {
  // Logged before the test, so callers that pass show as false still leave a trace.
  ob_log::LogError(error);
  if (!show) return;
  // Code 10054 is shown with the text of string 1275 in place of the exception's own; the log has
  // already received the original error.
  const std::wstring details = ob::GetExceptionCode(error) == 10054 ? ob_res::LoadString(1275)
                                                                     : ::FromUtf8(ob::GetExceptionText(error));
  ShowMessageWithAppTitle(parent, ob_res::LoadString(textId), details, type);
}

void CErrorReporter::ShowErrorText(HWND parent, const std::wstring& message, bool show, UINT type) {
  ob_log::Error(::ToUtf8(message));
  if (show) ShowMessageWithAppTitle(parent, ob_res::LoadString(10113), message, type);
}

// Works in two passes: all breaks first become LF, then each LF becomes CR LF. "a\r\n\rb" turns
// into "a\n\nb" and then "a\r\n\r\nb". Text already in this form comes out unchanged; tabs become
// single spaces.
std::wstring NormalizeMessageText(const std::wstring& text) {
  std::wstring unix;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r') {
      unix += L'\n';
      // Skips the LF of a pair, which would otherwise count as a second break.
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else {
      unix += text[i] == L'\t' ? L' ' : text[i];
    }
  }
  std::wstring out;
  for (wchar_t c : unix) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

// Fills each line greedily and keeps the existing breaks. At 10 pixels a character and a limit of
// 45, "aaa bb c" breaks after "aaa" (60 + 5 is too wide), while "bb c" just fits with 40 + 5.
std::wstring WordWrap(const std::wstring& text, int limit, const std::function<int(const std::wstring&)>& width) {
  std::wstring out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L"\r\n", start);
    const std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    std::wstring built;
    std::size_t at = 0;
    for (;;) {
      const std::size_t space = line.find(L' ', at);
      const std::wstring word = line.substr(at, space == std::wstring::npos ? std::wstring::npos : space - at);
      // The first word is taken without measuring, so a word wider than the limit stays whole on
      // its own line.
      if (built.empty()) {
        built = word;
      } else if (width(built + L" " + word) + 5 <= limit) {
        built += L" " + word;
      } else {
        out += L"\r\n" + built;
        built = word;
      }
      if (space == std::wstring::npos) break;
      at = space + 1;
    }
    out += L"\r\n" + built;
    if (end == std::wstring::npos) break;
    start = end + 2;
  }
  // Each line was written with a break before it, so the first break is surplus. Just one is
  // removed, which preserves an empty first line.
  if (out.rfind(L"\r\n", 0) == 0) out.erase(0, 2);
  return out;
}

std::wstring MessageClipboardText(const std::wstring& caption, const std::wstring& text, const std::wstring& details,
                                  bool detailsShown) {
  const std::wstring separator = L"\r\n" + std::wstring(27, L'-') + L"\r\n";
  std::wstring out = separator + caption + separator + text + separator;
  // Hidden details are left out, so the copy matches what the box shows.
  if (detailsShown && !details.empty()) out += details + separator;
  return out;
}

}  // namespace admin
