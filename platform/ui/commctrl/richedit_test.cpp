// The editable rich edit: typing (a character above U+FFFF included), the
// caret keys, selection, the password character, the limit, lower case,
// read-only, alignment and character format, the change notifications, and
// the pixels it draws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/desktop/clipboard.h"
#include "platform/ui/testing/canvas.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/user/input.h"
#include "platform/ui/x11/x11.h"

using platform::ui::testing::CMessageLog;
using platform::ui::testing::Pump;

namespace {

const bool kPinnedFonts = [] {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  return true;
}();

std::wstring Text(HWND h) {
  const int n = GetWindowTextLengthW(h);
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

std::pair<DWORD, DWORD> Sel(HWND h) {
  DWORD a = 0, b = 0;
  SendMessageW(h, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  return {a, b};
}

class RichEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KELVO_UI_HEADLESS", "1", 1);  // the clipboard is the process's own
    m_parent = m_log.Create("parent", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
    SetActiveWindow(m_parent);
    m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
      const WORD code = HIWORD(static_cast<DWORD>(wp));
      notes.push_back(code == EN_CHANGE ? "change" : code == EN_UPDATE ? "update" : code == EN_MAXTEXT ? "maxtext" : "other");
      return 0;
    });
  }
  void TearDown() override {
    DestroyWindow(m_parent);
    Pump();
  }
  HWND Rich(DWORD style, int cx = 200, int cy = 24, const wchar_t* text = L"") {
    HWND h = CreateWindowExW(0, RICHEDIT_CLASSW, text, WS_CHILD | WS_VISIBLE | style, 10, 10, cx, cy, m_parent,
                             reinterpret_cast<HMENU>(7), nullptr, nullptr);
    return h;
  }
  // Keys as the user presses them, translated as a program's loop does.
  void Press(UINT key, bool shift = false, bool control = false) {
    if (shift) platform::ui::InjectKey(VK_SHIFT, true);
    if (control) platform::ui::InjectKey(VK_CONTROL, true);
    platform::ui::InjectKeyPress(key);
    if (control) platform::ui::InjectKey(VK_CONTROL, false);
    if (shift) platform::ui::InjectKey(VK_SHIFT, false);
    Pump();
  }
  void Type(const std::wstring& text) {
    platform::ui::InjectText(text);
    Pump();
  }
  CMessageLog m_log;
  HWND m_parent = nullptr;
  std::vector<std::string> notes;
};

