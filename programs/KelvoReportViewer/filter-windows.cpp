/*
 * Puts one report filter on screen as a child window with a value control chosen by the filter's
 * dynamic type, and carries the user's changes back into the filter. Create makes the window, ties
 * a CFilterWindow to it through its user data and calls Build, which fills the control from the
 * filter. From then on Proc passes messages to Handle, which stores new values, while subclassed
 * procedures cover what the standard controls lack: checks in a list and a masked time box. The
 * object belongs to its window and is deleted in WM_NCDESTROY.
 */
#include "KelvoReportViewer/filter-windows.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "KelvoReportViewer/form-window.h"
#include "commonlib/utf8.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"

namespace rview {

namespace {

constexpr const wchar_t* kClass = L"KelvoReportViewerFilter";

std::string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  // The extra character leaves room for the terminator that GetWindowTextW writes; the resize
  // below drops it again.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return ToUtf8(text);
}

bool IsEnUs(const std::string& culture) {
  std::string lower = culture;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "en-us";
}

}  // namespace

std::string CFilterWindow::DatePattern(const std::string& culture) {
  return (IsEnUs(culture) ? "M/d/yyyy" : "dd.MM.yyyy") + std::string(" HH:mm:ss");
}

// Collects at most four digits and ignores everything else, including a separator already present,
// so masking a masked text changes nothing. "12" stays "12", "123" becomes "12:3" and "12:345"
// becomes "12:34".
std::string CFilterWindow::MaskTime(const std::string& typed) {
  std::string digits;
  for (char c : typed) {
    if (std::isdigit(static_cast<unsigned char>(c)) && digits.size() < 4) digits += c;
  }
  if (digits.size() <= 2) return digits;
  return digits.substr(0, 2) + ":" + digits.substr(2);
}

CFilterWindow::CFilterWindow(HWND hwnd, std::shared_ptr<CFilter> filter, std::string culture)
    : m_hwnd(hwnd), m_filter(std::move(filter)), m_culture(std::move(culture)) {}

CFilterWindow* CFilterWindow::FromWindow(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  // User data means something else in windows of other classes, so the class is compared before
  // the pointer is trusted to be a CFilterWindow. The result is also null while Create has not yet
  // stored the pointer.
  if (std::wstring(name) != kClass) return nullptr;
  return reinterpret_cast<CFilterWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

HWND CFilterWindow::Value() const { return GetDlgItem(m_hwnd, kValue); }

HWND CFilterWindow::Create(HWND parent, std::shared_ptr<CFilter> filter, CPoint at, const std::string& culture) {
  RegisterFormClass(kClass, &CFilterWindow::Proc, IDC_ARROW);
  // The static initializer registers the date picker class once per process, and does so before
  // Build can ask for such a control.
  static const bool common = [] {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_DATE_CLASSES};
    return InitCommonControlsEx(&init) != FALSE;
  }();
  (void)common;
  HWND hwnd = CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, at.x, at.y, kWidth, kHeight,
                              parent, nullptr, nullptr, nullptr);
  if (!hwnd) return nullptr;
  auto* self = new CFilterWindow(hwnd, std::move(filter), culture);
  // Messages sent during CreateWindowExW find no object and go to DefWindowProcW. The pointer has
  // to be in place before Build, because the child controls send their parent messages such as
  // WM_MEASUREITEM while they are being made.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  self->Build();
  return hwnd;
}

