// Property sheets: the notices pages hear in their order, the wizard's buttons
// page by page, jumps by template id, skipped pages, refusals, modal results
// and modeless sheets.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/resource/ui-language.h"
#include "platform/ui/commctrl/prsht.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/dialog/template-writer.h"
#include "platform/ui/testing/canvas.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

using Lines = std::vector<std::string>;
using platform::ui::testing::Pump;

namespace {

// Pages write here as "number name", in the order the notices reach them. Tests compare the whole
// list exactly and clear it before an action, so that one expectation covers that action alone.
Lines g_events;
// Answers of pages to notices, by "page notice" ("2 wiznext").
std::map<std::string, LRESULT> g_answers;
// Hook that lets a test act from inside a page's procedure. It may capture a test's locals by
// reference, so it must not be called once that test has returned.
std::function<void(HWND page, const std::string& event)> g_on;

// An empty name makes PageProc leave the notice unhandled and unrecorded. The initial-focus query
// is treated like an unknown code, so it never shows up in the expected lists.
std::string NoticeName(UINT code) {
  switch (code) {
    case PSN_SETACTIVE: return "setactive";
    case PSN_KILLACTIVE: return "killactive";
    case PSN_APPLY: return "apply";
    case PSN_RESET: return "reset";
    case PSN_WIZBACK: return "wizback";
    case PSN_WIZNEXT: return "wiznext";
    case PSN_WIZFINISH: return "wizfinish";
    case PSN_QUERYCANCEL: return "querycancel";
    case PSN_QUERYINITIALFOCUS: return "";
    case PSN_HELP: return "help";
    default: return "";
  }
}

// One procedure serves all the pages, told apart by the number in DWLP_USER. Number and notice
// name joined, such as "2 wiznext", make both the recorded event and the key looked up in
// g_answers.
INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lp);
    // Later messages don't carry the page structure, so the number has to be stored now, before
    // any notice is named.
    SetWindowLongPtrW(page, DWLP_USER, psp->lParam);
    g_events.push_back(std::to_string(psp->lParam) + " init");
    return TRUE;
  }
  if (msg == WM_APP + 1) {
    // Input once the sheet is up: a page asks for it by posting this.
    if (g_on) g_on(page, std::to_string(GetWindowLongPtrW(page, DWLP_USER)) + " drive");
    return TRUE;
  }
  if (msg != WM_NOTIFY) return FALSE;
  const auto* h = reinterpret_cast<const NMHDR*>(lp);
  const std::string name = NoticeName(h->code);
  if (name.empty()) return FALSE;
  const std::string event = std::to_string(GetWindowLongPtrW(page, DWLP_USER)) + " " + name;
  g_events.push_back(event);
  // The hook runs after the event is recorded and before the answer is looked up. Whatever it
  // records therefore follows the event, and a change it makes to g_answers already counts for
  // this same notice.
  if (g_on) g_on(page, event);
  auto it = g_answers.find(event);
  // A dialog procedure's return value only says the message was handled; the answer itself goes
  // through DWLP_MSGRESULT. Writing 0 when no answer is listed keeps an earlier answer from being
  // read again.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, it == g_answers.end() ? 0 : it->second);
  return TRUE;
}

// Builds a page with a single edit, control 1001. The title is the template's own caption, which
// becomes the tab's text unless the page sets PSP_USETITLE.
std::vector<std::uint8_t> PageTemplate(const std::u32string& title) {
  platform::ui::CDialogTemplateWriter t(WS_CHILD | DS_CONTROL, 0, 0, 0, 180, 80, title, 8, U"MS Shell Dlg");
  t.Add(U"Edit", U"", 1001, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 7, 7, 100, 12);
  return t.Bytes();
}