TEST_F(RichEditTest, TypedCodePointsAndTheEditingKeys) {
  HWND rich = Rich(ES_AUTOHSCROLL);
  SetFocus(rich);
  // One WM_CHAR per code point: Latin, Cyrillic and one above U+FFFF, each one character.
  Type(L"ab\x0416\x044F\x1F600");
  EXPECT_EQ(Text(rich), L"ab\x0416\x044F\x1F600");
  EXPECT_EQ(SendMessageW(rich, WM_GETTEXTLENGTH, 0, 0), 5);
  EXPECT_EQ(Sel(rich), std::make_pair(DWORD{5}, DWORD{5}));

  struct Step {
    const char* what;
    std::vector<UINT> keys;  // negative-free: shift and control given below
    bool shift;
    bool control;
    std::wstring typed;
    std::wstring text;
    DWORD selStart, selEnd;
  };
  const Step steps[] = {
      {"home, then type", {VK_HOME}, false, false, L"X", L"Xab\x0416\x044F\x1F600", 1, 1},
      {"end, backspace", {VK_END}, false, false, L"\b", L"Xab\x0416\x044F", 5, 5},
      {"two lefts, delete", {VK_LEFT, VK_LEFT, VK_DELETE}, false, false, L"", L"Xab\x044F", 3, 3},
      {"shift+left selects", {VK_LEFT, VK_LEFT}, true, false, L"", L"Xab\x044F", 1, 3},
      {"typing replaces the selection", {}, false, false, L"yz", L"Xyz\x044F", 3, 3},
      {"right past the end stays", {VK_RIGHT, VK_RIGHT, VK_RIGHT}, false, false, L"", L"Xyz\x044F", 4, 4},
      {"ctrl+a selects all", {'A'}, false, true, L"", L"Xyz\x044F", 0, 4},
      {"backspace clears the selection", {}, false, false, L"\b", L"", 0, 0},
      {"backspace at the start does nothing", {VK_HOME}, false, false, L"\b", L"", 0, 0},
      {"enter is no character in one line", {}, false, false, L"a\rb", L"ab", 2, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    for (UINT k : s.keys) Press(k, s.shift, s.control);
    if (!s.typed.empty()) Type(s.typed);
    EXPECT_EQ(Text(rich), s.text);
    EXPECT_EQ(Sel(rich), std::make_pair(s.selStart, s.selEnd));
  }
  // Control characters other than the editing ones are ignored, and so are
  // values that are no character.
  Type(std::wstring(1, wchar_t{0x7}) + L"\x1B");
  for (const auto value : {0xD800u, 0xDFFFu, 0x110000u}) SendMessageW(rich, WM_CHAR, value, 0);
  EXPECT_EQ(Text(rich), L"ab");
}

TEST_F(RichEditTest, MultiLineParagraphsAndVerticalKeys) {
  HWND rich = Rich(ES_MULTILINE | ES_WANTRETURN, 200, 100);
  SetFocus(rich);
  Type(L"first\rsecond line\rthird");
  EXPECT_EQ(Text(rich), L"first\nsecond line\nthird");
  EXPECT_EQ(SendMessageW(rich, EM_GETLINECOUNT, 0, 0), 3);
  Press(VK_HOME);
  EXPECT_EQ(Sel(rich).first, 18u);  // the start of the third paragraph
  Press(VK_UP);
  EXPECT_EQ(Sel(rich).first, 6u);  // the second, at the same x
  Press(VK_END);
  EXPECT_EQ(Sel(rich).first, 17u);
  Press(VK_DOWN);  // beyond the short third line: its end
  EXPECT_EQ(Sel(rich).first, 23u);
  Press(VK_HOME, false, true);
  EXPECT_EQ(Sel(rich).first, 0u);
  Press(VK_END, true, true);
  EXPECT_EQ(Sel(rich), std::make_pair(DWORD{0}, DWORD{23}));
  // WM_SETTEXT keeps every paragraph of a multi-line edit; a single-line edit
  // keeps the first.
  SetWindowTextW(rich, L"one\r\ntwo");
  EXPECT_EQ(Text(rich), L"one\ntwo");
  HWND single = Rich(0);
  SetWindowTextW(single, L"one\r\ntwo");
  EXPECT_EQ(Text(single), L"one");
  SendMessageW(single, EM_SETSEL, 3, 3);
  SendMessageW(single, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"+\r\nrest"));
  EXPECT_EQ(Text(single), L"one+");
}

