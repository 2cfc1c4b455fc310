// The dialog manager: dialogs from DLGTEMPLATEEX templates, the dialog window
// class, modal loops, keyboard navigation, the dialog item helpers and message
// boxes.
#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/dialog/modal-loop.h"

namespace {

// ---- Templates ----

struct CItem {
  DWORD style = 0;
  DWORD exStyle = 0;
  // Position and size are in dialog units, not pixels. CreateFromTemplate converts them with the
  // base units of the dialog's font.
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::wstring cls;
  std::wstring title;
  // Nonzero when the template gives the title as a number; `title` is then empty.
  WORD titleOrdinal = 0;
};

struct CTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::wstring cls;
  std::wstring title;
  // Stays false without DS_SETFONT. The dialog then has no font of its own, and its units are
  // measured with the system font.
  bool hasFont = false;
  WORD pointSize = 8;
  WORD weight = FW_NORMAL;
  BYTE italic = 0;
  BYTE charset = DEFAULT_CHARSET;
  std::wstring face;
  std::vector<CItem> items;
};

// Reads a template from memory, bounded by `size` when the size is known (a
// resource) so a damaged template fails instead of reading past its end.
class CReader {
 public:
  // A failed read yields zero and clears `m_ok`, which nothing sets again, so Parse can read a run
  // of fields and test once at the end.
  CReader(const BYTE* p, std::size_t size) : m_p(p), m_size(size) {}
  bool ok() const { return m_ok; }
  template <typename T>
  T Get() {
    T v{};
    if (m_pos + sizeof(T) > m_size) {
      m_ok = false;
      return v;
    }
    // Copied byte by byte because a field after a text of odd length need not sit on its natural
    // alignment.
    std::memcpy(&v, m_p + m_pos, sizeof(T));
    m_pos += sizeof(T);
    return v;
  }
  // A zero-terminated UTF-16 text.
  std::wstring Text() {
    std::wstring s;
    for (;;) {
      const auto u = Get<char16_t>();
      if (!m_ok || u == 0) break;
      if (u >= 0xD800 && u <= 0xDBFF) {
        const auto low = Get<char16_t>();
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // The template holds UTF-16, while the result keeps one wchar_t per character, so a
          // surrogate pair is joined. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          s += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
        // A high surrogate without its partner is kept as it is. The unit read after it is kept
        // too, unless it is the zero that ends the text.
        s += static_cast<wchar_t>(u);
        if (low == 0) break;
        s += static_cast<wchar_t>(low);
        continue;
      }
      s += static_cast<wchar_t>(u);
    }
    return s;
  }
  // A text or an ordinal (0xFFFF then a number); 0 alone is none.
  std::wstring TextOrOrdinal(WORD* ordinal) {
    const auto first = Get<WORD>();
    if (first == 0xFFFF) {
      *ordinal = Get<WORD>();
      return {};
    }
    *ordinal = 0;
    if (first == 0) return {};
    // The word just read is the first character of the text, so step back and let Text read it
    // again.
    m_pos -= 2;
    return Text();
  }
  // Rounds up relative to the start of the template, not to the memory address: position 46
  // becomes 49 / 4 * 4 = 48. It may pass the end; the next Get then fails.
  void Align(std::size_t n) { m_pos = (m_pos + n - 1) / n * n; }
  void Skip(std::size_t n) {
    if (m_pos + n > m_size) m_ok = false;
    m_pos += n;
  }