void CFilterWindow::Build() {
  // Setting up the controls can raise the same notifications as user input. While this flag is set
  // Handle ignores them, so filling the window does not write back to the filter or report a
  // change.
  m_filling = true;
  LOGFONTW lf{};
  lf.lfHeight = -11;
  lf.lfWeight = 400;
  const wchar_t face[] = L"Tahoma";
  std::copy(std::begin(face), std::end(face), lf.lfFaceName);
  m_font.Reset(CreateFontIndirectW(&lf));
  auto child = [&](const wchar_t* cls, int id, const std::string& text, DWORD style, int x, int y, int w, int h,
                   DWORD ex = 0) {
    HWND c = CreateWindowExW(ex, cls, FromUtf8(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, m_hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // WM_SETFONT does not hand over the font, so m_font must outlive the controls. It does, since
    // child windows are destroyed before the parent's WM_NCDESTROY deletes this object.
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.Get()), FALSE);
    return c;
  };
  const std::string prompt = m_filter->GetPrompt();
  if (auto* b = dynamic_cast<BoolFilter*>(m_filter.get())) {
    HWND box = child(L"BUTTON", kValue, prompt, BS_AUTOCHECKBOX | WS_TABSTOP, 3, 6, 320, 17);
    SendMessageW(box, BM_SETCHECK, b->Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
  } else {
    child(L"STATIC", kPrompt, prompt, SS_LEFT, 0, 6, 175, 16);
    if (auto* i = dynamic_cast<IntFilter*>(m_filter.get())) {
      child(L"EDIT", kValue, i->GetValue()[0], WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 177, 3, 150, 20);
    } else if (auto* c = dynamic_cast<ComboFilter*>(m_filter.get())) {
      // For a combo box the height of 200 includes the dropped list; the closed field takes its
      // own height.
      HWND combo = child(L"COMBOBOX", kValue, "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 177, 3, 150, 200);
      for (const std::string& name : c->ExportDisplayNames()) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(FromUtf8(name).c_str()));
      }
      // A selection of -1, meaning that nothing is chosen, leaves the combo without a current
      // entry.
      SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(c->Selected()), 0);
    } else if (auto* m = dynamic_cast<ComboMValueFilter*>(m_filter.get())) {
      // CBS_OWNERDRAWFIXED sends the painting to DrawCheckItem through WM_DRAWITEM. Entries are
      // added in the filter's order, so a list index is also the filter's item index.
      HWND combo = child(L"COMBOBOX", kValue, "",
                         CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP, 177, 3,
                         150, 200);
      for (const std::string& name : m->ExportDisplayNames()) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(FromUtf8(name).c_str()));
      }
      // Space on the highlighted entry of the dropped list turns its check.
      SetPropW(combo, L"KelvoFilterComboProc",
               reinterpret_cast<HANDLE>(SetWindowLongPtrW(combo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CheckComboProc))));
    } else if (auto* d = dynamic_cast<DateFilter*>(m_filter.get())) {
      HWND picker = child(DATETIMEPICK_CLASSW, kValue, "", WS_TABSTOP, 177, 3, 150, 20);
      const std::wstring pattern = FromUtf8(DatePattern(m_culture));
      SendMessageW(picker, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(pattern.c_str()));
      // With GDTR_MAX just the second element is used. Its date, 31.12.2100, is the same limit
      // that DateFilter::SetValue applies.
      SYSTEMTIME range[2] = {};
      range[1].wYear = 2100;
      range[1].wMonth = 12;
      range[1].wDay = 31;
      SendMessageW(picker, DTM_SETRANGE, GDTR_MAX, reinterpret_cast<LPARAM>(range));
      const CDateTimeFields& v = d->Value();
      SYSTEMTIME st{};
      st.wYear = static_cast<WORD>(v.year);
      st.wMonth = static_cast<WORD>(v.month);
      st.wDay = static_cast<WORD>(v.day);
      st.wHour = static_cast<WORD>(v.hour);
      st.wMinute = static_cast<WORD>(v.minute);
      st.wSecond = static_cast<WORD>(v.second);
      SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
    } else if (auto* t = dynamic_cast<TimeFilter*>(m_filter.get())) {
      HWND box = child(L"EDIT", kValue, t->Text(), WS_BORDER | WS_TABSTOP, 177, 3, 150, 20);
      SendMessageW(box, EM_LIMITTEXT, 5, 0);
      // The edit control's previous procedure is kept in the control's own user data, where
      // TimeBoxProc looks it up for the messages it passes on.
      const LONG_PTR old = SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TimeBoxProc));
      SetWindowLongPtrW(box, GWLP_USERDATA, old);
    }
  }
  m_filling = false;
}