class PropSheetTest : public ::testing::Test {
 protected:
  // These globals are shared by all the tests, so each one starts from no events, no answers and
  // no hook.
  void SetUp() override {
    g_events.clear();
    g_answers.clear();
    g_on = nullptr;
  }
  void TearDown() override { g_on = nullptr; }
  // With no flags set, pszTemplate is read as a resource id. The number used in events is separate
  // from that id: template 313 is page 4 in one test and page 2 in another.
  static PROPSHEETPAGEW ResourcePage(int id, int number) {
    PROPSHEETPAGEW p{};
    p.dwSize = sizeof p;
    p.pszTemplate = MAKEINTRESOURCEW(id);
    p.pfnDlgProc = &PageProc;
    p.lParam = number;
    return p;
  }
  // Stores only a pointer into the template's bytes, so the vector must outlive the page's use of
  // it; a temporary passed here would dangle.
  static PROPSHEETPAGEW MemoryPage(const std::vector<std::uint8_t>& t, int number, const wchar_t* title = nullptr) {
    PROPSHEETPAGEW p{};
    p.dwSize = sizeof p;
    p.dwFlags = PSP_DLGINDIRECT | (title ? PSP_USETITLE : 0);
    p.pResource = t.data();
    p.pszTitle = title;
    p.pfnDlgProc = &PageProc;
    p.lParam = number;
    return p;
  }
  // Back enabled, Next shown and enabled, Finish shown and enabled.
  static std::string Buttons(HWND sheet) {
    // Gives "-" for a hidden button, otherwise "on" or "off". IsWindowVisible also looks at the
    // parents, so the sheet itself has to be shown for this to mean anything.
    auto state = [&](int id) {
      HWND b = GetDlgItem(sheet, id);
      return std::string(IsWindowVisible(b) ? (IsWindowEnabled(b) ? "on" : "off") : "-");
    };
    return "back " + state(ID_WIZBACK) + ", next " + state(ID_WIZNEXT) + ", finish " + state(ID_WIZFINISH);
  }
};

TEST_F(PropSheetTest, AWizardsButtonsFollowEachPageAndJumpsGoByTemplateId) {
  // Each page sets its buttons as it comes; page 2 jumps over page 3 to page 4,
  // and page 3 skips itself when reached going back.
  g_on = [](HWND page, const std::string& event) {
    HWND sheet = GetParent(page);
    if (event == "1 setactive") PropSheet_SetWizButtons(sheet, PSWIZB_NEXT);
    if (event == "2 setactive") PropSheet_SetWizButtons(sheet, PSWIZB_BACK | PSWIZB_NEXT);
    if (event == "4 setactive") PropSheet_SetWizButtons(sheet, PSWIZB_BACK | PSWIZB_FINISH);
  };
  // An answer of 313 to Next names the template to go to, here page 4 at index 3. An answer of -1
  // to setactive makes the sheet pass over the page in the direction it was moving.
  g_answers = {{"2 wiznext", 313}, {"3 setactive", -1}};
  PROPSHEETPAGEW pages[4] = {ResourcePage(310, 1), ResourcePage(311, 2), ResourcePage(312, 3), ResourcePage(313, 4)};
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD97 | PSH_MODELESS;
  h.pszCaption = L"Мастер";
  h.nPages = 4;
  h.ppsp = pages;
  // A modeless sheet returns its window instead of a result, hence the cast, and leaves the
  // message loop to the test.
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
  ASSERT_NE(sheet, nullptr);
  Pump();
  // A pageId of 0 marks the step after which the sheet has ended; its buttons are then not
  // compared.
  struct Step {
    int press;  // PSBTN_*, or -1 to look only
    Lines events;
    std::string buttons;
    int pageId;
  };
  // A page is initialised on its first visit only. Back from page 4 creates page 3, which
  // declines, so page 2 is activated with no killactive from page 3 and no second init. The next
  // jump finds page 4 already made.
  const std::vector<Step> steps = {
      {-1, {"1 init", "1 setactive"}, "back off, next on, finish -", 310},
      {PSBTN_NEXT, {"1 wiznext", "1 killactive", "2 init", "2 setactive"}, "back on, next on, finish -", 311},
      {PSBTN_NEXT, {"2 wiznext", "2 killactive", "4 init", "4 setactive"}, "back on, next -, finish on", 313},
      {PSBTN_BACK, {"4 wizback", "4 killactive", "3 init", "3 setactive", "2 setactive"}, "back on, next on, finish -", 311},
      {PSBTN_NEXT, {"2 wiznext", "2 killactive", "4 setactive"}, "back on, next -, finish on", 313},
      {PSBTN_FINISH, {"4 wizfinish"}, "", 0},
  };
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    // The first step presses nothing and keeps the events recorded while the sheet was being
    // created.
    if (steps[k].press >= 0) {
      g_events.clear();
      PropSheet_PressButton(sheet, steps[k].press);
    }
    Pump();
    EXPECT_EQ(g_events, steps[k].events);
    HWND current = PropSheet_GetCurrentPageHwnd(sheet);
    if (steps[k].pageId == 0) {
      // Finish leaves the sheet's window in place with no current page, which is how a modeless
      // caller learns that it has ended. The result can then be read, and the caller destroys the
      // window.
      EXPECT_EQ(current, nullptr);  // finished
      EXPECT_EQ(PropSheet_GetResult(sheet), 1);
    } else {
      // Goes from window to index to template id, for example index 3 to 313, so both conversions
      // are checked against the page shown.
      EXPECT_EQ(PropSheet_IndexToId(sheet, PropSheet_HwndToIndex(sheet, current)), steps[k].pageId);
      EXPECT_EQ(Buttons(sheet), steps[k].buttons);
      EXPECT_TRUE(IsWindowVisible(current));
    }
  }
  DestroyWindow(sheet);
}