 private:
  const BYTE* m_p;
  std::size_t m_size;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

// Templates name the standard controls by these numbers. An unknown number gives null, on which
// Parse rejects the whole template.
const wchar_t* PredefinedClass(WORD ordinal) {
  switch (ordinal) {
    case 0x80: return L"Button";
    case 0x81: return L"Edit";
    case 0x82: return L"Static";
    case 0x83: return L"ListBox";
    case 0x84: return L"ScrollBar";
    case 0x85: return L"ComboBox";
    default: return nullptr;
  }
}

// All or nothing: null data, another header, an unknown class number or a read past the end gives
// nullopt, so the caller does not see a half-read template.
std::optional<CTemplate> Parse(const void* data, std::size_t size) {
  if (!data) return std::nullopt;
  CReader r(static_cast<const BYTE*>(data), size);
  CTemplate t;
  const auto version = r.Get<WORD>();
  const auto signature = r.Get<WORD>();
  // Only the extended form is written by the resource compiler and read here.
  if (version != 1 || signature != 0xFFFF) return std::nullopt;
  // Fields that are not used still have to be read, in this order, because each read moves the
  // position for the next one.
  r.Get<DWORD>();  // help id
  t.exStyle = r.Get<DWORD>();
  t.style = r.Get<DWORD>();
  const auto count = r.Get<WORD>();
  t.x = r.Get<short>();
  t.y = r.Get<short>();
  t.cx = r.Get<short>();
  t.cy = r.Get<short>();
  WORD ordinal = 0;
  r.TextOrOrdinal(&ordinal);  // menu: none here
  // A class given by number leaves `cls` empty, just as no class does; CreateFromTemplate then
  // uses the standard dialog class.
  t.cls = r.TextOrOrdinal(&ordinal);
  t.title = r.Text();
  // The font block is in the template only when this bit is set. Reading it without the bit, or
  // passing it by with the bit, would misplace the items that follow.
  if (t.style & DS_SETFONT) {
    t.hasFont = true;
    t.pointSize = r.Get<WORD>();
    t.weight = r.Get<WORD>();
    t.italic = r.Get<BYTE>();
    t.charset = r.Get<BYTE>();
    t.face = r.Text();
  }
  // Testing ok() here ends the loop at the first failed read, so a damaged count does not add
  // thousands of empty items. The last, partial item is dropped with the template below.
  for (WORD i = 0; i < count && r.ok(); ++i) {
    // Each item starts on a 4-byte boundary, but the texts and creation data before it can end
    // anywhere.
    r.Align(4);
    CItem item;
    r.Get<DWORD>();  // help id
    item.exStyle = r.Get<DWORD>();
    item.style = r.Get<DWORD>();
    item.x = r.Get<short>();
    item.y = r.Get<short>();
    item.cx = r.Get<short>();
    item.cy = r.Get<short>();
    item.id = r.Get<DWORD>();
    WORD clsOrdinal = 0;
    item.cls = r.TextOrOrdinal(&clsOrdinal);
    if (clsOrdinal) {
      const wchar_t* name = PredefinedClass(clsOrdinal);
      if (!name) return std::nullopt;
      item.cls = name;
    }
    item.title = r.TextOrOrdinal(&item.titleOrdinal);
    // The length word is read first, then that many bytes are passed over. The controls are
    // created without this data.
    r.Skip(r.Get<WORD>());  // creation data
    t.items.push_back(std::move(item));
  }
  if (!r.ok()) return std::nullopt;
  return t;
}

// ---- Dialog state ----

struct CDialog {
  DLGPROC proc = nullptr;
  HFONT font = nullptr;
  bool ownFont = false;
  SIZE base{6, 13};  // dialog base units of the font
  // The control that gets the focus when the dialog is next activated. It may have been destroyed
  // since, so it is checked with IsWindow before use.
  HWND savedFocus = nullptr;
  // 0 means no default button; Enter then falls back to IDOK.
  int defId = 0;
  // Set by EndDialog and polled by RunModal. Setting it does not destroy the window.
  bool ended = false;
  INT_PTR result = 0;
};

// Guards the lookup, insertion and removal of records, not the fields of a record reached through
// Info.
std::mutex g_lock;
std::map<HWND, CDialog>& Dialogs() {
  // Allocated once and not freed, so the map is still there for windows that go away while static
  // objects are being destroyed.
  static auto* m = new std::map<HWND, CDialog>;
  return *m;
}

// The pointer outlives the lock. Map nodes do not move when other dialogs come and go, so it holds
// until this dialog's WM_NCDESTROY erases the record. Look it up again after any call that may
// destroy the dialog.
CDialog* Info(HWND h) {
  std::lock_guard lock(g_lock);
  auto it = Dialogs().find(h);
  return it == Dialogs().end() ? nullptr : &it->second;
}

SIZE BaseUnits(HFONT font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SIZE sz{};
  const wchar_t* alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32W(dc, alphabet, 52, &sz);
  // The font must be out of the device context before its owner can delete it.
  SelectObject(dc, old);
  DeleteDC(dc);
  // The width is the average over the 52 letters, rounded to nearest: an extent of 338 gives 338 /
  // 26 = 13, then (13 + 1) / 2 = 7 for an average of 6.5.
  return SIZE{(sz.cx / 26 + 1) / 2, tm.tmHeight};
}

// The message results a dialog procedure returns directly instead of through
// DWLP_MSGRESULT.
bool DirectResult(UINT msg) {
  return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_COMPAREITEM ||
         msg == WM_VKEYTOITEM || msg == WM_CHARTOITEM || msg == WM_INITDIALOG;
}

// A control's own style decides, so a dialog not shown yet has its order too.
bool Focusable(HWND h) {
  const auto style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  return (style & WS_VISIBLE) && !(style & WS_DISABLED) && (style & WS_TABSTOP);
}

// Like Focusable but without WS_TABSTOP: arrow keys and mnemonics also reach controls that Tab
// passes over, such as the other radio buttons of a group.
bool Usable(HWND h) {
  const auto style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// With a message the control can answer for that one key; without one it reports what it is and
// wants in general.
LRESULT DlgCode(HWND h, MSG* msg = nullptr) { return SendMessageW(h, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg)); }

// The direct child of the dialog a window sits in.
HWND ControlOf(HWND dialog, HWND h) {
  // Climbs from an inner window to the dialog's own child, for example from the edit field of a
  // combo box to the combo box.
  while (h && GetParent(h) != dialog) {
    // GetParent returns the owner for a top-level window, so the climb stops here instead of going
    // on into the owner. The dialog itself therefore yields null.
    if (!(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) return nullptr;
    h = GetParent(h);
  }
  return h;
}

void SetDefaultButton(HWND dialog, HWND focus) {
  // The focused push button is the default while it has the focus; otherwise the
  // dialog's default id is.
  LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  // The high word tells whether there is a default id at all; without it the low word means
  // nothing.
  HWND defButton = HIWORD(static_cast<DWORD>(def)) == DC_HASDEFID ? GetDlgItem(dialog, LOWORD(static_cast<DWORD>(def))) : nullptr;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const LRESULT code = DlgCode(c);
    if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) continue;
    const bool focusedPush = focus && (DlgCode(focus) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON));
    // With the focus on an edit field the button of the default id is marked; with the focus on
    // another push button that one is marked instead, and the default id stays unchanged.
    const bool shouldBeDefault = focusedPush ? c == focus : c == defButton;
    const bool isDefault = (code & DLGC_DEFPUSHBUTTON) != 0;
    // Sent only on a change, so a button that already looks right is not restyled and redrawn.
    if (shouldBeDefault != isDefault) SendMessageW(c, BM_SETSTYLE, shouldBeDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
}

void FocusControl(HWND dialog, HWND control) {
  if (!control) return;
  // An edit field reached by keyboard has its whole text selected, so typing replaces it.
  if (DlgCode(control) & DLGC_HASSETSEL) SendMessageW(control, EM_SETSEL, 0, -1);
  SetFocus(control);
  SetDefaultButton(dialog, control);
}

void Command(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  // A disabled button blocks its command however it was asked for: with Cancel disabled, neither
  // Escape nor WM_CLOSE gets through. An id without a control is still sent, with a null handle,
  // so Escape works in a dialog that has no Cancel button.
  if (control && !IsWindowEnabled(control)) return;
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

// Gives the upper-cased letter after a single '&', or 0. A doubled '&' is a literal one and is
// stepped over: "Save && E&xit" gives 'X'. An '&' at the very end marks nothing.
wchar_t Mnemonic(const std::wstring& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] == L'&') {
      ++i;
      continue;
    }
    wchar_t c = text[i + 1];
    CharUpperBuffW(&c, 1);
    return c;
  }
  return 0;
}