std::string CFilterWindow::CheckListText() const {
  const auto* m = dynamic_cast<const ComboMValueFilter*>(m_filter.get());
  if (!m) return {};
  const std::vector<std::string> names = m->ExportDisplayNames();
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Indeterminate entries are left out just like unchecked ones. With A checked, B indeterminate
    // and C checked the text is "A, C".
    if (m->State(static_cast<int>(i)) != CheckState::Checked) continue;
    if (!text.empty()) text += ", ";
    text += names[i];
  }
  return text;
}

// Checked turns to unchecked, and both other states turn to checked, so a click cannot bring back
// Indeterminate. The closed field is repainted too, because its text is the list of checked names.
void CFilterWindow::ToggleCheck(int index) {
  auto* m = dynamic_cast<ComboMValueFilter*>(m_filter.get());
  if (!m || index < 0 || index >= static_cast<int>(m->Count())) return;
  m->ChecktItem(index, m->State(index) == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked);
  InvalidateRect(Value(), nullptr, TRUE);
  if (m_list) InvalidateRect(m_list, nullptr, FALSE);
}

LRESULT CALLBACK CFilterWindow::CheckComboProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const auto proc = reinterpret_cast<WNDPROC>(GetPropW(hwnd, L"KelvoFilterComboProc"));
  // Space is taken over only while the list is dropped, and is then swallowed so that the combo
  // does not treat it as a typed search character. CB_GETCURSEL names the highlighted entry, or
  // -1, which ToggleCheck ignores.
  if (msg == WM_CHAR && wp == L' ' && SendMessageW(hwnd, CB_GETDROPPEDSTATE, 0, 0)) {
    if (CFilterWindow* self = FromWindow(GetParent(hwnd))) {
      self->ToggleCheck(static_cast<int>(SendMessageW(hwnd, CB_GETCURSEL, 0, 0)));
    }
    return 0;
  }
  // proc was read before the property is removed, so the call below can still pass this last
  // message to the original procedure.
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, L"KelvoFilterComboProc");
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
  }
  return CallWindowProcW(proc, hwnd, msg, wp, lp);
}

LRESULT CALLBACK CFilterWindow::DroppedListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<CFilterWindow*>(GetPropW(hwnd, L"KelvoFilterWindow"));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  const WNDPROC proc = self->m_listProc;
  if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) {
    // A click on an entry turns its check and leaves the list open: neither
    // half of it reaches the list, which would choose the entry and close.
    const POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    // m_listRows holds the rectangles of the last paint in the list's client coordinates, the same
    // coordinates as the mouse position. A click outside every row falls through to the list
    // itself.
    for (const auto& [rect, index] : self->m_listRows) {
      if (PtInRect(&rect, p)) {
        if (msg == WM_LBUTTONUP) {
          self->ToggleCheck(index);
          InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
      }
    }
  }
  // The list window can go before the filter window. Clearing m_list and the rows keeps
  // ToggleCheck and Proc from using a dead handle and lets DrawCheckItem take over a new list.
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, L"KelvoFilterWindow");
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    self->m_list = nullptr;
    self->m_listRows.clear();
  }
  return CallWindowProcW(proc, hwnd, msg, wp, lp);
}

