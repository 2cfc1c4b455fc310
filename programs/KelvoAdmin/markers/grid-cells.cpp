/*
 * Draws the values of grid cells, converts them to and from text, and runs the edit window opened
 * over a cell. A cell keeps its value as a variant or a bool. CreateEditor hands the value's text
 * to a CCellEditWnd, which tells its parent by message how the edit ended, and SetValueFromEditor
 * converts the typed text back to the value's type. The editor never writes to the cell, so
 * whoever handles UM_CELL_COMMIT must call SetValueFromEditor while the editor window still
 * exists. Check cells have no editor: Activate settles a change with the owner window.
 */
#include "grid-cells.h"

#include <algorithm>
#include <cwchar>
#include <mutex>

#include "platform/ui/atl/atlwin.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"

namespace markers {

// ---- The editor

class CCellEditWnd : public platform::ui::atl::CMessageMapWindow {
 public:
  // Creates the editor window of the "EDIT" superclass; the object deletes
  // itself after the window's last message.
  static HWND Create(HWND parent, const RECT& rect, DWORD style, const std::wstring& text) {
    // The superclass is registered on the first call and the original EDIT procedure is kept for
    // later editors. A failure is kept as well, so later calls then return null at once.
    static WNDPROC editProc = RegisterClass();
    if (editProc == nullptr) return nullptr;
    auto* self = new CCellEditWnd();
    // Messages arrive while CreateWindowExW is still running, so the original procedure must be in
    // place before that call.
    self->m_pfnSuperWindowProc = editProc;
    // The window gets no lpParam; its object is handed over through Creating(), which is set just
    // for the length of this creation.
    Creating() = self;
    HWND hwnd = ::CreateWindowExW(0, kCellEditClass, text.c_str(), style, rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
    Creating() = nullptr;
    if (hwnd == nullptr) {
      delete self;
      return nullptr;
    }
    ::SendMessageW(hwnd, WM_SETFONT, ::SendMessageW(parent, WM_GETFONT, 0, 0), FALSE);
    ::SendMessageW(hwnd, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(2, 0));
    return hwnd;
  }

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD) override {
    switch (msg) {
      case WM_GETDLGCODE:
        // Without these bits a dialog's keyboard handling would take Tab, Enter, Escape and the
        // arrows before OnKeyDown sees them.
        result = DefWindowProc(msg, wp, lp) | DLGC_WANTARROWS | DLGC_WANTALLKEYS;
        return TRUE;
      case WM_KEYDOWN:
        return OnKeyDown(hwnd, wp, result);
      case WM_CHAR:
        // WM_KEYDOWN has already ended the edit for these two keys. A single-line EDIT beeps on
        // the characters that follow, so they stop here.
        if (wp == VK_RETURN || wp == VK_ESCAPE) {
          result = 0;
          return TRUE;
        }
        return FALSE;
      case WM_SETFOCUS:
        // An earlier Escape must not turn the next loss of focus into a cancel.
        m_cancel = false;
        return FALSE;
      case WM_KILLFOCUS:
        // EDIT finishes its own focus handling before the parent is told, because the parent may
        // destroy the editor in answer to the message.
        result = DefWindowProc(msg, wp, lp);
        ::SendMessageW(::GetParent(hwnd), m_cancel ? UM_CELL_CANCEL : UM_CELL_COMMIT, 0,
                       reinterpret_cast<LPARAM>(hwnd));
        return TRUE;
      default:
        return FALSE;
    }
  }

  void OnFinalMessage(HWND) override { delete this; }

 private:
  // Copies the class data of EDIT, including its styles and extra window bytes, and replaces the
  // procedure, name and instance. Returns EDIT's own procedure, which goes on doing the real
  // editing, or null when the class data cannot be read.
  static WNDPROC RegisterClass() {
    WNDCLASSEXW edit{};
    edit.cbSize = sizeof edit;
    if (!::GetClassInfoExW(nullptr, L"EDIT", &edit)) return nullptr;
    const WNDPROC original = edit.lpfnWndProc;
    edit.lpfnWndProc = &StartWindowProc;
    edit.lpszClassName = kCellEditClass;
    edit.hInstance = nullptr;
    ::RegisterClassExW(&edit);
    return original;
  }

