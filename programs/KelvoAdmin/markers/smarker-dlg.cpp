/*
 * Runs the modal dialog that edits a category or renames a level, keeping the edited values in
 * members until the caller reads them. DoModal leads to OnInitDialog, which fills the controls
 * from the members and hides what a level does not use. While the dialog is open, the message
 * handlers forward to UpdateOkButton, OnChooseColor and OnOk. A chosen colour goes into m_colour
 * at once, whereas the name and description are copied back only when OnOk accepts them, so the
 * results count only after IDOK.
 */
#include "programs/KelvoAdmin/markers/smarker-dlg.h"

#include <cwctype>

#include "controls/wizard.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/shell/commdlg.h"
#include "programs/KelvoAdmin/markers/policy-params.h"

namespace markers {
namespace {

// Custom colours of the colour chooser, kept for the console's life: one set
// for the category dialogs, one for the level dialogs.
COLORREF g_categoryColours[16] = {};
COLORREF g_levelColours[16] = {};

constexpr int kDescription = 1105, kSwatch = 1127;
constexpr int kCategoryOnly[] = {1105, 1251, 1252, 1230, 1127, 1041};

// The buffer has one place more than the reported length because GetWindowTextW also writes a
// terminator; the count it returns leaves that out, so the final resize drops it. An empty control
// gives an empty string.
std::wstring ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(item);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int read = GetWindowTextW(item, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(read > 0 ? read : 0));
  return text;
}

}  // namespace

HBITMAP CreateSolidColorBitmap(HWND window, const RECT& rect, COLORREF colour) {
  HDC dc = GetDC(window);
  HDC memory = CreateCompatibleDC(dc);
  // The bitmap is made compatible with the window's DC, not the memory DC: a new memory DC holds a
  // one-pixel monochrome bitmap, and a bitmap compatible with that would lose the colour.
  HBITMAP bitmap = CreateCompatibleBitmap(dc, rect.right - rect.left, rect.bottom - rect.top);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const COLORREF before = SetBkColor(memory, colour);
  RECT fill{0, 0, rect.right - rect.left, rect.bottom - rect.top};
  // With ETO_OPAQUE and no characters, this call just paints the rectangle in the background
  // colour set above.
  ExtTextOutW(memory, 0, 0, ETO_OPAQUE, &fill, L"", 0, nullptr);
  SetBkColor(memory, before);
  // The bitmap must be out of the memory DC before that DC is deleted and before the caller hands
  // the bitmap to a control.
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(window, dc);
  return bitmap;
}

CSmarkerDlg::CSmarkerDlg()
    : m_kind(Kind::Category), m_new(true), m_colour(0xFFFFFF), m_white(CreateSolidBrush(RGB(255, 255, 255))) {}

CSmarkerDlg::CSmarkerDlg(Kind kind, std::wstring name, std::wstring description, COLORREF colour)
    : m_kind(kind),
      m_new(false),
      m_name(std::move(name)),
      m_description(std::move(description)),
      m_colour(colour),
      m_white(CreateSolidBrush(RGB(255, 255, 255))) {}

CSmarkerDlg::~CSmarkerDlg() = default;

INT_PTR CSmarkerDlg::DoModal(HWND parent, HINSTANCE resources) {
  // Stored before the base call because OnInitDialog, which needs it for the skin, runs inside
  // that call.
  m_resources = resources;
  return CDialogImpl<CSmarkerDlg>::DoModal(parent);
}

// The returned brush paints the background, and transparent mode lets it show behind the text. The
// brush is a member because Windows goes on using the handle after the handler returns.
LRESULT CSmarkerDlg::OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_white.Get());
}

LRESULT CSmarkerDlg::OnNameChanged(WORD, WORD, HWND, BOOL&) {
  UpdateOkButton();
  return 0;
}

LRESULT CSmarkerDlg::OnColourCommand(WORD, WORD, HWND, BOOL&) {
  OnChooseColor();
  return 0;
}

LRESULT CSmarkerDlg::OnOkCommand(WORD, WORD, HWND, BOOL&) {
  OnOk();
  return 0;
}