std::wstring Text(HWND h) {
  const int n = GetWindowTextLengthW(h);
  // One character more than the text, for the terminator that GetWindowTextW writes; the resize
  // below drops it again.
  std::wstring s(static_cast<std::size_t>(n) + 1, 0);
  GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

// A mnemonic selects its control: a button is clicked, a label passes the
// focus to the next control that takes it.
bool Mnemonic(HWND dialog, wchar_t ch) {
  wchar_t want = ch;
  CharUpperBuffW(&want, 1);
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    // Hidden and disabled controls do not compete for the letter, so a later usable control with
    // the same one is found.
    if (!Usable(c)) continue;
    const LRESULT code = DlgCode(c);
    if (Mnemonic(Text(c)) != want) continue;
    if (code & DLGC_STATIC) {
      HWND next = c;
      while ((next = GetWindow(next, GW_HWNDNEXT)))
        if (Focusable(next)) break;
      // The key counts as used even when no control after the label can take the focus.
      if (next) FocusControl(dialog, next);
      return true;
    }
    if (code & DLGC_BUTTON) {
      // A push button is clicked without moving the focus. Check boxes and radio buttons take the
      // focus first, so keyboard use goes on from there.
      if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
        SendMessageW(c, BM_CLICK, 0, 0);
      } else {
        FocusControl(dialog, c);
        SendMessageW(c, BM_CLICK, 0, 0);
      }
      return true;
    }
  }
  return false;
}

LRESULT CALLBACK DialogClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefDlgProcW(hwnd, msg, wp, lp); }