TEST_F(RichEditTest, AMultiLineEditBreaksItsParagraphsAtSpaces) {
  const wchar_t* text = L"one two three four five six seven eight nine ten";
  HWND wrapped = Rich(ES_MULTILINE, 100, 120, text);
  HWND scrolling = Rich(ES_MULTILINE | ES_AUTOHSCROLL, 100, 120, text);
  EXPECT_EQ(SendMessageW(scrolling, EM_GETLINECOUNT, 0, 0), 1);
  const LRESULT lines = SendMessageW(wrapped, EM_GETLINECOUNT, 0, 0);
  EXPECT_GE(lines, 3);
  // Home and End keep to the shown line; each line but the last ends after a space.
  SetFocus(wrapped);
  Press(VK_HOME, false, true);
  std::wstring all = text;
  DWORD start = 0;
  for (LRESULT line = 0; line < lines; ++line) {
    SCOPED_TRACE(line);
    Press(VK_END);
    const DWORD end = Sel(wrapped).first;
    EXPECT_GT(end, start);
    if (line + 1 < lines) EXPECT_EQ(all[end - 1], L' ');
    else EXPECT_EQ(end, all.size());
    Press(VK_HOME);
    EXPECT_EQ(Sel(wrapped).first, start);
    Press(VK_DOWN);
    Press(VK_HOME);
    start = end;
  }
  // A word longer than a line is broken inside it.
  SetWindowTextW(wrapped, L"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
  EXPECT_GE(SendMessageW(wrapped, EM_GETLINECOUNT, 0, 0), 2);
}

TEST_F(RichEditTest, TheLimitCutsTypingAndInsertedTextButNotSetText) {
  HWND rich = Rich(0);
  SendMessageW(rich, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_UPDATE);
  SendMessageW(rich, EM_LIMITTEXT, 5, 0);
  EXPECT_EQ(SendMessageW(rich, EM_GETLIMITTEXT, 0, 0), 5);
  SetFocus(rich);
  Type(L"abcdefg");
  EXPECT_EQ(Text(rich), L"abcde");
  EXPECT_EQ(notes, (std::vector<std::string>{"update", "change", "update", "change", "update", "change", "update", "change",
                                              "update", "change", "maxtext", "maxtext"}));
  // A replaced selection frees room; inserted text is cut to what fits.
  SendMessageW(rich, EM_SETSEL, 1, 3);
  SendMessageW(rich, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"WXYZ"));
  EXPECT_EQ(Text(rich), L"aWXde");
  // The program's own text is never cut.
  SetWindowTextW(rich, L"longer than five");
  EXPECT_EQ(Text(rich), L"longer than five");
  // A limit of 0 is the large default; EM_EXLIMITTEXT takes it in lParam.
  SendMessageW(rich, EM_LIMITTEXT, 0, 0);
  EXPECT_EQ(SendMessageW(rich, EM_GETLIMITTEXT, 0, 0), 65536);
  SendMessageW(rich, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
  EXPECT_EQ(SendMessageW(rich, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
  // Without the event mask no EN_CHANGE or EN_UPDATE is sent.
  SendMessageW(rich, EM_SETEVENTMASK, 0, ENM_NONE);
  notes.clear();
  Type(L"x");
  EXPECT_TRUE(notes.empty());
}

TEST_F(RichEditTest, StylesLowerCaseAndReadOnly) {
  struct Case {
    DWORD style;
    std::wstring typed;
    std::wstring text;
  };
  const Case cases[] = {
      {0, L"AbЖ1", L"AbЖ1"},
      {ES_LOWERCASE, L"AbЖ1", L"abж1"},
      {ES_UPPERCASE, L"AbЖ1", L"ABЖ1"},
      {ES_READONLY, L"AbЖ1", L""},
  };
  for (const Case& c : cases) {
    HWND rich = Rich(c.style);
    SetFocus(rich);
    Type(c.typed);
    EXPECT_EQ(Text(rich), c.text) << std::hex << c.style;
    DestroyWindow(rich);
  }
  // A read-only edit's caret keys still move; EM_SETREADONLY lifts it.
  HWND rich = Rich(ES_READONLY, 200, 24, L"text");
  SetFocus(rich);
  Press(VK_END);
  Press(VK_LEFT, true);
  EXPECT_EQ(Sel(rich), std::make_pair(DWORD{3}, DWORD{4}));
  Press(VK_DELETE);
  EXPECT_EQ(Text(rich), L"text");
  SendMessageW(rich, EM_SETREADONLY, FALSE, 0);
  Press(VK_DELETE);
  EXPECT_EQ(Text(rich), L"tex");
}

// What a rich edit draws, into a canvas of its size.
struct CShot {
  ui_test::CCanvas canvas;
  explicit CShot(HWND h, int w, int hgt) : canvas(w, hgt, RGB(1, 2, 3)) {
    SendMessageW(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc), 0x04);
  }
  // The columns holding ink (not the window colour).
  std::pair<int, int> Ink() const {
    int first = -1, last = -1;
    const std::uint32_t back = GetSysColor(COLOR_WINDOW);
    const std::uint32_t backRgb = ((back & 0xFF) << 16) | (back & 0xFF00) | ((back >> 16) & 0xFF);
    for (int x = 0; x < canvas.w; ++x)
      for (int y = 0; y < canvas.h; ++y)
        if (canvas.At(x, y) != backRgb) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    return {first, last};
  }
  bool operator==(const CShot& o) const {
    return std::memcmp(canvas.bits, o.canvas.bits, sizeof(std::uint32_t) * canvas.w * canvas.h) == 0;
  }
};

TEST_F(RichEditTest, APasswordIsKeptAndOnlyItsMaskIsDrawn) {
  HWND rich = Rich(0);
  SendMessageW(rich, EM_SETPASSWORDCHAR, 0x25CF, 0);
  EXPECT_EQ(SendMessageW(rich, EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
  SetFocus(rich);
  Type(L"Пароль1");
  EXPECT_EQ(Text(rich), L"Пароль1");
  SetFocus(m_parent);  // no caret in the picture
  HWND shown = Rich(0, 200, 24, L"\x25CF\x25CF\x25CF\x25CF\x25CF\x25CF\x25CF");
  const CShot masked(rich, 200, 24), plain(shown, 200, 24);
  EXPECT_TRUE(masked == plain);
  EXPECT_GT(masked.Ink().first, 0);
  // Without the mask the text itself shows.
  SendMessageW(rich, EM_SETPASSWORDCHAR, 0, 0);
  EXPECT_FALSE(CShot(rich, 200, 24) == plain);
}

TEST_F(RichEditTest, AlignmentMarginsAndCharacterFormat) {
  HWND rich = Rich(0, 300, 30, L"Mitte");
  // PARAFORMAT2 as the text view sends it; a wrong size is refused.
  PARAFORMAT2 pf{};
  pf.cbSize = sizeof pf;
  pf.dwMask = PFM_ALIGNMENT;
  SendMessageW(rich, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
  const int width = [&] {
    const auto ink = CShot(rich, 300, 30).Ink();
    EXPECT_LE(ink.first, 1);  // no margin: the text starts at the left
    return ink.second - ink.first + 1;
  }();
  struct Case {
    WORD align;
    int first;  // where the ink starts, within 2 pixels
  };
  for (const Case& c : {Case{PFA_CENTER, (300 - width) / 2}, Case{PFA_RIGHT, 300 - width}, Case{PFA_LEFT, 0}}) {
    pf.wAlignment = c.align;
    EXPECT_TRUE(SendMessageW(rich, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf)));
    EXPECT_NEAR(CShot(rich, 300, 30).Ink().first, c.first, 3) << c.align;
  }
  pf.cbSize = 100;
  EXPECT_FALSE(SendMessageW(rich, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf)));
  SendMessageW(rich, EM_SETMARGINS, EC_LEFTMARGIN, 20);
  EXPECT_NEAR(CShot(rich, 300, 30).Ink().first, 20, 1);
  EXPECT_EQ(SendMessageW(rich, EM_GETMARGINS, 0, 0), 20);

  // The character format as the text view sends it: the 8-bit message with CHARFORMAT2A.
  CHARFORMAT2A cf{};
  cf.cbSize = sizeof cf;
  cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_FACE | CFM_SIZE | CFM_COLOR;
  cf.dwEffects = CFE_BOLD | CFE_UNDERLINE;
  cf.yHeight = 14 * 1440 / 72;
  cf.crTextColor = RGB(200, 0, 0);
  std::strcpy(cf.szFaceName, "DejaVu Sans");
  const auto before = CShot(rich, 300, 30).Ink();
  EXPECT_TRUE(SendMessageA(rich, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf)));
  const auto runs = platform::ui::RichEditRuns(rich);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].effects, CFE_BOLD | CFE_UNDERLINE);
  EXPECT_EQ(runs[0].color, RGB(200, 0, 0));
  EXPECT_EQ(runs[0].height, 280);
  const CShot big(rich, 300, 30);
  EXPECT_GT(big.Ink().second - big.Ink().first, before.second - before.first);  // bold and larger
  bool red = false;
  for (int x = 0; x < 300 && !red; ++x)
    for (int y = 0; y < 30 && !red; ++y) red = big.canvas.Colour(x, y) == RGB(200, 0, 0);
  EXPECT_TRUE(red);
  // Typed text continues the format; the format reads back.
  SendMessageW(rich, EM_SETSEL, 5, 5);
  SendMessageW(rich, WM_CHAR, L'!', 0);
  EXPECT_EQ(platform::ui::RichEditRuns(rich).size(), 1u);
  CHARFORMAT2W back{};
  back.cbSize = sizeof back;
  SendMessageW(rich, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&back));
  EXPECT_EQ(std::wstring(back.szFaceName), L"DejaVu Sans");
  EXPECT_EQ(back.yHeight, 280);
  EXPECT_EQ(back.wWeight, FW_BOLD);
  cf.cbSize = 40;
  EXPECT_FALSE(SendMessageA(rich, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf)));
}