TEST_F(PropSheetTest, AModalWizardIsDrivenByKeysAndReturnsOnFinish) {
  // Enter presses the default button: Next on the first pages, Finish on the last.
  g_on = [](HWND page, const std::string& event) {
    HWND sheet = GetParent(page);
    if (event == "1 setactive") {
      PropSheet_SetWizButtons(sheet, PSWIZB_NEXT);
      // Posted, not done at once, so that the typing happens from the modal loop after the page's
      // activation is over.
      PostMessageW(page, WM_APP + 1, 0, 0);
    }
    if (event == "1 drive") {
      platform::ui::InjectText(L"host");
      platform::ui::InjectKeyPress(VK_RETURN);
    }
    if (event == "2 setactive") {
      PropSheet_SetWizButtons(sheet, PSWIZB_BACK | PSWIZB_FINISH);
      platform::ui::InjectKeyPress(VK_RETURN);
    }
    if (event == "2 wizfinish") {
      wchar_t text[32] = {};
      // Page 1's window outlives the move to page 2, so its edit can still be read at Finish
      // through index 0.
      GetDlgItemTextW(PropSheet_IndexToHwnd(sheet, 0), 1001, text, 32);
      g_events.push_back("address " + std::string(text, text + wcslen(text)));
    }
  };
  PROPSHEETPAGEW pages[2] = {ResourcePage(310, 1), ResourcePage(313, 2)};
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD97 | PSH_HEADER;
  h.nPages = 2;
  h.ppsp = pages;
  // Without PSH_MODELESS the call runs its own message loop and returns only when the wizard ends,
  // so all the input must come from the hook.
  EXPECT_EQ(PropertySheetW(&h), 1);
  EXPECT_EQ(g_events, (Lines{"1 init", "1 setactive", "1 wiznext", "1 killactive", "2 init", "2 setactive",
                             "2 wizfinish", "address host"}));
}

TEST_F(PropSheetTest, ATabbedSheetAsksBeforeLeavingAPageAndAppliesEveryPageMade) {
  // The pages point into these three buffers, so they are named locals that last as long as the
  // sheet.
  const auto a = PageTemplate(U"Общие"), b = PageTemplate(U"Сеть"), c = PageTemplate(U"Журнал");
  PROPSHEETPAGEW pages[3] = {MemoryPage(a, 1), MemoryPage(b, 2, L"Сеть и прокси"), MemoryPage(c, 3)};
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS;
  h.pszCaption = L"Параметры";
  h.nPages = 3;
  h.ppsp = pages;
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
  ASSERT_NE(sheet, nullptr);
  Pump();
  HWND tab = PropSheet_GetTabControl(sheet);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 3);
  wchar_t title[32] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = title;
  // The capacity counts characters, including the terminator. The same item and buffer serve both
  // queries.
  item.cchTextMax = 32;
  SendMessageW(tab, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(std::wstring(title), L"Сеть и прокси");  // PSP_USETITLE over the template's caption
  SendMessageW(tab, TCM_GETITEMW, 2, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(std::wstring(title), L"Журнал");
  // A click on the second tab: page 1 refuses to be left once.
  RECT r;
  // The rectangle is in the tab control's client coordinates. Its middle is converted to the
  // screen because the click is injected there.
  SendMessageW(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(tab, &p);
  g_answers = {{"1 killactive", TRUE}};
  g_events.clear();
  platform::ui::InjectClick(p);
  Pump();
  EXPECT_EQ(g_events, (Lines{"1 killactive"}));
  // The refusal also has to leave the first tab selected, not just keep page 1 on show.
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
  g_answers.clear();
  g_events.clear();
  platform::ui::InjectClick(p);
  Pump();
  EXPECT_EQ(g_events, (Lines{"1 killactive", "2 init", "2 setactive"}));
  EXPECT_EQ(PropSheet_HwndToIndex(sheet, PropSheet_GetCurrentPageHwnd(sheet)), 1);
  // A change enables Apply; OK applies the pages made (not page 3) and ends.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)));
  PropSheet_Changed(sheet, PropSheet_GetCurrentPageHwnd(sheet));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)));
  g_events.clear();
  // OK first asks the current page, page 2, whether it can be left, then applies in page order.
  // Page 1 refuses, so page 2 never hears apply and page 1 becomes current.
  g_answers = {{"1 apply", PSNRET_INVALID}};
  PropSheet_PressButton(sheet, PSBTN_OK);
  Pump();
  EXPECT_EQ(g_events, (Lines{"2 killactive", "1 apply", "1 setactive"}));  // the refusing page is shown
  EXPECT_NE(PropSheet_GetCurrentPageHwnd(sheet), nullptr);
  g_answers.clear();
  g_events.clear();
  PropSheet_PressButton(sheet, PSBTN_OK);
  Pump();
  // Page 1 is current after the refusal, so this time it hears killactive. Page 3 was never opened
  // and hears nothing.
  EXPECT_EQ(g_events, (Lines{"1 killactive", "1 apply", "2 apply"}));
  EXPECT_EQ(PropSheet_GetCurrentPageHwnd(sheet), nullptr);
  EXPECT_EQ(PropSheet_GetResult(sheet), 1);
  DestroyWindow(sheet);
}

