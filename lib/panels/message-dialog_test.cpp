// The message dialog, run modally on the console module's template: the id of
// the clicked choice comes back (100 on), the close button, Escape and Close
// give IDCANCEL, the icon and the text shape the layout within the screen's
// limits, and the choices' store nodes leave with the dialog.
#include "panels/skin-dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/window-utils.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/user/metrics.h"

namespace ob_panels {
namespace {

constexpr UINT kShown = WM_APP + 7;

// The dialog with a hook that runs once it is up.
class CProbeDlg : public CSkinMessageDlg {
 public:
  using CSkinMessageDlg::CSkinMessageDlg;
  std::function<void(CProbeDlg&)> onShown;

  // The hook message is posted, not sent, so the modal loop delivers it after OnInitDialog has
  // finished and the dialog is shown. The hook has to end the dialog, or DoModal does not return.
  BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override {
    if (m == kShown) {
      if (onShown) onShown(*this);
      return TRUE;
    }
    const BOOL handled = CSkinMessageDlg::ProcessWindowMessage(h, m, w, l, r, id);
    if (m == WM_INITDIALOG) ::PostMessageW(h, kShown, 0, 0);
    return handled;
  }
  HWND Control(int id) const { return ::GetDlgItem(m_hWnd, id); }
};

// Child rectangles come back in the dialog's client coordinates, so those of the icon, text and
// line compare directly.
RECT NormalRect(HWND w) {
  WINDOWPLACEMENT p{};
  p.length = sizeof p;
  ::GetWindowPlacement(w, &p);
  return p.rcNormalPosition;
}

// Holds 4095 characters and the terminator. The longest text here, 200 numbered lines, has 1690
// characters plus 200 added carriage returns.
std::wstring TextOf(HWND w) {
  wchar_t buffer[4096] = {};
  ::GetWindowTextW(w, buffer, 4096);
  return buffer;
}

// The "panel" item of the choice at index i.
CSkinPanelItem* ChoiceBox(CSkinDynPanelWnd& panel, int i) {
  CSkinPanelItem* set = panel.Panel().GetItem(i);
  if (set == nullptr || !set->panels[kSlotItems]) return nullptr;
  CSkinPanelItem* box = nullptr;
  set->panels[kSlotItems]->FindItemByName(L"panel", nullptr, &box);
  return box;
}

// The mouse messages need p in client coordinates, while the injected pointer takes a screen
// point. The messages are sent, so the panel has handled the whole click when this returns.
void ClickAt(HWND window, POINT p) {
  POINT screen = p;
  ::ClientToScreen(window, &screen);
  platform::ui::InjectMouseMove(screen);
  ::SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
  ::SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
  ::SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
}

// The item's rectangle is in content coordinates, so the panel's offset is subtracted to get a
// client point. An item from 10 to 210 across with its top at 300, under an offset of 0, 250, is
// clicked at 110, 54.
void ClickChoice(CProbeDlg& dialog, int i) {
  CSkinDynPanelWnd& panel = dialog.ChoicePanel();
  CSkinPanelItem* box = ChoiceBox(panel, i);
  ASSERT_NE(box, nullptr);
  const RECT r = box->GetRect();
  ClickAt(panel.m_hWnd, POINT{(r.left + r.right) / 2 - panel.m_ptOffset.x, r.top + 4 - panel.m_ptOffset.y});
}

class MessageDialogTest : public ::testing::Test {
 protected:
  // Parks the pointer away from the owner, which covers 100 to 700 across and 100 to 500 down, and
  // makes the owner active before a dialog runs over it.
  void SetUp() override {
    platform::ui::InjectMouseMove(POINT{1000, 740});
    m_owner = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 100, 100, 600, 400, nullptr, nullptr,
                                nullptr, nullptr);
    ::SetActiveWindow(m_owner);
  }
  void TearDown() override { ::DestroyWindow(m_owner); }