  // Returns TRUE when the key has been used up here and FALSE when EDIT should still process it.
  BOOL OnKeyDown(HWND hwnd, WPARAM key, LRESULT& result) {
    const HWND parent = ::GetParent(hwnd);
    // Posted rather than sent, so the editor is done with the key before the parent acts on it.
    const auto navigate = [&] {
      ::PostMessageW(parent, UM_CELL_NAVKEY, key, 0);
      result = 0;
      return TRUE;
    };
    switch (key) {
      case VK_TAB:
      case VK_UP:
      case VK_DOWN:
        return navigate();
      case VK_ESCAPE:
        // Must come before SetFocus, which sends WM_KILLFOCUS before it returns; that handler
        // reads the flag to choose between cancel and commit.
        m_cancel = true;
        ::SetFocus(parent);
        return FALSE;
      // Moving the focus away is the commit: m_cancel is still false, so WM_KILLFOCUS sends
      // UM_CELL_COMMIT.
      case VK_RETURN:
        ::SetFocus(parent);
        return FALSE;
      case VK_LEFT:
      case VK_RIGHT: {
        DWORD start = 0, end = 0;
        ::SendMessageW(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        const auto length = static_cast<DWORD>(::GetWindowTextLengthW(hwnd));
        // An arrow leaves the cell when the caret has nowhere left to go and nothing is selected.
        // In "587", Right with the caret at 3 goes to the parent, while Left at 3, or with
        // characters 0 to 2 selected, stays in the edit.
        if (start == end && (key == VK_LEFT ? start == 0 : end == length)) return navigate();
        return FALSE;
      }
      default:
        return FALSE;
    }
  }

  bool m_cancel = false;
};

// ---- Shared pieces

namespace {

// Converts into a temporary variant, so the source keeps its type. When the conversion fails, ok
// is false and the result is empty; callers need ok to tell that from a value whose text is empty.
std::wstring Converted(const VARIANT& value, bool& ok) {
  VARIANT text{};
  ::VariantInit(&text);
  ok = SUCCEEDED(::VariantChangeType(&text, &value, 0, VT_BSTR));
  std::wstring out;
  // A null BSTR counts as empty text. The length comes from the BSTR itself, so embedded zeros do
  // not cut it short.
  if (ok && text.bstrVal != nullptr) out.assign(text.bstrVal, ::SysStringLen(text.bstrVal));
  ::VariantClear(&text);
  return out;
}

bool CopyText(const std::wstring& text, wchar_t* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  // One place is kept for the terminator: "4096" into a buffer of 3 gives "40". A cut text still
  // counts as success.
  const std::size_t n = std::min(text.size(), size - 1);
  std::wmemcpy(buffer, text.data(), n);
  buffer[n] = L'\0';
  return true;
}

void DrawCellText(HDC dc, const RECT& rect, const std::wstring& text, HICON icon, COLORREF colour,
                  COLORREF background) {
  ::SetBkColor(dc, background);
  ::SetTextColor(dc, colour);
  RECT r = rect;
  r.left += 2;
  if (icon != nullptr) {
    // The icon is a square as high as the cell, and the text moves right by the same amount: in a
    // cell 20 high starting at x = 0 the icon begins at 2 and the text at 22.
    const int side = rect.bottom - rect.top;
    ::DrawIconEx(dc, rect.left + 2, rect.top, icon, side, side, 0, nullptr, DI_NORMAL);
    r.left += side;
  }
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

}  // namespace

HIMAGELIST CheckImages() {
  // Built once, on the first call, and shared by the check cells. A missing bitmap is remembered
  // as null, and CCheckCell::DrawValue then falls back to the system's check box.
  static HIMAGELIST images = [] {
    const CBitmap bitmap(::LoadBitmapW(platform::ui::atl::ResourceInstance(), MAKEINTRESOURCEW(113)));
    if (bitmap.IsNull()) return static_cast<HIMAGELIST>(nullptr);
    BITMAP info{};
    ::GetObjectW(bitmap, sizeof info, &info);
    // The bitmap is a strip of square images, so its height serves as both width and height of one
    // image. Magenta becomes the transparent colour.
    HIMAGELIST list = ::ImageList_Create(info.bmHeight, info.bmHeight, ILC_COLOR32 | ILC_MASK, 2, 0);
    if (list != nullptr) ::ImageList_AddMasked(list, bitmap, RGB(255, 0, 255));
    return list;
  }();
  return images;
}

// ---- CGridCell

void CGridCell::DrawName(HDC dc, const RECT& rect, const CellDrawContext& context) const {
  const bool selected = (context.state & 1) != 0;
  const COLORREF background = selected ? context.highlight : context.background;
  // Selection wins over the disabled state: a disabled cell's name is grey until it is selected.
  const COLORREF colour = selected ? context.highlightText : (m_enabled ? context.text : context.greyText);
  ::FillRect(dc, &rect, CBrush(::CreateSolidBrush(background)));
  ::SetBkColor(dc, background);
  ::SetTextColor(dc, colour);
  RECT r = rect;
  r.left += 2;
  ::DrawTextW(dc, m_name.c_str(), static_cast<int>(m_name.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// The base class refuses or does nothing, so each kind of cell overrides just what it supports. A
// check cell, for example, has a value but keeps the false answer for display text.
void CGridCell::Activate(int, LPARAM) {}
bool CGridCell::GetDisplayText(wchar_t*, std::size_t) const { return false; }
bool CGridCell::GetValue(VARIANT*) const { return false; }
bool CGridCell::SetValueFromEditor(HWND) { return false; }
bool CGridCell::SetValue(const VARIANT&) { return false; }

// ---- CTextCell

CTextCell::~CTextCell() {
  ::VariantClear(&m_value);
}

void CTextCell::AdoptIcon(HICON icon) {
  m_icon.Attach(icon);
}

std::wstring CTextCell::ValueText() const {
  bool ok = false;
  std::wstring text = Converted(m_value, ok);
  return ok ? text : std::wstring();
}

bool CTextCell::GetDisplayText(wchar_t* buffer, std::size_t size) const {
  bool ok = false;
  const std::wstring text = Converted(m_value, ok);
  return ok && CopyText(text, buffer, size);
}

// Counts the characters of the unmasked value. The password mask has one asterisk per character,
// so the count fits the masked text of an edit cell too.
std::size_t CTextCell::GetDisplayTextLength() const { return ValueText().size(); }

bool CTextCell::GetValue(VARIANT* out) const {
  // The target is initialised without freeing what it held, so pass an empty variant. The copy
  // belongs to the caller, who clears it.
  if (out == nullptr) return false;
  ::VariantInit(out);
  return SUCCEEDED(::VariantCopy(out, &m_value));
}

bool CTextCell::SetValue(const VARIANT& value) {
  VARIANT copy{};
  ::VariantInit(&copy);
  // Copied before the old value is released, so a failed copy leaves the cell as it was.
  if (FAILED(::VariantCopy(&copy, &value))) return false;
  ::VariantClear(&m_value);
  // A plain structure copy: m_value takes over the string held by the local variant, which
  // therefore must not be cleared here.
  m_value = copy;
  return true;
}

void CTextCell::DrawValue(HDC dc, const RECT& rect, const CellDrawContext& context) const {
  std::wstring text = ValueText();
  // The cast relies on GetKind: kEditCell is returned by CEditCell alone among the cell classes
  // here.
  if (GetKind() == kEditCell && (static_cast<const CEditCell*>(this)->EditFlags() & kEditPassword) != 0) {
    text.assign(text.size(), L'*');
  }
  DrawCellText(dc, rect, text, m_icon, m_enabled ? context.text : context.greyText, context.background);
}

// ---- CEditCell

bool CEditCell::GetDisplayText(wchar_t* buffer, std::size_t size) const {
  bool ok = false;
  std::wstring text = Converted(m_value, ok);
  if (!ok) return false;
  // CreateEditor fills its window from this method, so the real password never reaches the edit
  // control.
  if ((m_editFlags & kEditPassword) != 0) text.assign(text.size(), L'*');
  return CopyText(text, buffer, size);
}

HWND CEditCell::CreateEditor(HWND parent, const RECT& cell) {
  if (!m_enabled) return nullptr;
  // Room for the terminator. The text is cut back to its real length once it has been fetched.
  const std::size_t length = GetDisplayTextLength() + 1;
  std::wstring text(length, L'\0');
  if (!GetDisplayText(text.data(), length)) return nullptr;
  text.resize(std::wcslen(text.c_str()));

  RECT rect = cell;
  rect.right -= 1;
  rect.bottom -= 1;
  HWND measureIn = m_owner != nullptr ? m_owner : parent;
  HDC dc = ::GetDC(measureIn);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(measureIn, WM_GETFONT, 0, 0)));
  // Measures the text in the window's font so the editor can be centred on it; an empty value is
  // measured as one "W" to get a line height.
  RECT measured = rect;
  ::DrawTextW(dc, text.empty() ? L"W" : text.c_str(), text.empty() ? 1 : static_cast<int>(text.size()), &measured,
              DT_CALCRECT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX | DT_EDITCONTROL);
  if (old != nullptr) ::SelectObject(dc, old);
  ::ReleaseDC(measureIn, dc);
  // Half of the spare height, less 2. A cell 20 high leaves 19 here; text 13 high gives (6 >> 1) -
  // 2 = 1, so a borderless editor starts 1 pixel lower.
  const int offset = (((rect.bottom - rect.top) - (measured.bottom - measured.top)) >> 1) - 2;
  if ((m_editFlags & kEditBorder) != 0) {
    rect.top -= 3;
  } else {
    rect.top += offset;
    rect.bottom -= 1;
    rect.left += 2;
    rect.right -= 1;
  }
  // The cell's edit flags are window style bits themselves, so they go straight into the style.
  DWORD style = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | m_editFlags;
  // ES_NUMBER lets the user type digits only, which suits unsigned values; a signed one could not
  // be given its minus sign.
  if (m_value.vt == VT_UI1 || m_value.vt == VT_UI2 || m_value.vt == VT_UI4) style |= ES_NUMBER;
  m_editor = CCellEditWnd::Create(parent, rect, style, text);
  if (m_editor != nullptr && (m_editFlags & kEditPassword) != 0) ::SendMessageW(m_editor, EM_SETPASSWORDCHAR, L'*', 0);
  return m_editor;
}

void CEditCell::Activate(int action, LPARAM) {
  // Merely becoming current, or being clicked, does not move the focus into the editor.
  if (action != kCellAction4 && action != kCellAction6 && action != kCellEditorOpened && action != kCellF2 &&
      action != kCellEnter) {
    return;
  }
  // Editor() returns null once the window is gone, so a stale handle is not used. Selecting all
  // lets the first typed character replace the old text.
  if (HWND editor = Editor()) {
    ::SetFocus(editor);
    ::SendMessageW(editor, EM_SETSEL, 0, -1);
  }
}

bool CEditCell::SetValueFromEditor(HWND editor) {
  const int length = ::GetWindowTextLengthW(editor);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  ::SetLastError(0);
  const int read = ::GetWindowTextW(editor, text.data(), static_cast<int>(text.size()));
  // GetWindowTextW returns 0 both for an empty text and for a failure. The last error, reset just
  // before, tells them apart.
  if (read == 0 && ::GetLastError() != 0) return false;
  text.resize(static_cast<std::size_t>(read));
  // A password cell's editor starts with the masked text: leaving it unchanged
  // keeps the value.
  if ((m_editFlags & kEditPassword) != 0) {
    // For a value of 6 characters the untouched editor holds 6 asterisks; storing those would
    // overwrite the password with its own mask.
    const std::size_t shown = GetDisplayTextLength();
    if (text == std::wstring(shown, L'*')) return true;
  }
  VARIANT typed{};
  ::VariantInit(&typed);
  typed.vt = VT_BSTR;
  typed.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  VARIANT converted{};
  ::VariantInit(&converted);
  // The value keeps its type across edits: "587" typed over a VT_UI4 becomes the number 587, and
  // text that does not convert returns false with the old value intact. A cell that had no value
  // yet becomes text.
  const VARTYPE target = m_value.vt == VT_EMPTY ? VT_BSTR : m_value.vt;
  const bool ok = SUCCEEDED(::VariantChangeType(&converted, &typed, 0, target));
  ::VariantClear(&typed);
  if (!ok) return false;
  const bool set = SetValue(converted);
  ::VariantClear(&converted);
  return set;
}

// ---- CCheckCell

RECT CCheckCell::BoxRect(const RECT& cell) const {
  const int width = ::GetSystemMetrics(SM_CXMENUCHECK);
  RECT box = cell;
  // Adding 1 before halving rounds the margin up: in a cell from 10 to 110 a box 15 wide starts at
  // 10 + 86 / 2 = 53.
  box.left = (m_flags & kCheckAtLeft) != 0 ? cell.left + 2 : cell.left + (cell.right - cell.left - width + 1) / 2;
  box.right = box.left + width;
  return box;
}

void CCheckCell::DrawValue(HDC dc, const RECT& rect, const CellDrawContext&) const {
  RECT box = BoxRect(rect);
  // Image 0 is the unchecked box and 1 the checked one. Of the inflated rectangle just the corner
  // is used, which moves the image one pixel up and to the left.
  if (HIMAGELIST images = CheckImages()) {
    ::InflateRect(&box, 1, 1);
    ::ImageList_Draw(images, m_value ? 1 : 0, dc, box.left, box.top, ILD_TRANSPARENT);
    return;
  }
  UINT state = DFCS_BUTTONCHECK | DFCS_FLAT;
  if (m_value) state |= DFCS_CHECKED;
  if (!m_enabled) state |= DFCS_INACTIVE;
  ::DrawFrameControl(dc, &box, DFC_BUTTON, state);
}

void CCheckCell::Activate(int action, LPARAM) {
  if (action != kCellClicked && action != kCellAction4 && action != kCellEditorOpened) return;
  if (!m_enabled) return;
  VARIANT offered{};
  ::VariantInit(&offered);
  offered.vt = VT_BOOL;
  // The offer is the opposite of the present value; m_value itself is untouched until the owner
  // has answered.
  offered.boolVal = m_value ? VARIANT_FALSE : VARIANT_TRUE;
  // Asked first: a refusal leaves the cell as the owner knows it.
  const LRESULT refused = m_owner != nullptr ? ::SendMessageW(m_owner, UM_CELL_VALUE, reinterpret_cast<WPARAM>(&offered),
                                                               reinterpret_cast<LPARAM>(this))
                                             : 0;
  // The owner gets a pointer to the offer, so the result is read back from it instead of being
  // computed again. Without an owner the change goes through.
  if (refused == 0) m_value = offered.boolVal != VARIANT_FALSE;
  ::VariantClear(&offered);
}

bool CCheckCell::GetValue(VARIANT* out) const {
  if (out == nullptr) return false;
  ::VariantInit(out);
  out->vt = VT_BOOL;
  out->boolVal = m_value ? VARIANT_TRUE : VARIANT_FALSE;
  return true;
}

bool CCheckCell::SetValue(const VARIANT& value) {
  // Nothing is converted, so a number is refused even when it is 0 or 1. Setting a value this way
  // does not ask the owner.
  if (value.vt != VT_BOOL) return false;
  m_value = value.boolVal != 0;
  return true;
}

// ---- Factories

CCheckCell* CreateCheckCell(const std::wstring& name, bool value, LONG_PTR itemData, DWORD flags) {
  return new CCheckCell(name, value, itemData, flags);
}

namespace {
// The caller owns the string and must clear the variant. SetValue makes its own copy, so the
// factories clear theirs right after the call.
VARIANT TextVariant(const std::wstring& text) {
  VARIANT v{};
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}
}  // namespace

CTextCell* CreateTextCell(const std::wstring& name, const std::wstring& text, LONG_PTR itemData, HIMAGELIST images,
                          int image) {
  if (images == nullptr) return nullptr;
  auto* cell = new CTextCell(name, itemData);
  VARIANT v = TextVariant(text);
  cell->SetValue(v);
  ::VariantClear(&v);
  // ImageList_GetIcon creates a new icon, independent of the list, which is why the cell has to
  // take it over and destroy it.
  cell->AdoptIcon(::ImageList_GetIcon(images, image, ILD_NORMAL));
  return cell;
}

CEditCell* CreateEditCell(const std::wstring& name, const std::wstring& text, LONG_PTR itemData, DWORD editFlags) {
  auto* cell = new CEditCell(name, itemData, editFlags);
  VARIANT v = TextVariant(text);
  cell->SetValue(v);
  ::VariantClear(&v);
  return cell;
}

}  // namespace markers