TEST_F(RichEditTest, AClickPlacesTheCaretAndALongLineScrollsToIt) {
  HWND rich = Rich(ES_AUTOHSCROLL, 60, 24, L"abcdefghijklmnopqrstuvwxyz");
  POINT p{2, 12};
  ClientToScreen(rich, &p);
  platform::ui::InjectClick(p);
  Pump();
  EXPECT_EQ(GetFocus(), rich);
  EXPECT_EQ(Sel(rich), std::make_pair(DWORD{0}, DWORD{0}));
  Press(VK_END);
  // The end is in view: a click at the right edge lands at the text's end.
  p = POINT{58, 12};
  ClientToScreen(rich, &p);
  platform::ui::InjectClick(p);
  Pump();
  EXPECT_EQ(Sel(rich).first, 26u);
  // Shift+click selects from the caret.
  p = POINT{2, 12};
  ClientToScreen(rich, &p);
  platform::ui::InjectKey(VK_SHIFT, true);
  platform::ui::InjectClick(p);
  platform::ui::InjectKey(VK_SHIFT, false);
  Pump();
  EXPECT_LT(Sel(rich).first, 26u);
  EXPECT_EQ(Sel(rich).second, 26u);
  // A double click selects the word under the pointer with the spaces after it.
  HWND words = Rich(0, 200, 24, L"alpha beta  gamma");
  SendMessageW(words, WM_LBUTTONDBLCLK, 0, MAKELPARAM(2, 12));
  EXPECT_EQ(Sel(words), std::make_pair(DWORD{0}, DWORD{6}));
  SendMessageW(words, WM_LBUTTONDBLCLK, 0, MAKELPARAM(195, 12));  // beyond the end: the last word
  EXPECT_EQ(Sel(words), std::make_pair(DWORD{12}, DWORD{17}));
  SendMessageW(words, EM_SETPASSWORDCHAR, 0x25CF, 0);
  SendMessageW(words, WM_LBUTTONDBLCLK, 0, MAKELPARAM(40, 12));
  EXPECT_EQ(Sel(words), std::make_pair(DWORD{0}, DWORD{17}));  // a password is one word
}