TEST_F(PropSheetTest, CancelAsksTheCurrentPageThenResetsEveryPageMade) {
  const auto a = PageTemplate(U"A"), b = PageTemplate(U"B");
  PROPSHEETPAGEW pages[2] = {MemoryPage(a, 1), MemoryPage(b, 2)};
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
  h.nPages = 2;
  // A zero-based index, so the sheet opens on page 2. Page 1 is never made and so hears no reset.
  h.nStartPage = 1;
  h.ppsp = pages;
  // Counts the querycancel notices. The first drive presses Escape, the count becomes 1, another
  // drive is posted and TRUE refuses. The second drive clears the answers and presses again; the
  // count becomes 2, nothing more is posted, and the sheet resets page 2 and returns 0.
  int escapes = 0;
  // The first Escape is refused; the second is let through.
  g_answers = {{"2 querycancel", TRUE}};
  g_on = [&](HWND page, const std::string& event) {
    if (event == "2 setactive") PostMessageW(page, WM_APP + 1, 0, 0);
    if (event == "2 querycancel" && ++escapes == 1) PostMessageW(page, WM_APP + 1, 0, 0);
    if (event == "2 drive") {
      // Cleared here and not in the querycancel branch: PageProc looks the answer up after the
      // hook, so clearing there would let the first Escape through.
      if (escapes == 1) g_answers.clear();
      platform::ui::InjectKeyPress(VK_ESCAPE);
    }
  };
  EXPECT_EQ(PropertySheetW(&h), 0);
  EXPECT_EQ(g_events, (Lines{"2 init", "2 setactive", "2 querycancel", "2 querycancel", "2 reset"}));
}

TEST_F(PropSheetTest, PagesComeAndGoAndBadSheetsAreRefused) {
  PROPSHEETHEADERW bad{};
  bad.dwSize = sizeof bad;
  bad.dwFlags = PSH_PROPSHEETPAGE;
  // A header with no pages and a null header both give -1, which differs from 0 for cancel and 1
  // for finish.
  EXPECT_EQ(PropertySheetW(&bad), -1);
  EXPECT_EQ(PropertySheetW(nullptr), -1);
  const auto a = PageTemplate(U"A"), b = PageTemplate(U"B");
  PROPSHEETPAGEW pa = MemoryPage(a, 1), pb = MemoryPage(b, 2);
  // The page's reference count: raised when the page is created, lowered when it is freed. It must
  // outlive the sheet, which frees the page.
  UINT refs = 0;
  pb.dwFlags |= PSP_USEREFPARENT;
  pb.pcRefParent = &refs;
  HPROPSHEETPAGE first = CreatePropertySheetPageW(&pa);
  HPROPSHEETPAGE second = CreatePropertySheetPageW(&pb);
  EXPECT_EQ(refs, 1u);
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_MODELESS;
  h.nPages = 1;
  // Without PSH_PROPSHEETPAGE the header takes ready-made page handles instead of page structures.
  h.phpage = &first;
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(PropSheet_AddPage(sheet, second));
  EXPECT_EQ(SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETITEMCOUNT, 0, 0), 2);
  g_events.clear();
  EXPECT_TRUE(PropSheet_SetCurSel(sheet, second, 0));
  // The switch is done within the call, so the events are checked without pumping.
  EXPECT_EQ(g_events, (Lines{"1 killactive", "2 init", "2 setactive"}));
  PropSheet_RemovePage(sheet, 0, nullptr);
  EXPECT_EQ(SendMessageW(PropSheet_GetTabControl(sheet), TCM_GETITEMCOUNT, 0, 0), 1);
  // Removing index 0 moves page 2 from index 1 to 0, and it stays current.
  EXPECT_EQ(PropSheet_HwndToIndex(sheet, PropSheet_GetCurrentPageHwnd(sheet)), 0);
  DestroyWindow(sheet);  // the sheet frees the pages it holds
  EXPECT_EQ(refs, 0u);
}