void CFilterWindow::DrawCheckItem(const DRAWITEMSTRUCT& dis) {
  const auto* m = dynamic_cast<const ComboMValueFilter*>(m_filter.get());
  if (!m) return;
  // The closed field is painted through the same message as the entries; it is told apart by
  // ODS_COMBOBOXEDIT or by an item number of -1, which stands for no entry.
  const bool edit = (dis.itemState & ODS_COMBOBOXEDIT) != 0 || dis.itemID == static_cast<UINT>(-1);
  if (!edit && dis.hwndItem && dis.hwndItem != Value()) {
    // The dropped list: taken over once, so that its clicks check entries.
    if (m_list != dis.hwndItem) {
      m_list = dis.hwndItem;
      m_listRows.clear();
      SetPropW(m_list, L"KelvoFilterWindow", this);
      m_listProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(m_list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CFilterWindow::DroppedListProc)));
    }
    const int index = static_cast<int>(dis.itemID);
    // Each entry keeps one rectangle, renewed at every paint. If entry 0 was at top 0 and
    // scrolling draws entry 1 there, entry 1 is stored and entry 0 is dropped below, so a click at
    // that place finds entry 1.
    auto row = std::find_if(m_listRows.begin(), m_listRows.end(), [&](const auto& r) { return r.second == index; });
    if (row == m_listRows.end()) {
      m_listRows.emplace_back(dis.rcItem, index);
    } else {
      row->first = dis.rcItem;
    }
    // Another entry drawn at the same place (the list scrolled) replaces it.
    m_listRows.erase(std::remove_if(m_listRows.begin(), m_listRows.end(),
                                    [&](const auto& r) { return r.second != index && r.first.top == dis.rcItem.top; }),
                     m_listRows.end());
  }
  const bool selected = (dis.itemState & ODS_SELECTED) != 0 && !edit;
  HBRUSH back = CreateSolidBrush(selected ? RGB(208, 228, 253) : RGB(255, 255, 255));
  FillRect(dis.hDC, &dis.rcItem, back);
  DeleteObject(back);
  SetBkMode(dis.hDC, TRANSPARENT);
  SetTextColor(dis.hDC, GetSysColor(COLOR_WINDOWTEXT));
  // The previous font goes back into the device context at the end, because the context belongs to
  // the caller and m_font must not stay selected in it.
  HGDIOBJ old = SelectObject(dis.hDC, m_font);
  std::wstring text;
  int x = dis.rcItem.left + 2;
  if (edit) {
    text = FromUtf8(CheckListText());
  } else {
    const int index = static_cast<int>(dis.itemID);
    const std::vector<std::string> names = m->ExportDisplayNames();
    if (index >= 0 && index < static_cast<int>(names.size())) text = FromUtf8(names[static_cast<std::size_t>(index)]);
    // The box is 13 pixels square, 2 from the left and top edges. Adding 17 to x afterwards starts
    // the name 19 pixels from the left edge.
    RECT box{x, dis.rcItem.top + 2, x + 13, dis.rcItem.top + 15};
    const CheckState state = index < static_cast<int>(m->Count()) ? m->State(index) : CheckState::Unchecked;
    UINT flags = DFCS_BUTTONCHECK;
    if (state == CheckState::Checked) flags |= DFCS_CHECKED;
    if (state == CheckState::Indeterminate) flags |= DFCS_CHECKED | DFCS_INACTIVE;
    DrawFrameControl(dis.hDC, &box, DFC_BUTTON, flags);
    // The rows' grid.
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(240, 248, 255));
    HGDIOBJ oldPen = SelectObject(dis.hDC, pen);
    MoveToEx(dis.hDC, dis.rcItem.left, dis.rcItem.bottom - 1, nullptr);
    LineTo(dis.hDC, dis.rcItem.right, dis.rcItem.bottom - 1);
    SelectObject(dis.hDC, oldPen);
    DeleteObject(pen);
    x += 17;
  }
  RECT textRect{x, dis.rcItem.top, dis.rcItem.right - 2, dis.rcItem.bottom};
  // DT_NOPREFIX draws an & in a name as it is instead of underlining the next letter, and names
  // that are too long end in an ellipsis.
  DrawTextW(dis.hDC, text.c_str(), static_cast<int>(text.size()), &textRect,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  SelectObject(dis.hDC, old);
}