std::wstring Clipboard() {
  if (!OpenClipboard(nullptr)) return L"<not opened>";
  std::wstring text;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const wchar_t*>(GlobalLock(block));
    GlobalUnlock(block);
  }
  CloseClipboard();
  return text;
}

TEST_F(RichEditTest, CopyCutAndPasteButNeverAPassword) {
  HWND from = Rich(ES_MULTILINE, 200, 60, L"first\r\nsecond");
  HWND to = Rich(ES_LOWERCASE);
  SendMessageW(to, EM_LIMITTEXT, 12, 0);
  SetFocus(from);
  Press(VK_END, true, true);  // select from the start to the end
  Press('C', false, true);
  EXPECT_EQ(Clipboard(), L"first\r\nsecond");
  // A single-line edit takes the first line, in its case, within its limit.
  SetFocus(to);
  Type(L"Ab");
  Press('V', false, true);
  EXPECT_EQ(Text(to), L"abfirst");
  Press(VK_INSERT, true, false);
  EXPECT_EQ(Text(to), L"abfirstfirst");  // cut to the limit of 12
  // Cut: copied and gone; read-only: no cut, no paste, but a copy.
  Press(VK_HOME, true, false);
  Press('X', false, true);
  EXPECT_EQ(Text(to), L"");
  EXPECT_EQ(Clipboard(), L"abfirstfirst");
  SendMessageW(from, EM_SETREADONLY, TRUE, 0);
  SendMessageW(from, EM_SETSEL, 0, 5);
  SendMessageW(from, WM_CUT, 0, 0);
  EXPECT_EQ(Text(from), L"first\nsecond");
  EXPECT_EQ(Clipboard(), L"abfirstfirst");
  SendMessageW(from, WM_COPY, 0, 0);
  EXPECT_EQ(Clipboard(), L"first");
  SendMessageW(from, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(from), L"first\nsecond");
  // A password is pasted into but never copied nor cut out.
  HWND password = Rich(0);
  SendMessageW(password, EM_SETPASSWORDCHAR, 0x25CF, 0);
  SendMessageW(password, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(password), L"first");
  SendMessageW(password, EM_SETSEL, 0, -1);
  SetFocus(password);
  Press('C', false, true);
  Press('X', false, true);
  SendMessageW(password, WM_COPY, 0, 0);
  SendMessageW(password, WM_CUT, 0, 0);
  Press(VK_DELETE, true, false);
  EXPECT_EQ(Text(password), L"first");
  OpenClipboard(nullptr);
  EmptyClipboard();
  CloseClipboard();
  SendMessageW(password, WM_COPY, 0, 0);
  EXPECT_EQ(Clipboard(), L"");
  // WM_CLEAR removes the selection.
  SendMessageW(password, WM_CLEAR, 0, 0);
  EXPECT_EQ(Text(password), L"");
}