// A template written as a disabled child with a caption still makes a page that
// takes input.
TEST_F(PropSheetTest, APageWrittenDisabledIsEnabled) {
  platform::ui::CDialogTemplateWriter t(WS_CHILD | WS_DISABLED | WS_CAPTION, 0, 0, 0, 180, 80, U"Page", 8,
                                        U"MS Shell Dlg");
  t.Add(U"Edit", U"", 1001, WS_VISIBLE | WS_TABSTOP | WS_BORDER, 7, 7, 100, 12);
  const auto bytes = t.Bytes();
  PROPSHEETPAGEW p = MemoryPage(bytes, 1);
  HPROPSHEETPAGE page = CreatePropertySheetPageW(&p);
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_MODELESS | PSH_WIZARD;
  h.nPages = 1;
  h.phpage = &page;
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
  ASSERT_NE(sheet, nullptr);
  HWND current = PropSheet_GetCurrentPageHwnd(sheet);
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(IsWindowEnabled(current));
  // WS_CAPTION is made of two bits, border and dialog frame; the zero shows that neither is left,
  // nor the disabled bit.
  EXPECT_EQ(GetWindowLongW(current, GWL_STYLE) & (WS_DISABLED | WS_CAPTION), 0);
  DestroyWindow(sheet);
}


// A wizard's header bitmap stands at the right of the header band, centred in
// it; the sheet loads one named by id from its module and frees it, and uses a
// handle it is given as it is.
TEST_F(PropSheetTest, AWizardsHeaderBitmapStandsAtTheRightOfTheHeader) {
  const auto a = PageTemplate(U"A");
  const auto make = [&](HBITMAP header) {
    PROPSHEETPAGEW page = MemoryPage(a, 1);
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    // PSH_USEHBMHEADER says the header field holds a handle. A null header leaves the flag out and
    // gives the plain band used for comparison.
    h.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD97 | PSH_HEADER | PSH_MODELESS | (header ? PSH_USEHBMHEADER : 0);
    h.hbmHeader = header;
    h.nPages = 1;
    h.ppsp = &page;
    return reinterpret_cast<HWND>(PropertySheetW(&h));
  };
  HDC screen = GetDC(nullptr);
  // Made from the screen's DC to get a colour bitmap; a fresh memory DC holds a monochrome one and
  // would give the same.
  HBITMAP red = CreateCompatibleBitmap(screen, 30, 24);
  ReleaseDC(nullptr, screen);
  {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, red);
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    RECT all{0, 0, 30, 24};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    // A bitmap can be selected into only one DC at a time, so it is released here before the sheet
    // draws it.
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  for (const bool withBitmap : {true, false}) {
    HWND sheet = make(withBitmap ? red : nullptr);
    ASSERT_NE(sheet, nullptr);
    Pump();
    RECT client{};
    GetClientRect(sheet, &client);
    // The band is 32 dialog units high; MapDialogRect turns that into pixels for the sheet's font.
    RECT band{0, 0, 1, 32};
    MapDialogRect(sheet, &band);
    // The blue background matches neither red nor the expected window colour, so a spot the sheet
    // failed to paint would show.
    ui_test::CCanvas canvas(client.right, client.bottom, RGB(0, 0, 255));
    SendMessageW(sheet, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc), PRF_CLIENT);
    const int midY = band.bottom / 2;
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    // The 30-pixel bitmap ends 8 pixels from the right edge, covering right-38 to right-9. The
    // samples are its middle at right-23, the margin at right-4, and right-39, just past its left
    // edge.
    EXPECT_EQ(canvas.Colour(client.right - 8 - 15, midY), withBitmap ? RGB(255, 0, 0) : window) << withBitmap;
    EXPECT_EQ(canvas.Colour(client.right - 4, midY), window);
    EXPECT_EQ(canvas.Colour(client.right - 8 - 31, midY), window);
    DestroyWindow(sheet);
    Pump();
  }
  // Still the caller's: it can be selected and drawn after the sheet went.
  BITMAP info{};
  // GetObjectW returns the number of bytes written, or 0 for a handle that is no longer valid.
  EXPECT_EQ(GetObjectW(red, sizeof info, &info), static_cast<int>(sizeof info));
  DeleteObject(red);
}

