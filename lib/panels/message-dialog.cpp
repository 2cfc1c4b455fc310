/*
 * Shows a modal message with an icon and a panel of choices, growing the dialog to fit both. The
 * constructors only store: the choices go to m_provider, while caption, text and icon bits stay in
 * members, because nothing can be measured before the controls exist. OnInitDialog then settles
 * font, icon, message and choice panel in that order, each step changing sizes that the next one
 * reads. GetMaxControlSize bounds the growth, using the screen and m_dialogHeight. The
 * DoMessageDialog functions run such a dialog from the stack.
 */
#include "panels/message-dialog.h"

#include <algorithm>

#include "controls/path-utils.h"
#include "controls/text-utils.h"
#include "controls/window-utils.h"
#include "panels/skin-dialog.h"
#include "platform/ui/user/metrics.h"

namespace ob_panels {

namespace {

// For a child window this is in its parent's client coordinates, so it can go to Create or
// MoveWindow unmapped. A null window or a failed query gives an empty rectangle.
RECT NormalRect(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (window == nullptr || !::GetWindowPlacement(window, &placement)) return RECT{};
  return placement.rcNormalPosition;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

// The mask keeps only the icon bits: 0x31 becomes 0x30. An empty set name is not passed on, so the
// provider keeps the one it has.
CSkinMessageDlg::CSkinMessageDlg(const std::wstring& caption, const std::wstring& text, UINT flags,
                                 const std::wstring& first, const std::wstring& second, const std::wstring& setName)
    : m_caption(caption), m_text(text), m_iconFlags(flags & 0xF0) {
  m_provider.SetEntries(first, second);
  if (!setName.empty()) m_provider.SetSetName(setName);
}

CSkinMessageDlg::CSkinMessageDlg(const std::wstring& caption, const std::wstring& text, UINT flags,
                                 const std::vector<std::wstring>& choices, const std::wstring& setName)
    : m_caption(caption), m_text(text), m_iconFlags(flags & 0xF0) {
  m_provider.SetEntries(choices);
  if (!setName.empty()) m_provider.SetSetName(setName);
}

CSkinMessageDlg::CSkinMessageDlg(const std::wstring& caption, const std::wstring& text, UINT flags,
                                 const std::vector<PanelTemplateEntry>& records)
    : m_caption(caption), m_text(text), m_iconFlags(flags & 0xF0) {
  m_provider.SetEntries(records);
}

CSkinMessageDlg::~CSkinMessageDlg() = default;

int CSkinMessageDlg::DoModal(HWND parent, LPARAM init) {
  return static_cast<int>(CSkinDialog<CSkinMessageDlg>::DoModal(parent, init));
}

int CSkinMessageDlg::WindowHeight() const {
  RECT r{};
  ::GetWindowRect(m_hWnd, &r);
  return Height(r);
}

// The font and icon steps precede FitText because they change text widths and the room for text;
// line ends are unified first because measuring splits at CR LF. GetMaxControlSize uses the height
// stored before FitText in both sizing steps. Returning FALSE keeps the dialog manager from moving
// the focus off the choice panel.
LRESULT CSkinMessageDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  ::SetWindowTextW(m_hWnd, m_caption.c_str());
  if (HWND close = Item(kMessageDialogCloseId)) m_close.Attach(close);
  ApplyMessageFont();
  SetupIcon();
  m_dialogHeight = WindowHeight();
  m_text = ob_ctl::TabsToSpaces(ob_ctl::ToCrLf(m_text));
  FitText();
  LayoutChoicePanel();
  m_dialogHeight = WindowHeight();
  m_providerInterface->SetNotifyWindow(m_hWnd);
  CenterWindow();
  if (m_panel.m_hWnd != nullptr) {
    // Z-order is also tab order: the close button goes behind the panel, then the panel goes to
    // the top, so tabbing begins with the choices.
    if (HWND close = Item(kMessageDialogCloseId))
      ::SetWindowPos(close, m_panel.m_hWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetWindowPos(m_panel.m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    ::SetFocus(m_panel.m_hWnd);
  }
  return FALSE;
}

void CSkinMessageDlg::ApplyMessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return;
  m_font.Attach(::CreateFontIndirectW(&metrics.lfMessageFont));
  if (!m_font.IsNull()) ob_ctl::SetFontToChildren(m_hWnd, m_font);
}

void CSkinMessageDlg::SetupIcon() {
  LPCWSTR icon = nullptr;
  switch (m_iconFlags) {
    case 0x10: icon = IDI_HAND; break;
    case 0x20: icon = IDI_QUESTION; break;
    case 0x30: icon = IDI_EXCLAMATION; break;
    case 0x40: icon = IDI_ASTERISK; break;
    default: break;
  }
  HWND iconControl = Item(kMessageDialogIconId);
  if (icon != nullptr) {
    ::SendMessageW(iconControl, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconW(nullptr, icon)), 0);
    return;
  }
  if (iconControl == nullptr) return;
  // With no icon, the text widens by the icon's width and moves left by as much, so its right edge
  // stays: with w = 32, left 50 and width 200 become 18 and 232.
  const int w = Width(NormalRect(iconControl));
  ob_ctl::ShiftWindowPlacement(Item(kMessageDialogTextId), w, -w, false);
  ::SetWindowLongPtrW(iconControl, GWL_STYLE, ::GetWindowLongPtrW(iconControl, GWL_STYLE) & ~WS_VISIBLE);
}

// The size a control may reach if the dialog grows along with it: the dialog's limit, plus the
// control's size, less the dialog's. For a usable width of 1916 the limit is 1245, so a control
// 300 wide in a client area of 400 may reach 1145. m_dialogHeight has to be set before the call.
SIZE CSkinMessageDlg::GetMaxControlSize(HWND control) const {
  const int maxWidth =
      (::GetSystemMetrics(SM_CXFULLSCREEN) - 2 * ::GetSystemMetrics(SM_CXEDGE)) * 65 / 100;
  const int maxHeight = (::GetSystemMetrics(SM_CYFULLSCREEN) - 2 * ::GetSystemMetrics(SM_CYEDGE)) / 2;
  RECT window{};
  RECT client{};
  ::GetWindowRect(control, &window);
  ::GetClientRect(m_hWnd, &client);
  return SIZE{maxWidth + Width(window) - Width(client), maxHeight + Height(window) - m_dialogHeight};
}

// Adds the same 5 to a line's width as WrapLine, so a line accepted there also fits here.
SIZE CSkinMessageDlg::MeasureText(const std::wstring& text, HWND control) const {
  std::vector<std::wstring> lines;
  ob_ctl::SplitString(text, L"\r\n", lines);
  int width = 0;
  for (const std::wstring& line : lines) width = std::max(width, ob_ctl::GetTextWidth(line, control) + 5);
  return SIZE{width, ob_ctl::GetTextSize(text, control) * static_cast<int>(lines.size())};
}

// Fills lines greedily. With limit 100 and widths of 40, 80 and 120 for one, two and three words,
// the first two form a line and the third starts the next; exactly 100 closes the line at once. A
// word wider than the limit is not split but gets its own line.
std::wstring CSkinMessageDlg::WrapLine(const std::wstring& line, int limit, HWND control, bool* nonEmpty) {
  std::vector<std::wstring> words;
  ob_ctl::SplitString(line, L" ", words);
  std::vector<std::wstring> finished;
  std::wstring current;
  for (const std::wstring& word : words) {
    const std::wstring candidate = current.empty() ? word : current + L" " + word;
    const int width = ob_ctl::GetTextWidth(candidate, control) + 5;
    if (width == limit) {
      finished.push_back(candidate);
      current.clear();
    } else if (width > limit) {
      if (!current.empty()) finished.push_back(current);
      current = word;
    } else {
      current = candidate;
    }
  }
  if (!current.empty()) finished.push_back(current);
  std::wstring result;
  for (std::size_t i = 0; i < finished.size(); ++i) {
    if (i != 0) result += L"\r\n";
    result += finished[i];
  }
  if (nonEmpty != nullptr) *nonEmpty = !result.empty();
  return result;
}

// Existing breaks survive, but lines that come back empty are dropped. FitText calls this only for
// text that is too wide, so other text keeps its blank lines.
std::wstring CSkinMessageDlg::WrapText(const std::wstring& text, int limit, HWND control) {
  if (text.empty()) return text;
  std::vector<std::wstring> lines;
  ob_ctl::SplitString(text, L"\r\n", lines);
  std::wstring result;
  for (const std::wstring& line : lines) {
    const std::wstring wrapped = WrapLine(line, limit, control);
    if (wrapped.empty()) continue;
    if (!result.empty()) result += L"\r\n";
    result += wrapped;
  }
  return result;
}

void CSkinMessageDlg::FitText() {
  HWND text = Item(kMessageDialogTextId);
  if (text == nullptr) return;
  RECT client{};
  ::GetClientRect(text, &client);
  const int available = Width(client) - 2 * ::GetSystemMetrics(SM_CXEDGE);
  const int current = Height(client);
  const SIZE limits = GetMaxControlSize(text);
  SIZE needed = MeasureText(m_text, text);
  // Wrapping changes the line count, so the text is measured again. One overlong word can still
  // exceed the limit, hence the min below: limit 1145, available 296 and needed 2000 give a growth
  // of 849.
  if (needed.cx > limits.cx) {
    m_text = WrapText(m_text, limits.cx, text);
    needed = MeasureText(m_text, text);
  }
  if (needed.cx > available) GrowHorizontally(std::min(needed.cx, limits.cx) - available);
  if (needed.cy > current) GrowVertically(std::min(needed.cy, limits.cy) - current);
  ::SetWindowTextW(text, m_text.c_str());
}

// The helpers take the size change first, then the move. During FitText the panel does not exist
// yet; it gets this growth through the placeholder's rectangle.
void CSkinMessageDlg::GrowHorizontally(int dx) {
  if (dx == 0) return;
  ob_ctl::ShiftWindowPlacement(m_hWnd, dx, 0, true);
  ob_ctl::ShiftWindowPlacement(Item(kMessageDialogTextId), dx, 0, false);
  ob_ctl::ShiftWindowPlacement(Item(kMessageDialogPlaceholderId), dx, 0, true);
  if (m_panel.m_hWnd != nullptr) ob_ctl::ShiftWindowPlacement(m_panel.m_hWnd, dx, 0, false);
  ob_ctl::ShiftWindowPlacement(Item(kMessageDialogBottomId), dx, 0, false);
  ob_ctl::ShiftWindowPlacement(Item(kMessageDialogCloseId), 0, dx, false);
}

void CSkinMessageDlg::GrowVertically(int dy) {
  if (dy == 0) return;
  ob_ctl::OffsetWindowPlacement(m_hWnd, dy, 0, true);
  ob_ctl::OffsetWindowPlacement(Item(kMessageDialogTextId), dy, 0, false);
  ob_ctl::OffsetWindowPlacement(Item(kMessageDialogPlaceholderId), 0, dy, true);
  if (m_panel.m_hWnd != nullptr) ob_ctl::OffsetWindowPlacement(m_panel.m_hWnd, 0, dy, false);
  ob_ctl::OffsetWindowPlacement(Item(kMessageDialogBottomId), 0, dy, false);
  ob_ctl::OffsetWindowPlacement(Item(kMessageDialogCloseId), 0, dy, false);
}

// Puts the panel over the placeholder. Dropping WS_EX_CONTROLPARENT makes dialog navigation treat
// the panel as one control instead of entering its children.
void CSkinMessageDlg::LayoutChoicePanel() {
  const RECT r = NormalRect(Item(kMessageDialogPlaceholderId));
  if (m_panel.Create(m_hWnd, r, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS) == nullptr)
    return;
  m_panel.LoadDescription(kChoicesDescription);
  ::MoveWindow(m_panel.m_hWnd, r.left, r.top, Width(r), Height(r), TRUE);
  ::SetWindowLongPtrW(m_panel.m_hWnd, GWL_EXSTYLE,
                      ::GetWindowLongPtrW(m_panel.m_hWnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CONTROLPARENT));
  RECT content{};
  m_panel.GetContentRect(&content);
  const int needed = Height(content);
  const int present = Height(r);
  if (needed <= present) return;
  const int most = GetMaxControlSize(m_panel.m_hWnd).cy;
  // Content of 150 in a placeholder of 60, with 120 allowed, grows by 60. A limit at or below the
  // present height changes nothing.
  const int g = std::min(needed, most) - present;
  if (g <= 0) return;
  ob_ctl::OffsetWindowPlacement(m_hWnd, g, 0, true);
  ob_ctl::OffsetWindowPlacement(Item(kMessageDialogPlaceholderId), g, 0, true);
  ob_ctl::OffsetWindowPlacement(m_panel.m_hWnd, g, 0, false);
  ob_ctl::OffsetWindowPlacement(Item(kMessageDialogBottomId), 0, g, false);
  ob_ctl::OffsetWindowPlacement(Item(kMessageDialogCloseId), 0, g, false);
}

// Text and caption change places here, as the constructor takes the caption first; both are
// strings, so a mix-up would still compile.
int DoMessageDialog(HWND parent, const std::wstring& text, const std::wstring& caption, UINT flags,
                    const std::wstring& firstChoice, const std::wstring& secondChoice, const std::wstring& setName) {
  CSkinMessageDlg dialog(caption, text, flags, firstChoice, secondChoice, setName);
  return dialog.DoModal(parent != nullptr ? parent : ::GetActiveWindow());
}

int DoMessageDialog(HWND parent, const std::wstring& text, const std::wstring& caption, UINT flags,
                    const std::vector<std::wstring>& choices, const std::wstring& setName) {
  CSkinMessageDlg dialog(caption, text, flags, choices, setName);
  return dialog.DoModal(parent != nullptr ? parent : ::GetActiveWindow());
}

}  // namespace ob_panels