// The text view lays a transparent edit over itself: the parent's own painting
// shows through, at the edit's place.
TEST_F(RichEditTest, ATransparentEditShowsItsParentThrough) {
  m_log.On(WM_PRINTCLIENT, [](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    HDC dc = reinterpret_cast<HDC>(wp);
    HBRUSH left = CreateSolidBrush(RGB(10, 120, 200)), right = CreateSolidBrush(RGB(200, 120, 10));
    RECT a{0, 0, 60, 300}, b{60, 0, 400, 300};
    FillRect(dc, &a, left);
    FillRect(dc, &b, right);
    DeleteObject(left);
    DeleteObject(right);
    return 0;
  });
  HWND transparent = CreateWindowExW(WS_EX_TRANSPARENT, RICHEDIT_CLASSW, L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | WS_TABSTOP,
                                     10, 10, 200, 24, m_parent, nullptr, nullptr, nullptr);
  HWND opaque = Rich(0);
  const CShot through(transparent, 200, 24), plain(opaque, 200, 24);
  EXPECT_EQ(through.canvas.Colour(5, 12), RGB(10, 120, 200));  // the parent's x 15
  EXPECT_EQ(through.canvas.Colour(49, 12), RGB(10, 120, 200));
  EXPECT_EQ(through.canvas.Colour(50, 12), RGB(200, 120, 10));  // the parent's x 60
  EXPECT_EQ(plain.canvas.Colour(5, 12), GetSysColor(COLOR_WINDOW));
  // Text is drawn over the parent's pixels.
  SetWindowTextW(transparent, L"WWW");
  const CShot text(transparent, 200, 24);
  int ink = 0;
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 24; ++y) ink += text.canvas.Colour(x, y) != RGB(10, 120, 200);
  EXPECT_GT(ink, 20);
}