LRESULT CSmarkerDlg::OnCancelCommand(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT CSmarkerDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  const bool category = m_kind == Kind::Category;
  ::SetWindowTextW(m_hWnd, ob_ctl::LoadUiString(category ? (m_new ? 1169 : 1170) : 1089).c_str());
  CenterWindow(::GetParent(m_hWnd));
  m_skin = ob_console::AttachIniSkin(m_hWnd, IDD, m_resources);
  // EM_LIMITTEXT restrains only what the user enters; a longer name set by the code below is not
  // cut.
  if (category) ::SendDlgItemMessageW(m_hWnd, kName, EM_LIMITTEXT, 255, 0);
  if (!m_name.empty()) ::SetDlgItemTextW(m_hWnd, kName, m_name.c_str());
  if (!m_description.empty()) ::SetDlgItemTextW(m_hWnd, kDescription, m_description.c_str());
  if (category) {
    HWND swatch = ::GetDlgItem(m_hWnd, kSwatch);
    // The template's frame stays: a white swatch (a new category's) is seen on
    // the white dialog only inside it.
    ::SetWindowLongW(swatch, GWL_STYLE, ::GetWindowLongW(swatch, GWL_STYLE) | SS_BITMAP);
    ::SetWindowLongW(swatch, GWL_EXSTYLE, ::GetWindowLongW(swatch, GWL_EXSTYLE) & ~WS_EX_CLIENTEDGE);
    ::GetClientRect(swatch, &m_swatchRect);
    // The bitmap is made slightly larger than the client area measured above: an area of 20 by 10
    // gives a bitmap of 23 by 14.
    m_swatchRect.right += 3;
    m_swatchRect.bottom += 4;
    UpdateSwatch();
  }
  for (const int id : kCategoryOnly) ::ShowWindow(::GetDlgItem(m_hWnd, id), category ? SW_SHOWNORMAL : SW_HIDE);
  // Needed even though setting the name can raise EN_CHANGE: with an empty name no text is set,
  // and OK must still start disabled.
  UpdateOkButton();
  return TRUE;
}

void CSmarkerDlg::UpdateOkButton() {
  std::wstring name = ItemText(m_hWnd, kName);
  // all_of is true for an empty range, so an empty name counts as blank just like one made of
  // spaces.
  const bool blank = std::all_of(name.begin(), name.end(), [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)); });
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), !blank);
}

void CSmarkerDlg::OnChooseColor() {
  CHOOSECOLORW choose{};
  choose.lStructSize = sizeof choose;
  choose.hwndOwner = m_hWnd;
  choose.rgbResult = m_colour;
  choose.lpCustColors = m_kind == Kind::Category ? g_categoryColours : g_levelColours;
  choose.Flags = CC_FULLOPEN | CC_RGBINIT;
  // A cancelled chooser returns FALSE, and then both m_colour and the swatch stay as they were.
  if (ChooseColorW(&choose)) {
    m_colour = choose.rgbResult;
    UpdateSwatch();
  }
}

void CSmarkerDlg::UpdateSwatch() {
  HWND swatch = ::GetDlgItem(m_hWnd, kSwatch);
  HBITMAP bitmap = CreateSolidColorBitmap(swatch, m_swatchRect, m_colour);
  ::SendMessageW(swatch, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  // The static control does not take ownership of the image, so m_swatch holds it while it is
  // shown. The control gets the new bitmap first, so it no longer refers to the old one when the
  // member changes.
  m_swatch.Attach(bitmap);
  ::InvalidateRect(swatch, nullptr, TRUE);
}

void CSmarkerDlg::OnOk() {
  const std::wstring name = ItemText(m_hWnd, kName);
  const std::wstring description = ItemText(m_hWnd, kDescription);
  if (IsNameTaken(name, m_taken)) {
    const bool category = m_kind == Kind::Category;
    ob_ctl::ShowWzdMessage(m_hWnd,
                           ob_ctl::LoadUiString(category ? 274 : 339) + L"\n\n" +
                               ob_ctl::LoadUiString(category ? 340 : 341),
                           ob_ctl::LoadAppTitle(), MB_ICONERROR);
    // Returning without EndDialog keeps the dialog open with the typed text, and the members still
    // hold their earlier values.
    return;
  }
  m_name = name;
  // A level's description control is hidden, so its text is not taken over and m_description keeps
  // what the constructor received.
  if (m_kind == Kind::Category) m_description = description;
  EndDialog(IDOK);
}

}  // namespace markers
