// Message boxes: a modal dialog built in memory with the text and the buttons
// the type asks for.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/dialog/own-texts.h"
#include "platform/ui/dialog/template-writer.h"
#include "platform/ui/user/parameters.h"

using platform::ui::EOwnText;
using platform::ui::OwnText;
using platform::ui::OwnTextW;

namespace {

struct CBox {
  std::vector<int> buttons;
  LPCWSTR icon = nullptr;  // the system icon the type names, or none
};

constexpr int kIconId = 0x14;
constexpr int kTextId = 0xFFFF;

// The system icon of a box's type: error, question, warning or information.
LPCWSTR TypeIcon(UINT type) {
  switch (type & 0xF0) {
    case 0x10: return IDI_HAND;
    case 0x20: return IDI_QUESTION;
    case 0x30: return IDI_EXCLAMATION;
    case 0x40: return IDI_ASTERISK;
    default: return nullptr;
  }
}

std::u32string Wide32(const std::wstring& s) { return std::u32string(s.begin(), s.end()); }

// A box narrower than its caption grows (about its centre) until the caption
// fits beside the close box; its buttons keep to the right edge and the text
// takes the new width.
void FitCaption(HWND dialog) {
  static HFONT const font = [] {
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
    return CreateFontIndirectW(&m.lfCaptionFont);
  }();
  const int n = GetWindowTextLengthW(dialog);
  if (n <= 0) return;
  std::wstring caption(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(dialog, caption.data(), n + 1);
  caption.resize(static_cast<std::size_t>(n));
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE text{};
  GetTextExtentPoint32W(dc, caption.c_str(), n, &text);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  RECT window{}, client{};
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  const int frame = (window.right - window.left) - (client.right - client.left);
  // The caption's text starts 4 pixels in; the close box is a caption high; a
  // few pixels keep the last letter off it.
  const int need = frame + 4 + text.cx + GetSystemMetrics(SM_CYCAPTION) + 8;
  const int grow = need - (window.right - window.left);
  if (grow <= 0) return;
  SetWindowPos(dialog, nullptr, window.left - grow / 2, window.top, need, window.bottom - window.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    if (GetDlgCtrlID(c) == kTextId)
      SetWindowPos(c, nullptr, 0, 0, r.right - r.left + grow, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    else if (GetDlgCtrlID(c) != kIconId)
      SetWindowPos(c, nullptr, r.left + grow, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

INT_PTR CALLBACK BoxProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lp);
    const auto* box = reinterpret_cast<const CBox*>(lp);
    if (box->icon)
      SendDlgItemMessageW(dialog, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, box->icon)), 0);
    FitCaption(dialog);
    return TRUE;
  }
  if (msg == WM_COMMAND && HIWORD(static_cast<DWORD>(wp)) == BN_CLICKED) {
    const auto* box = reinterpret_cast<const CBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
    const int id = LOWORD(static_cast<DWORD>(wp));
    const auto has = [&](int b) { return std::find(box->buttons.begin(), box->buttons.end(), b) != box->buttons.end(); };
    if (id == IDCANCEL && !has(IDCANCEL)) {
      // Escape closes a box with Cancel, or one whose only button is OK.
      if (box->buttons.size() == 1 && box->buttons[0] == IDOK) EndDialog(dialog, IDOK);
      return TRUE;
    }
    if (has(id)) EndDialog(dialog, id);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  CBox box;
  switch (type & 0xF) {
    case MB_OKCANCEL: box.buttons = {IDOK, IDCANCEL}; break;
    case MB_YESNOCANCEL: box.buttons = {IDYES, IDNO, IDCANCEL}; break;
    case MB_YESNO: box.buttons = {IDYES, IDNO}; break;
    default: box.buttons = {IDOK}; break;
  }
  const std::size_t def = std::min<std::size_t>((type >> 8) & 0xF, box.buttons.size() - 1);
  const std::wstring body = text ? text : L"";
  int lines = 1;
  for (wchar_t c : body) lines += c == L'\n';
  box.icon = TypeIcon(type);
  // An icon takes the left of the box, 21 by 20 units (32 pixels), the text beside it.
  const short textLeft = box.icon ? 40 : 10;
  short textHeight = static_cast<short>(std::min(8 * (lines + body.size() / 48), std::size_t{200}));
  if (box.icon && textHeight < 20) textHeight = 20;
  const short width = static_cast<short>(box.icon ? 240 : 210);
  const short height = static_cast<short>(textHeight + 42);
  platform::ui::CDialogTemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 0,
                                        width, height, Wide32(caption ? caption : L"Error"), 8, U"MS Shell Dlg");
  if (box.icon) t.Add(U"Static", U"", kIconId, WS_VISIBLE | SS_ICON, 10, 10, 21, 20);
  t.Add(U"Static", Wide32(body), kTextId, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, textLeft, 10,
        static_cast<short>(width - textLeft - 10), textHeight);
  // The buttons speak the process's UI language, as the system's own do.
  const auto label = [](int id) -> std::u32string {
    switch (id) {
      case IDOK: return OwnText(EOwnText::kBoxOk);
      case IDCANCEL: return OwnText(EOwnText::kBoxCancel);
      case IDYES: return OwnText(EOwnText::kBoxYes);
      case IDNO: return OwnText(EOwnText::kBoxNo);
      default: return U"";
    }
  };
  const short bw = 50, gap = 6;
  short x = static_cast<short>(width - 10 - static_cast<short>(box.buttons.size()) * (bw + gap) + gap);
  for (std::size_t i = 0; i < box.buttons.size(); ++i) {
    const DWORD style = WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    t.Add(U"Button", label(box.buttons[i]), static_cast<std::uint32_t>(box.buttons[i]), style, x,
          static_cast<short>(height - 22), bw, 14);
    x = static_cast<short>(x + bw + gap);
  }
  const INT_PTR r = DialogBoxIndirectParamW(nullptr, t.Bytes().data(), owner, &BoxProc, reinterpret_cast<LPARAM>(&box));
  return static_cast<int>(r);
}