// Wherever the text's end lies, Ctrl+End scrolls it into view: a click at the
// bottom right corner then lands on it.
TEST_F(RichEditTest, TheCaretIsScrolledIntoView) {
  struct Case {
    const char* what;
    DWORD style;
    int cx, cy;
    std::wstring text;
  };
  const Case cases[] = {
      {"single line", ES_AUTOHSCROLL, 60, 20, L"abcdefghijklmnopqrstuvwxyz"},
      {"multi-line, sideways", ES_MULTILINE | ES_AUTOHSCROLL, 60, 60, L"ab\ncdefghijklmnopqrstuvwxyz"},
      {"multi-line, downwards", ES_MULTILINE, 60, 40, L"one\ntwo\nthree\nfour\nfive\nsix\nseven\neight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND rich = Rich(c.style, c.cx, c.cy, c.text.c_str());
    SetFocus(rich);
    Press(VK_END, false, true);
    POINT p{c.cx - 2, c.cy - 4};
    ClientToScreen(rich, &p);
    platform::ui::InjectClick(p);
    Pump();
    EXPECT_EQ(Sel(rich).first, c.text.size());
    // And back: Ctrl+Home, a click at the top left corner lands on the start.
    Press(VK_HOME, false, true);
    p = POINT{1, 2};
    ClientToScreen(rich, &p);
    platform::ui::InjectClick(p);
    Pump();
    EXPECT_EQ(Sel(rich).first, 0u);
    DestroyWindow(rich);
  }
}

TEST_F(RichEditTest, RichEd20AnswersWithTheLayersClass) {
  HMODULE module = LoadLibraryW(L"riched20.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadLibraryW(L"RICHED20.DLL"), module);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  EXPECT_TRUE(GetClassInfoExW(nullptr, RICHEDIT_CLASSW, &wc));
  FreeLibrary(module);
}

// The states a text field goes through, side by side: typed text with the
// caret, a selection, a password, centred and right-aligned formatted text,
// and a long line scrolled to its end.
TEST_F(RichEditTest, Pixels) {
  HWND top = m_log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 220, 230);
  auto make = [&](DWORD style, int y, int h = 22) {
    HWND e = CreateWindowExW(0, RICHEDIT_CLASSW, L"", WS_CHILD | WS_VISIBLE | style, 10, y, 200, h, top, nullptr,
                             nullptr, nullptr);
    return e;
  };
  HWND typed = make(0, 5);
  SetFocus(typed);
  Type(L"Typed Ввод");
  HWND selected = make(0x100 /* ES_NOHIDESEL */, 30);
  SetWindowTextW(selected, L"Selected part");
  HWND password = make(0, 55);
  SendMessageW(password, EM_SETPASSWORDCHAR, 0x25CF, 0);
  SetWindowTextW(password, L"secret");
  HWND centred = make(ES_MULTILINE, 80, 40);
  SetWindowTextW(centred, L"Centre\r\nRight");
  PARAFORMAT2 pf{};
  pf.cbSize = sizeof pf;
  pf.dwMask = PFM_ALIGNMENT;
  pf.wAlignment = PFA_CENTER;
  SendMessageW(centred, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  SendMessageW(centred, EM_SETSEL, 8, 8);
  pf.wAlignment = PFA_RIGHT;
  SendMessageW(centred, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  SendMessageW(centred, EM_SETSEL, 0, 6);
  CHARFORMAT2A cf{};
  cf.cbSize = sizeof cf;
  cf.dwMask = CFM_BOLD | CFM_COLOR | CFM_ITALIC;
  cf.dwEffects = CFE_BOLD;
  cf.crTextColor = RGB(0, 0, 160);
  SendMessageA(centred, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
  HWND scrolled = make(ES_AUTOHSCROLL, 125, 22);
  SetWindowTextW(scrolled, L"A line longer than the field shows, to its end");
  HWND wrapped = make(ES_MULTILINE, 150, 60);
  SetWindowTextW(wrapped, L"A paragraph broken into lines at its spaces");
  // The selection shows without the focus (ES_NOHIDESEL); the caret is in the last one.
  SendMessageW(selected, EM_SETSEL, 0, 8);
  SetFocus(scrolled);
  SendMessageW(scrolled, EM_SETSEL, static_cast<WPARAM>(-1), -1);
  SendMessageW(scrolled, WM_KEYDOWN, VK_END, 0);
  Pump();
  UpdateWindow(top);
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(top, "richedit-states.png"));
  DestroyWindow(top);
}

// Typed on a real keyboard: XTest keys on an X server, in the US layout and then
// the Russian one, reach the rich edit as one character each, into a plain field
// and into a password field that shows only its mask.
TEST(RichEditX11, KeysOfTwoLayoutsTypeIntoAPlainAndAPasswordField) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  platform::ui::testing::CXvfb xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(&error)) << error;
  ASSERT_TRUE(platform::ui::HasDisplay()) << "the layer did not take the test's X server";
  platform::ui::testing::CXClient client;
  ASSERT_TRUE(client.Ok());
  RegisterCommonControls();
  CMessageLog log;
  HWND top = log.Create("top", WS_OVERLAPPEDWINDOW, 40, 30, 260, 120);
  HWND plain = CreateWindowExW(0, RICHEDIT_CLASSW, L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 200, 24, top,
                               nullptr, nullptr, nullptr);
  HWND password = CreateWindowExW(0, RICHEDIT_CLASSW, L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 50, 200, 24, top,
                                  nullptr, nullptr, nullptr);
  SendMessageW(password, EM_SETPASSWORDCHAR, 0x25CF, 0);
  ShowWindow(top, SW_SHOW);
  UpdateWindow(top);
  ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return GetForegroundWindow() == top; }));
  ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return client.HasFocus(platform::ui::X11WindowOf(top)); }));
  auto type = [&](const std::string& keys) {
    for (char c : keys) client.Tap(platform::ui::testing::CXClient::KeyOf(c));
  };
  SetFocus(plain);
  type("qwe");
  EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return Text(plain) == L"qwe"; }));
  SetFocus(password);
  type("asd");
  EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return Text(password) == L"asd"; }));
  const std::string setxkbmap = "setxkbmap -display " + xvfb.Display() + " -layout ru";
  ASSERT_EQ(std::system(setxkbmap.c_str()), 0) << "setxkbmap (x11-xkb-utils) failed";
  client.Sync();
  type("qwe");
  EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return Text(password) == L"asd\u0439\u0446\u0443"; }));
  SetFocus(plain);
  SendMessageW(plain, EM_SETSEL, static_cast<WPARAM>(-1), -1);
  type("asd");
  EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return Text(plain) == L"qwe\u0444\u044B\u0432"; }));
  // Backspace from the keyboard too.
  client.Tap(22);  // BackSpace
  EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return Text(plain) == L"qwe\u0444\u044B"; }));
  DestroyWindow(top);
}

}  // namespace