void RegisterDialogClass() {
  // The initializer of a static local runs once, even with several threads, so each dialog
  // creation can call this function.
  static const bool done = [] {
    RegisterStandardControls();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &DialogClassProc;
    // DWLP_MSGRESULT and DWLP_DLGPROC live in these extra window bytes. A class that a template
    // names itself has to reserve them as well.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = L"#32770";
    RegisterClassExW(&wc);
    return true;
  }();
  (void)done;
}


void Center(HWND dialog, HWND owner) {
  RECT d, o;
  GetWindowRect(dialog, &d);
  if (owner) {
    // The owner may be a control inside a window; the dialog is centered over the whole top-level
    // window.
    GetWindowRect(GetAncestor(owner, GA_ROOT), &o);
  } else {
    GetWindowRect(GetDesktopWindow(), &o);
  }
  const int w = d.right - d.left, h = d.bottom - d.top;
  int x = o.left + (o.right - o.left - w) / 2, y = o.top + (o.bottom - o.top - h) / 2;
  // Over a small owner near the screen's edge the dialog stays on the screen,
  // its top-left corner first when it is larger than the screen.
  RECT screen{};
  GetWindowRect(GetDesktopWindow(), &screen);
  // The lower bound is applied last, so it wins. With a screen from 0 to 1024 and a width of 1200,
  // min gives at most -176 and max brings it back to 0.
  x = std::max<int>(std::min<int>(x, screen.right - w), screen.left);
  y = std::max<int>(std::min<int>(y, screen.bottom - h), screen.top);
  SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Makes the dialog and its controls; shows it when the template says so (a
// modal loop shows it itself).
HWND CreateFromTemplate(HINSTANCE instance, const void* data, std::size_t size, HWND parent, DLGPROC proc,
                        LPARAM param, bool modal) {
  // The order matters: the font sets the units, the units place the window and its controls, and
  // WM_INITDIALOG comes when all controls exist. Returns null on failure or when the dialog was
  // destroyed during WM_INITDIALOG.
  RegisterDialogClass();
  const auto t = Parse(data, size);
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HFONT font = nullptr;
  bool ownFont = false;
  if (t->hasFont) {
    LOGFONTW lf{};
    // A negative height asks for the character height without internal leading. At 96 dots per
    // inch, 8 points become MulDiv(8, 96, 72) = 11 pixels.
    lf.lfHeight = -MulDiv(t->pointSize, 96, 72);
    lf.lfWeight = t->weight;
    lf.lfItalic = t->italic;
    lf.lfCharSet = t->charset;
    // A longer face name is cut; the last element stays zero from the initialization and ends the
    // text.
    std::wcsncpy(lf.lfFaceName, t->face.c_str(), LF_FACESIZE - 1);
    font = CreateFontIndirectW(&lf);
    ownFont = true;
  }
  const SIZE base = BaseUnits(font);
  auto toPixels = [&](int x, int y, int cx, int cy) {
    // Both edges are converted, not the size, so controls that touch in the template also touch in
    // pixels. With a base width of 6, x = 1 and cx = 1 give 2 to 3, and a neighbor at x = 2 starts
    // at 3.
    return RECT{MulDiv(x, base.cx, 4), MulDiv(y, base.cy, 8), MulDiv(x + cx, base.cx, 4), MulDiv(y + cy, base.cy, 8)};
  };
  RECT client = toPixels(t->x, t->y, t->cx, t->cy);
  // The window stays hidden while its controls are made. The template's own style is consulted
  // again at the end.
  DWORD style = t->style & ~WS_VISIBLE;
  RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
  DWORD exStyle = t->exStyle | ((t->style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
  // A dialog used as a page inside another becomes a plain child, and WS_EX_CONTROLPARENT lets
  // TabOrder put its controls in the outer dialog's order.
  if (style & DS_CONTROL) {
    style = (style & ~(WS_CAPTION | WS_SYSMENU)) | WS_CHILD;
    exStyle |= WS_EX_CONTROLPARENT;
  }
  // The template gives the client size, so the frame is added here. Only the size of this
  // rectangle is used; the position comes from `at`.
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  POINT at{client.left, client.top};
  // The template's position is relative to the parent's client area. A child window takes it like
  // that, a top-level one needs screen coordinates.
  if (parent && !(style & WS_CHILD)) ClientToScreen(parent, &at);
  const std::wstring cls = t->cls.empty() ? L"#32770" : t->cls;
  HWND dialog;
  {
    // The dialog's record exists before its first message.
    dialog = CreateWindowExW(exStyle, cls.c_str(), t->title.c_str(), style, at.x, at.y, frame.right - frame.left,
                             frame.bottom - frame.top, parent, nullptr, instance, nullptr);
  }
  if (!dialog) {
    if (ownFont) DeleteObject(font);
    return nullptr;
  }
  {
    // Messages sent during CreateWindowExW have already passed through DefDlgProcW without a
    // record or a dialog procedure, so that function has to cope with both being absent.
    std::lock_guard lock(g_lock);
    CDialog& info = Dialogs()[dialog];
    info.proc = proc;
    info.font = font;
    info.ownFont = ownFont;
    info.base = base;
  }
  // From here on the dialog procedure sees the messages, beginning with WM_SETFONT when there is a
  // font.
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  if (font) SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const CItem& item : t->items) {
    const RECT r = toPixels(item.x, item.y, item.cx, item.cy);
    // A title given as an id reaches the control as the template holds it,
    // 0xFFFF then the id: a bitmap or icon static loads the image it names.
    const std::wstring ordinalTitle{static_cast<wchar_t>(0xFFFF), static_cast<wchar_t>(item.titleOrdinal)};
    const wchar_t* title = item.titleOrdinal ? ordinalTitle.c_str() : item.title.c_str();
    HWND c = CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, item.cls.c_str(), title,
                             (item.style | WS_CHILD) & ~WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             dialog, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance, nullptr);
    // Unlike above, the font is not deleted here: the record exists by now, and DefDlgProcW
    // deletes the font with it on WM_NCDESTROY. The error is set after DestroyWindow so that the
    // teardown cannot overwrite it.
    if (!c) {
      // A control that cannot be made fails the dialog, as on Windows.
      DestroyWindow(dialog);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (font) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The class has to be tested too, because the low style bits mean something else in other
    // classes: the value of BS_DEFPUSHBUTTON is SS_CENTER in a static. Parse turns the button
    // number into exactly this name.
    if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && item.cls == L"Button") {
      std::lock_guard lock(g_lock);
      Dialogs()[dialog].defId = static_cast<int>(item.id);
    }
  }
  if (t->style & DS_CENTER) Center(dialog, parent);
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  const LRESULT focusByManager = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  // The dialog procedure may have destroyed the window while it handled WM_INITDIALOG.
  if (!IsWindow(dialog)) return nullptr;
  if (const CDialog* info = Info(dialog); info && info->ended) {
    // Ended during WM_INITDIALOG: a modal dialog is destroyed before it is shown
    // and before the focus is set; a modeless one stays hidden.
    return dialog;
  }
  if (focusByManager) {
    // TRUE: the dialog manager gives the focus (to the control WM_INITDIALOG named).
    first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (first) {
      // Only remembered here. The focus moves when the dialog is activated and DefDlgProcW
      // restores the saved control.
      if (CDialog* info = Info(dialog)) info->savedFocus = first;
    }
  } else if (IsWindow(dialog)) {
    // The procedure returned FALSE because it set the focus itself; its choice is remembered, or
    // the activation would go to the first control.
    if (CDialog* info = Info(dialog); info && GetFocus() && IsChild(dialog, GetFocus())) info->savedFocus = GetFocus();
  }
  if (!IsWindow(dialog)) return nullptr;
  if ((t->style & WS_VISIBLE) && !modal) ShowWindow(dialog, SW_SHOWNORMAL);
  return dialog;
}

const void* TemplateResource(HINSTANCE instance, LPCWSTR name, std::size_t* size) {
  HRSRC res = FindResourceW(instance, name, RT_DIALOG);
  if (!res) return nullptr;
  *size = SizeofResource(instance, res);
  // The memory belongs to the loaded module, so the callers do not free it.
  return LockResource(LoadResource(instance, res));
}

INT_PTR RunModal(HWND dialog, HWND owner) {
  // EndDialog was already called in WM_INITDIALOG: the owner is not disabled and the dialog does
  // not appear.
  if (const CDialog* info = Info(dialog); info && info->ended) {
    const INT_PTR result = info->result;
    DestroyWindow(dialog);
    return result;
  }
  // The owner (its top-level window) is disabled while the dialog runs.
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // Remembers whether this call did the disabling. A second dialog over the same owner finds it
  // disabled already and must not enable it while the first is still running.
  const bool disabled = root && IsWindowEnabled(root);
  if (disabled) EnableWindow(root, FALSE);
  ShowWindow(dialog, SW_SHOWNORMAL);
  // A quit request ends the dialog and goes on to the outer loop.
  const std::optional<int> quit = platform::ui::RunModalLoop(dialog, [&] {
    // Looked up afresh each time, because the record disappears if the window is destroyed from
    // elsewhere; that ends the loop as well.
    const CDialog* info = Info(dialog);
    return !info || info->ended;
  });
  // Stays -1 when the loop ended without EndDialog, through a quit request or the loss of the
  // window. The result has to be read before DestroyWindow, which erases the record.
  INT_PTR result = -1;
  if (CDialog* info = Info(dialog); info && info->ended) result = info->result;
  // Enabled before the dialog goes away: a disabled window cannot be activated, and the system
  // would otherwise hand activation to some other window.
  if (disabled) EnableWindow(root, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (root && IsWindow(root)) SetActiveWindow(root);
  if (quit) PostQuitMessage(*quit);
  return result;
}

}  // namespace

LRESULT DefDlgProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Read from the window on each message, so a procedure replaced through DWLP_DLGPROC takes
  // effect with the next one.
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC));
  if (proc) {
    // Cleared first, so a procedure that handles the message without setting a result returns 0
    // and not the value of an earlier message.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc(hwnd, msg, wp, lp);
    // The procedure may have destroyed the dialog; neither its window data nor its record can be
    // used then.
    if (!IsWindow(hwnd)) return 0;
    // For most messages nonzero just means handled and the result is in DWLP_MSGRESULT. For the
    // direct ones the return value is the result itself, such as the brush for WM_CTLCOLORSTATIC.
    if (handled) return DirectResult(msg) ? handled : GetWindowLongPtrW(hwnd, DWLP_MSGRESULT);
    if (DirectResult(msg) && msg != WM_INITDIALOG && handled) return handled;
  }
  CDialog* info = Info(hwnd);
  switch (msg) {
    // Closing becomes a Cancel command and destroys nothing by itself; the dialog procedure
    // decides what follows.
    case WM_CLOSE:
      Command(hwnd, IDCANCEL);
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      // Goes through the dialog procedure, which can supply its own background brush; `wp` is the
      // device context in both messages.
      LRESULT brush = SendMessageW(hwnd, WM_CTLCOLORDLG, wp, reinterpret_cast<LPARAM>(hwnd));
      FillRect(reinterpret_cast<HDC>(wp), &r, brush ? reinterpret_cast<HBRUSH>(brush) : GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_CTLCOLOREDIT:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    case WM_GETFONT: return info ? reinterpret_cast<LRESULT>(info->font) : 0;
    case WM_SETFONT:
      if (info) info->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case DM_GETDEFID:
      return info && info->defId ? MAKELONG(static_cast<WORD>(info->defId), DC_HASDEFID) : 0;
    case DM_SETDEFID: {
      if (info) info->defId = static_cast<int>(wp);
      for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const LRESULT code = DlgCode(c);
        if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) continue;
        const bool def = GetDlgCtrlID(c) == static_cast<int>(wp);
        SendMessageW(c, BM_SETSTYLE, def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
      }
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      // With `lp` set, `wp` is the handle of the control to focus; otherwise it is the direction,
      // nonzero for the previous control.
      HWND target = lp ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(hwnd, GetFocus(), wp != 0);
      FocusControl(hwnd, target);
      return 0;
    }
    case WM_ACTIVATE:
      if (info && LOWORD(static_cast<DWORD>(wp)) == WA_INACTIVE) {
        HWND f = GetFocus();
        // Saved only while the focus is still inside the dialog, so a focus that has already moved
        // elsewhere does not replace the last good choice.
        if (f && IsChild(hwnd, f)) info->savedFocus = f;
        return 0;
      }
      [[fallthrough]];
    case WM_SETFOCUS: {
      // Back to the control that had the focus, or the first that takes it.
      HWND target = info && info->savedFocus && IsWindow(info->savedFocus) ? info->savedFocus
                                                                             : GetNextDlgTabItem(hwnd, nullptr, FALSE);
      if (target) FocusControl(hwnd, target);
      return 0;
    }
    // The record ends here, and pointers obtained from Info for this dialog are invalid
    // afterwards.
    case WM_NCDESTROY: {
      std::lock_guard lock(g_lock);
      auto it = Dialogs().find(hwnd);
      if (it != Dialogs().end()) {
        if (it->second.ownFont) DeleteObject(it->second.font);
        Dialogs().erase(it);
      }
      break;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}


HWND CreateDialogIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
  // The caller gives no size, so the limit is only nominal. Half of SIZE_MAX leaves room for the
  // sums in CReader's bounds checks, which would wrap near the maximum.
  return CreateFromTemplate(instance, dialogTemplate, SIZE_MAX / 2, parent, proc, param, false);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  std::size_t size = 0;
  const void* data = TemplateResource(instance, name, &size);
  if (!data) return nullptr;
  return CreateFromTemplate(instance, data, size, parent, proc, param, false);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
  HWND dialog = CreateFromTemplate(instance, dialogTemplate, SIZE_MAX / 2, parent, proc, param, true);
  // A dialog that could not be made gives -1. One that was ended in WM_INITDIALOG still has a
  // window here, and RunModal returns its result at once.
  return dialog ? RunModal(dialog, parent) : -1;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  std::size_t size = 0;
  const void* data = TemplateResource(instance, name, &size);
  if (!data) return -1;
  HWND dialog = CreateFromTemplate(instance, data, size, parent, proc, param, true);
  return dialog ? RunModal(dialog, parent) : -1;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  CDialog* info = Info(dialog);
  if (!info) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only marks the dialog. It lives on until RunModal sees the flag, so the dialog procedure can
  // finish its work after this call; a modeless dialog is left for its creator to destroy.
  info->ended = true;
  info->result = result;
  // The modal loop notices at its next message; a posted nothing wakes it.
  PostMessageW(dialog, WM_NULL, 0, 0);
  return TRUE;
}