// The sheet's own buttons and its "properties" caption speak the process's UI
// language, as a tabbed sheet and as a wizard, with nothing of the other.
TEST_F(PropSheetTest, TheSheetsOwnTextsSpeakTheProcessLanguage) {
  namespace res = platform::resource;
  // The language belongs to the whole process, so it is put back at the end for the tests that
  // follow.
  const WORD before = res::UiLanguage();
  // An id of 0 reads the caption of the window itself instead of one of its controls.
  auto text = [](HWND w, int id) {
    wchar_t buf[64] = {};
    GetWindowTextW(id ? GetDlgItem(w, id) : w, buf, 64);
    return std::wstring(buf);
  };
  struct SCase {
    WORD language;
    std::wstring caption, ok, cancel, apply, help, closeAfter, back, next, finish;
  };
  const SCase cases[] = {
      {res::kLangEnglish, L"Properties: Server", L"OK", L"Cancel", L"&Apply", L"Help", L"Close", L"< &Back", L"&Next >",
       L"Finish"},
      {res::kLangRussian, L"Свойства: Server", L"OK", L"Отмена", L"&Применить", L"Справка", L"Закрыть", L"< &Назад",
       L"&Далее >", L"Готово"},
  };
  const auto page = PageTemplate(U"Page");
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.language);
    // Set before the sheet is created, since the texts are checked on a sheet made under this
    // language.
    res::SetUiLanguage(c.language);
    for (const bool wizard : {false, true}) {
      PROPSHEETPAGEW pages[1] = {MemoryPage(page, 1)};
      PROPSHEETHEADERW h{};
      h.dwSize = sizeof h;
      // Only the tabbed sheet asks for the "properties" prefix, so the wizard's caption stays
      // plain "Server" in both languages.
      h.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS | PSH_HASHELP | (wizard ? PSH_WIZARD : PSH_PROPTITLE);
      h.pszCaption = L"Server";
      h.nPages = 1;
      h.ppsp = pages;
      HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
      ASSERT_NE(sheet, nullptr);
      Pump();
      EXPECT_EQ(text(sheet, IDCANCEL), c.cancel);
      EXPECT_EQ(text(sheet, IDHELP), c.help);
      if (wizard) {
        EXPECT_EQ(text(sheet, 0), L"Server");
        EXPECT_EQ(text(sheet, ID_WIZBACK), c.back);
        EXPECT_EQ(text(sheet, ID_WIZNEXT), c.next);
        EXPECT_EQ(text(sheet, ID_WIZFINISH), c.finish);
      } else {
        EXPECT_EQ(text(sheet, 0), c.caption);
        EXPECT_EQ(text(sheet, IDOK), c.ok);
        EXPECT_EQ(text(sheet, ID_APPLY_NOW), c.apply);
        // This turns the OK button's text into Close, so the plain OK text has to be checked
        // before it.
        PropSheet_CancelToClose(sheet);
        EXPECT_EQ(text(sheet, IDOK), c.closeAfter);
        // Setting the title anew with PSH_PROPTITLE adds the prefix to the bare name again, giving
        // "Properties: Server" in English.
        SendMessageW(sheet, PSM_SETTITLEW, PSH_PROPTITLE, reinterpret_cast<LPARAM>(L"Server"));
        EXPECT_EQ(text(sheet, 0), c.caption);
      }
      DestroyWindow(sheet);
      Pump();
    }
  }
  res::SetUiLanguage(before);
}

}  // namespace