  HWND m_owner = nullptr;
};

// Each case runs a dialog of its own, since its action ends the modal loop, and is judged by the
// value DoModal gives back.
TEST_F(MessageDialogTest, ChoicesAnswerTheirIdsAndCloseAnswersCancel) {
  struct Case {
    const char* what;
    std::function<void(CProbeDlg&)> act;
    int expected;
  };
  const std::vector<Case> cases = {
      {"first choice", [](CProbeDlg& d) { ClickChoice(d, 0); }, 100},
      {"second choice", [](CProbeDlg& d) { ClickChoice(d, 1); }, 101},
      {"close button",
       [](CProbeDlg& d) {
         ::SendMessageW(d.m_hWnd, WM_COMMAND, MAKEWPARAM(kMessageDialogCloseId, BN_CLICKED),
                        reinterpret_cast<LPARAM>(d.Control(kMessageDialogCloseId)));
       },
       IDCANCEL},
      {"Escape", [](CProbeDlg& d) { ::SendMessageW(d.m_hWnd, WM_COMMAND, IDCANCEL, 0); }, IDCANCEL},
      {"Close command", [](CProbeDlg& d) { ::SendMessageW(d.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL},
      {"Down then Enter",
       [](CProbeDlg& d) {
         // The keys go straight to the panel. Focus starts on choice 0; Down moves to 1, a second
         // Down wraps to 0, and Up wraps back to 1, so Enter answers 100 + 1.
         HWND p = d.ChoicePanel().m_hWnd;
         EXPECT_EQ(::GetFocus(), p) << "the choices have the focus";
         EXPECT_EQ(d.ChoicePanel().Tracker().GetFocusItem(), ChoiceBox(d.ChoicePanel(), 0));
         ::SendMessageW(p, WM_KEYDOWN, VK_DOWN, 0);
         EXPECT_EQ(d.ChoicePanel().Tracker().GetFocusItem(), ChoiceBox(d.ChoicePanel(), 1));
         ::SendMessageW(p, WM_KEYDOWN, VK_DOWN, 0);
         EXPECT_EQ(d.ChoicePanel().Tracker().GetFocusItem(), ChoiceBox(d.ChoicePanel(), 0)) << "wraps to the first";
         ::SendMessageW(p, WM_KEYDOWN, VK_UP, 0);
         ::SendMessageW(p, WM_KEYDOWN, VK_RETURN, 0);
       },
       101},
  };
  for (const Case& c : cases) {
    CProbeDlg dialog(L"Import checksums", L"How should the checksums be imported?", MB_ICONQUESTION, L"Replace",
                     L"Merge", L"");
    bool ran = false;
    dialog.onShown = [&](CProbeDlg& d) {
      ran = true;
      EXPECT_EQ(TextOf(d.m_hWnd), L"Import checksums");
      EXPECT_EQ(d.ChoicePanel().Panel().GetItemCount(), 2);
      c.act(d);
    };
    EXPECT_EQ(dialog.DoModal(m_owner), c.expected) << c.what;
    EXPECT_TRUE(ran) << c.what;
  }
}

// The list form numbers by index, so the third choice answers 102. The captions are copied out
// while the dialog is up and compared after it has closed.
TEST_F(MessageDialogTest, ListAndRecordFormsNumberTheirChoices) {
  CProbeDlg list(L"c", L"Pick one", 0, std::vector<std::wstring>{L"One", L"Two", L"Three"}, L"");
  std::vector<std::wstring> captions;
  list.onShown = [&](CProbeDlg& d) {
    for (int i = 0; i < 3; ++i) {
      CSkinPanelItem* set = d.ChoicePanel().Panel().GetItem(i);
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->name, PanelEntryNodeName(i));
      CSkinPanelItem* caption = nullptr;
      set->panels[kSlotItems]->FindItemByName(L"panel_caption", nullptr, &caption);
      ASSERT_NE(caption, nullptr);
      captions.push_back(caption->current.text);
    }
    ClickChoice(d, 2);
  };
  EXPECT_EQ(list.DoModal(m_owner), 102);
  EXPECT_EQ(captions, (std::vector<std::wstring>{L"One", L"Two", L"Three"}));

  // A record with an id keeps it, here 7; one with id 0 gets 100 plus its position, so the second
  // answers 101 although no choice has 100. A click closes its dialog, hence one dialog per
  // record.
  CProbeDlg records(L"c", L"Pick", 0,
                    std::vector<PanelTemplateEntry>{{L"Own id", L"kept", 7, L""}, {L"Next", L"numbered", 0, L""}});
  records.onShown = [](CProbeDlg& d) { ClickChoice(d, 0); };
  EXPECT_EQ(records.DoModal(m_owner), 7);
  CProbeDlg second(L"c", L"Pick", 0,
                   std::vector<PanelTemplateEntry>{{L"Own id", L"kept", 7, L""}, {L"Next", L"numbered", 0, L""}});
  second.onShown = [](CProbeDlg& d) { ClickChoice(d, 1); };
  EXPECT_EQ(second.DoModal(m_owner), 101) << "100 + its position";
}

TEST_F(MessageDialogTest, IconFlagsShowOrHideTheIcon) {
  struct Case {
    UINT flags;
    bool icon;
  };
  // The mask 0xF0 decides: 0x31 becomes 0x30 and shows an icon, 0x05 becomes 0 and shows none, and
  // 0x50 passes the mask but matches no icon.
  for (const Case c : {Case{0x20, true}, Case{0x00, false}, Case{0x50, false}, Case{0x05, false}, Case{0x31, true},
                       Case{0x10, true}, Case{0x40, true}}) {
    CProbeDlg dialog(L"c", L"Short", c.flags, L"A", L"B", L"");
    dialog.onShown = [&](CProbeDlg& d) {
      HWND icon = d.Control(kMessageDialogIconId);
      const RECT iconRect = NormalRect(icon);
      const RECT textRect = NormalRect(d.Control(kMessageDialogTextId));
      EXPECT_EQ(::IsWindowVisible(icon) != FALSE, c.icon) << std::hex << c.flags;
      if (c.icon) {
        EXPECT_NE(::SendMessageW(icon, STM_GETICON, 0, 0), 0) << std::hex << c.flags;
        EXPECT_GT(textRect.left, iconRect.right - 1);
      } else {
        EXPECT_LT(textRect.left, iconRect.right) << "the text takes the icon's place";
      }
      ::SendMessageW(d.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    };
    EXPECT_EQ(dialog.DoModal(m_owner), IDCANCEL);
  }
}

TEST_F(MessageDialogTest, TextIsWrappedAndSizedWithinTheLimits) {
  // A short text keeps the template's size; a long line wraps at blanks
  // within the width limit; a word wider than the limit stands alone once;
  // many lines stop at the height limit with the whole text kept.
  std::wstring longLine;
  // Sixty words make one line of 410 characters with blanks to break at; the giant word below has
  // none, so it can only stand whole.
  for (int i = 0; i < 60; ++i) longLine += L"word" + std::to_wstring(i) + L" ";
  const std::wstring giant(400, L'W');
  std::wstring manyLines;
  for (int i = 0; i < 200; ++i) manyLines += L"line " + std::to_wstring(i) + L"\n";

  RECT shortText{};
  RECT shortDialog{};
  {
    // The sizes measured here outlive the block as the baseline for the growth checks of the third
    // dialog.
    CProbeDlg d(L"c", L"Short", 0x20, L"A", L"B", L"");
    d.onShown = [&](CProbeDlg& dlg) {
      shortText = NormalRect(dlg.Control(kMessageDialogTextId));
      ::GetWindowRect(dlg.m_hWnd, &shortDialog);
      EXPECT_EQ(TextOf(dlg.Control(kMessageDialogTextId)), L"Short");
      ::SendMessageW(dlg.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    };
    d.DoModal(m_owner);
  }
  {
    // The two line ends put a blank line between the parts. It goes only because the text is too
    // wide and passes through WrapText.
    CProbeDlg d(L"c", longLine + L"\n\n" + giant, 0x20, L"A", L"B", L"");
    d.onShown = [&](CProbeDlg& dlg) {
      HWND text = dlg.Control(kMessageDialogTextId);
      const std::wstring shown = TextOf(text);
      EXPECT_EQ(shown.find(L"\r\n\r\n"), std::wstring::npos) << "blank lines of a wrapped text go";
      const std::size_t at = shown.find(giant);
      ASSERT_NE(at, std::wstring::npos);
      EXPECT_EQ(shown.find(giant, at + 1), std::wstring::npos) << "the long word appears once";
      EXPECT_EQ(at >= 2 ? shown.substr(at - 2, 2) : L"", L"\r\n") << "the long word starts its own line";
      // The width limit is the same after the growth as before it: dialog and text widened by
      // equal amounts, and only their difference enters. FitText grew the text by this limit less
      // its inner width, which counts two edges less, so the edges are added back below.
      const SIZE most = dlg.GetMaxControlSize(text);
      RECT r{};
      ::GetWindowRect(text, &r);
      // The growth is measured against the width inside the control's edges.
      EXPECT_EQ(r.right - r.left, most.cx + 2 * ::GetSystemMetrics(SM_CXEDGE))
          << "a word wider than the limit makes the text as wide as the limit allows";
      std::vector<std::wstring> lines;
      ob_ctl::SplitString(shown, L"\r\n", lines);
      for (const std::wstring& line : lines) {
        if (line != giant) { EXPECT_LE(ob_ctl::GetTextWidth(line, text) + 5, most.cx) << "a line too wide"; }
      }
      ::SendMessageW(dlg.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    };
    d.DoModal(m_owner);
  }
  {
    CProbeDlg d(L"c", manyLines, 0x20, L"A", L"B", L"");
    d.onShown = [&](CProbeDlg& dlg) {
      HWND text = dlg.Control(kMessageDialogTextId);
      EXPECT_EQ(TextOf(text).size(), dlg.Text().size()) << "nothing cut";
      RECT r{};
      ::GetWindowRect(text, &r);
      EXPECT_GT(r.bottom - r.top, shortText.bottom - shortText.top);
      RECT dialogRect{};
      ::GetWindowRect(dlg.m_hWnd, &dialogRect);
      const int usable = ::GetSystemMetrics(SM_CYFULLSCREEN) - 2 * ::GetSystemMetrics(SM_CYEDGE);
      // FitText's limit is half the usable height plus the control's height less the dialog's, so
      // the growth stays under half: a usable height of 740 and a dialog of 200 allow 170.
      EXPECT_LE((r.bottom - r.top) - (shortText.bottom - shortText.top), usable / 2) << "the height is bounded";
      EXPECT_GT(dialogRect.bottom - dialogRect.top, shortDialog.bottom - shortDialog.top);
      ::SendMessageW(dlg.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    };
    d.DoModal(m_owner);
  }
}

TEST_F(MessageDialogTest, ManyChoicesGrowTheDialogAndTheStoreIsLeftClean) {
  std::vector<std::wstring> choices;
  for (int i = 0; i < 11; ++i) choices.push_back(L"Choice " + std::to_wstring(i));
  {
  // The enclosing block destroys this dialog before the store is queried below.
  CProbeDlg d(L"c", L"Short", 0x20, choices, L"");
  d.onShown = [&](CProbeDlg& dlg) {
    CSkinDynPanelWnd& panel = dlg.ChoicePanel();
    // The index follows "panel0" without padding, so 10 gives panel010 and 9 gives panel09.
    EXPECT_EQ(panel.Panel().GetItem(10)->name, L"panel010");
    EXPECT_EQ(panel.Panel().GetItem(9)->name, L"panel09");
    RECT r{};
    ::GetClientRect(panel.m_hWnd, &r);
    const RECT placeholder = NormalRect(dlg.Control(kMessageDialogPlaceholderId));
    EXPECT_EQ(r.bottom, placeholder.bottom - placeholder.top) << "the panel and its placeholder grow together";
    EXPECT_GT(r.bottom, 100);
    const RECT line = NormalRect(dlg.Control(kMessageDialogBottomId));
    EXPECT_GE(line.top, placeholder.bottom) << "the line moves below the choices";
    ::SendMessageW(dlg.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  };
  EXPECT_EQ(d.DoModal(m_owner), IDCANCEL);
  }
  EXPECT_FALSE(CStoreNode(L"DynPanelsTemplate.xml", 0).IsOpen()) << "the description leaves with the dialog";
  // The eleventh choice is shown last and answers its own id.
  CProbeDlg last(L"c", L"Short", 0x20, choices, L"");
  last.onShown = [](CProbeDlg& dlg) { ClickChoice(dlg, 10); };
  EXPECT_EQ(last.DoModal(m_owner), 110);
}

// The owner's window procedure runs the steps once the dialog's loop is up:
// DoMessageDialog with no parent takes the active window as its owner.
HWND g_dialog = nullptr;
// Globals carry the findings out, because a window procedure cannot capture the test's locals.
// Null and false are the failing values, so a step that did not run shows up in the checks.
HWND g_dialogOwner = nullptr;
bool g_golden = false;

// WM_APP + 9 is queued before the dialog opens and dispatched by the dialog's own loop; a modal
// dialog disables its owner for input, not for posted messages.
LRESULT CALLBACK OwnerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP + 9) {
    // The search goes by title, so this string has to equal the caption passed to DoMessageDialog.
    g_dialog = ::FindWindowW(nullptr, L"Import checksums");
    if (g_dialog != nullptr) {
      g_dialogOwner = ::GetWindow(g_dialog, GW_OWNER);
      ::RedrawWindow(g_dialog, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      // The redraw above paints the frame and all children at once, so the comparison sees
      // finished pixels. The message posted next ends the dialog with 101, the result the test
      // expects.
      g_golden = platform::ui::testing::WindowMatchesGolden(g_dialog, "message-dialog.png");
      ::PostMessageW(g_dialog, kMsgPanelEntryChosen, 0, 101);
    }
    return 0;
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

// The owner has its own window class so that OwnerProc receives the message. It must be active
// before the call, since a null parent resolves to the active window, and the message must be
// queued first because DoMessageDialog blocks until the dialog closes.
TEST_F(MessageDialogTest, DoMessageDialogOwnsTheActiveWindowAndMatchesItsGolden) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &OwnerProc;
  wc.lpszClassName = L"MessageDialogTestOwner";
  ::RegisterClassExW(&wc);
  HWND owner = ::CreateWindowExW(0, L"MessageDialogTestOwner", L"owner", WS_POPUP | WS_VISIBLE, 50, 50, 400, 300,
                                 nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  ::SetActiveWindow(owner);
  ::PostMessageW(owner, WM_APP + 9, 0, 0);
  const int result = DoMessageDialog(nullptr, L"The file holds checksums for 12 guests.\nHow should they be imported?",
                                     L"Import checksums", MB_ICONQUESTION, L"Replace the stored checksums",
                                     L"Add them to the stored checksums");
  EXPECT_EQ(result, 101);
  EXPECT_NE(g_dialog, nullptr);
  EXPECT_EQ(g_dialogOwner, owner);
  EXPECT_TRUE(g_golden);
  ::DestroyWindow(owner);
}

}  // namespace
}  // namespace ob_panels