namespace {
// The controls of a dialog in tab order; the controls of a child that is a
// control parent (a property page, a child dialog) take its place.
void TabOrder(HWND parent, std::vector<HWND>& order) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    // A hidden or disabled page is added as a single entry instead of its controls; Focusable then
    // rejects that entry, so Tab passes over the whole page.
    if ((GetWindowLongW(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && Usable(c)) TabOrder(c, order);
    else order.push_back(c);
  }
}
}  // namespace

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> order;
  TabOrder(dialog, order);
  if (order.empty()) return nullptr;
  const auto n = static_cast<int>(order.size());
  int at = -1;
  // The focus may be in an inner window that is not listed, such as the edit field of a combo box,
  // so climb until a listed ancestor is found. A window outside the dialog counts as no control.
  for (HWND h = control; h && h != dialog && at < 0; h = GetParent(h)) {
    for (int i = 0; i < n; ++i)
      if (order[static_cast<std::size_t>(i)] == h) at = i;
    if (at >= 0) control = h;
  }
  const int step = previous ? -1 : 1;
  // Without a start, begin just outside the list, so the first step lands on the first entry going
  // forward or the last going back.
  int i = at < 0 ? (previous ? n : -1) : at;
  for (int k = 0; k < n; ++k) {
    // Adding n keeps the index from going negative: with n = 4, a step back from 0 gives (-1 + 4)
    // % 4 = 3. After n steps the search is back at the start, which is thus tried last.
    i = ((i + step) % n + n) % n;
    if (Focusable(order[static_cast<std::size_t>(i)])) return order[static_cast<std::size_t>(i)];
  }
  return at >= 0 ? control : nullptr;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  control = ControlOf(dialog, control);
  if (!control) return nullptr;
  // The group: from the last WS_GROUP control at or before it up to the next.
  HWND first = control;
  while (!(GetWindowLongW(first, GWL_STYLE) & WS_GROUP)) {
    HWND prev = GetWindow(first, GW_HWNDPREV);
    if (!prev) break;
    first = prev;
  }
  std::vector<HWND> group;
  for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
    if (h != first && (GetWindowLongW(h, GWL_STYLE) & WS_GROUP)) break;
    group.push_back(h);
  }
  const auto n = static_cast<int>(group.size());
  // The control is certain to be found: no WS_GROUP lies between `first` and it, so the loop above
  // cannot stop before reaching it.
  const int at = static_cast<int>(std::find(group.begin(), group.end(), control) - group.begin());
  for (int k = 1; k <= n; ++k) {
    // Wraps round inside the group: with three members, going back from index 0 gives (-1 + 3) % 3
    // = 2. At k = n the control itself comes up again.
    HWND h = group[static_cast<std::size_t>(((at + (previous ? -k : k)) % n + n) % n)];
    if (Usable(h)) return h;
  }
  return control;
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  // FALSE means the message is not for this dialog and the caller must dispatch it. After TRUE it
  // has been dealt with, dispatching included, and must not be dispatched again.
  if (!msg || !dialog || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return FALSE;
  HWND focus = ControlOf(dialog, msg->hwnd);
  switch (msg->message) {
    case WM_KEYDOWN: {
      const LRESULT code = DlgCode(msg->hwnd, msg);
      // Leaving the switch sends the key to the control as an ordinary message, so a control that
      // wants all keys also gets Tab, Enter and Escape.
      if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) break;
      switch (msg->wParam) {
        case VK_TAB:
          if (code & DLGC_WANTTAB) break;
          SendMessageW(dialog, WM_NEXTDLGCTL, GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0);
          return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & DLGC_WANTARROWS) break;
          const bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(dialog, focus, back);
          if (next && next != focus) {
            FocusControl(dialog, next);
            // Moving onto a radio button with an arrow key also selects it.
            if (DlgCode(next) & DLGC_RADIOBUTTON) SendMessageW(next, BM_CLICK, 0, 0);
          }
          return TRUE;
        }
        case VK_RETURN: {
          // The focused push button, else the default one, else IDOK.
          if (focus && (DlgCode(focus) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) && IsWindowEnabled(focus)) {
            Command(dialog, GetDlgCtrlID(focus));
            return TRUE;
          }
          const auto def = static_cast<DWORD>(SendMessageW(dialog, DM_GETDEFID, 0, 0));
          Command(dialog, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
          return TRUE;
        }
        case VK_ESCAPE:
          Command(dialog, IDCANCEL);
          return TRUE;
        default: break;
      }
      break;
    }
    case WM_CHAR: {
      const LRESULT code = DlgCode(msg->hwnd, msg);
      if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) break;
      // These belong to keys that the dialog handles in WM_KEYDOWN, so the characters are
      // swallowed and do not reach the control.
      if (msg->wParam == L'\t' || msg->wParam == L'\r' || msg->wParam == 0x1B) return TRUE;
      // A letter without Alt works as a mnemonic only when the control does not want characters:
      // on a button it does, in an edit field it is typed.
      if (Mnemonic(dialog, static_cast<wchar_t>(msg->wParam))) return TRUE;
      break;
    }
    case WM_SYSCHAR:
      // With Alt held the control is not asked, so mnemonics also work from an edit field.
      if (Mnemonic(dialog, static_cast<wchar_t>(msg->wParam))) return TRUE;
      break;
    default: break;
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  CDialog* info = Info(dialog);
  if (!info || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The same conversion as in CreateFromTemplate, so the result matches the placed controls. With
  // a base of 7 by 13, a right edge of 50 becomes 88 and a bottom edge of 14 becomes 23.
  rect->left = MulDiv(rect->left, info->base.cx, 4);
  rect->right = MulDiv(rect->right, info->base.cx, 4);
  rect->top = MulDiv(rect->top, info->base.cy, 8);
  rect->bottom = MulDiv(rect->bottom, info->base.cy, 8);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  // These are the units of the system font. A dialog with its own font has others, which
  // MapDialogRect uses.
  const SIZE s = BaseUnits(nullptr);
  return static_cast<LONG>(MAKELONG(static_cast<WORD>(s.cx), static_cast<WORD>(s.cy)));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageW(c, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int count) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    if (buffer && count > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(c, buffer, count));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The same bits give different texts: 0xFFFFFFFF is "-1" when signed and "4294967295" when not.
  const std::wstring text = isSigned ? std::to_wstring(static_cast<int>(value)) : std::to_wstring(value);
  return SetDlgItemTextW(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  // Set to FALSE up front, so each early return reports failure. The returned 0 alone cannot be
  // told from a real zero.
  if (translated) *translated = FALSE;
  wchar_t buffer[64];
  if (!GetDlgItem(dialog, id)) return 0;
  GetDlgItemTextW(dialog, id, buffer, 64);
  // Leading and trailing blanks are allowed; anything else, or a value out of
  // range, is not translated.
  std::wstring s(buffer);
  const auto b = s.find_first_not_of(L" \t");
  const auto e = s.find_last_not_of(L" \t");
  if (b == std::wstring::npos) return 0;
  s = s.substr(b, e - b + 1);
  bool negative = false;
  std::size_t i = 0;
  // A sign is accepted only for signed values; otherwise it fails the digit test below. A sign
  // with no digits after it is rejected as well.
  if (isSigned && (s[0] == L'-' || s[0] == L'+')) {
    negative = s[0] == L'-';
    i = 1;
  }
  if (i == s.size()) return 0;
  unsigned long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < L'0' || s[i] > L'9') return 0;
    v = v * 10 + static_cast<unsigned>(s[i] - L'0');
    // Tested after each digit, so the 64-bit value cannot overflow however many digits follow.
    if (v > 0xFFFFFFFFull) return 0;
  }
  if (isSigned) {
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
    if ((!negative && v > 0x7FFFFFFFull) || (negative && v > 0x80000000ull)) return 0;
    if (translated) *translated = TRUE;
    return static_cast<UINT>(negative ? -static_cast<long long>(v) : static_cast<long long>(v));
  }
  if (translated) *translated = TRUE;
  return static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  // Ids in the range without a control are passed over. A `check` outside the range clears all the
  // buttons.
  for (int id = first; id <= last; ++id)
    if (HWND c = GetDlgItem(dialog, id)) SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}