// Handles typed characters itself: a digit is added to the end of the present text, the result is
// masked and written back as a whole. Typing 3 after "12" gives "12:3". Backspace and messages
// other than WM_CHAR go to the edit control's own procedure.
LRESULT CALLBACK CFilterWindow::TimeBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_CHAR) {
    // Digits only; the separator comes by itself after the hours.
    if (wp == VK_BACK) return CallWindowProcW(old, hwnd, msg, wp, lp);
    if (wp < L'0' || wp > L'9') return 0;
    const std::string text = WindowText(hwnd);
    const std::string masked = MaskTime(text + static_cast<char>(wp));
    // An unchanged mask means that four digits are already there, as with 5 typed after "12:34";
    // returning here avoids a needless change notification.
    if (masked == MaskTime(text) ) return 0;
    // Setting the text of a single-line edit raises EN_CHANGE, which is how the masked text
    // reaches the filter through Handle. It also moves the caret, so the next line puts it back at
    // the end.
    SetWindowTextW(hwnd, FromUtf8(masked).c_str());
    SendMessageW(hwnd, EM_SETSEL, masked.size(), masked.size());
    return 0;
  }
  return CallWindowProcW(old, hwnd, msg, wp, lp);
}

LRESULT CALLBACK CFilterWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<CFilterWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY && self) {
    // The dropped list is not a child of this window and may still exist here. Its procedure is
    // restored and its property removed before the delete, or DroppedListProc would use a freed
    // object.
    if (self->m_list && IsWindow(self->m_list)) {
      RemovePropW(self->m_list, L"KelvoFilterWindow");
      SetWindowLongPtrW(self->m_list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->m_listProc));
    }
    delete self;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  if (self) return self->Handle(msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CFilterWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: {
      // Changes made by Build and commands from other controls are left to DefWindowProcW.
      if (m_filling || LOWORD(wp) != kValue) break;
      const WORD code = HIWORD(wp);
      HWND value = Value();
      if (auto* b = dynamic_cast<BoolFilter*>(m_filter.get()); b && code == BN_CLICKED) {
        b->SetValue(SendMessageW(value, BM_GETCHECK, 0, 0) == BST_CHECKED ? "True" : "False");
      } else if (auto* i = dynamic_cast<IntFilter*>(m_filter.get()); i && code == EN_CHANGE) {
        // The text is stored as typed, even when empty or just "-"; IntFilter checks it when a
        // query parameter is asked for.
        i->SetValue(WindowText(value));
      } else if (auto* c = dynamic_cast<ComboFilter*>(m_filter.get()); c && code == CBN_SELCHANGE) {
        const int index = static_cast<int>(SendMessageW(value, CB_GETCURSEL, 0, 0));
        if (index >= 0) c->SelectItem(index);
      } else if (auto* t = dynamic_cast<TimeFilter*>(m_filter.get()); t && code == EN_CHANGE) {
        t->SetText(WindowText(value));
      }
      return 0;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lp);
      if (m_filling || !header || header->code != DTN_DATETIMECHANGE) break;
      if (auto* d = dynamic_cast<DateFilter*>(m_filter.get())) {
        const auto* change = reinterpret_cast<const NMDATETIMECHANGE*>(lp);
        d->SetValue({change->st.wYear, change->st.wMonth, change->st.wDay, change->st.wHour, change->st.wMinute,
                     change->st.wSecond, 0});
      }
      return 0;
    }
    case WM_MEASUREITEM: {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      // 17 pixels hold the 13-pixel check box with 2 above and 2 below, the lowest of which is the
      // grid line.
      mis->itemHeight = 17;
      return TRUE;
    }
    case WM_DRAWITEM:
      DrawCheckItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
      // A stock brush is not owned by anyone here and needs no deletion, so it can be returned for
      // every paint.
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    default:
      break;
  }
  return DefWindowProcW(m_hwnd, msg, wp, lp);
}

}  // namespace rview
