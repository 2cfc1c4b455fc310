// The panel windows of entries and sets: entries flow into rows by their
// "sizex" shares, switch sets (wrapping, single expanded mode, per-set rules),
// report clicks and data requests to their entry's events, and open the
// full-screen views whose ends come back as WM_USER+20 and WM_USER+19.
#include "panels/panel-wnd.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/menus.h"

namespace ob_panels {
namespace {

// Cuts each wide character to one char, so it is right only for ASCII text such as the names used
// here.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Writes each call as "name:event:item;" into a string it doesn't own. Events of several entries
// share that string, so a test can check the order of calls across entries as well as the calls
// themselves.
class CLogEvents : public IPanelEntryEvents {
 public:
  CLogEvents(std::string& log, std::string name) : m_log(log), m_name(std::move(name)) {}
  int OnItemClick(CSkinPanelItem* item, CSkinPanel*, CSkinPanel* sub) override {
    m_log += m_name + ":click:" + Narrow(item->name) + (sub != nullptr ? "" : "(no set)") + ";";
    return 0;
  }
  int OnItemData(CSkinPanelItem* item, HWND, POINT, CSkinPanel*, CSkinPanel*) override {
    m_log += m_name + ":data:" + Narrow(item->name) + ";";
    // The text names the entry that supplied it, so a test can read from a label which entry's
    // events were asked: "filled by panel01" can't have come from panel00.
    item->SetText(L"filled by " + std::wstring(m_name.begin(), m_name.end()));
    return 0;
  }
  void OnClose() override { m_log += m_name + ":close;"; }

 private:
  // Held by reference, so the string must outlive this object and stay at its address.
  std::string& m_log;
  std::string m_name;
};

// Entries are made in the store by the tests; the provider only answers.
class CLogProvider : public IPanelDataProvider {
 public:
  std::int32_t GetCount() override { return 0; }
  void FillEntryNode(std::int32_t, const std::wstring&, CStoreNode&) override {}
  // Makes an entry's events on the first request and returns the same object afterwards. Map
  // elements don't move when others are added, so the pointer stays good for the provider's
  // lifetime, and tests compare it with the handler of a view and the lParam of a message.
  IPanelEntryEvents* SelectEntry(const std::wstring& key) override {
    // With start position 0, rfind tests only the beginning of the key, so this is a prefix check:
    // "panel01" passes, "label" gets null.
    if (key.rfind(L"panel", 0) != 0) return nullptr;  // items are no entries
    auto it = m_events.find(key);
    if (it == m_events.end()) it = m_events.emplace(key, CLogEvents(log, Narrow(key))).first;
    return &it->second;
  }
  void SetNotifyWindow(HWND) override {}
  // Declared before m_events, so it is built first and destroyed last, while the events still
  // refer to it.
  std::string log;

 private:
  std::map<std::wstring, CLogEvents> m_events;
};

// An aggregate: leaving out the third value keeps the default list of sets, while an explicit L""
// gives an entry without one.
struct SEntry {
  std::wstring currentset;
  std::wstring resizedata;
  std::wstring sets = L"tsets\\list";
};

// Creates the node and every missing node above it.
CStoreNode MakeNode(const std::wstring& path) {
  // One node object is reopened at each longer path, so what returns is the deepest node: "a\b\c"
  // creates "a", "a\b" and "a\b\c" in turn. Results of Create are not looked at here; a caller
  // that depends on the node checks IsOpen. An empty path may yield a node that was never created.
  std::vector<std::wstring> pieces;
  ob_ctl::SplitString(path, L"\\", pieces);
  std::wstring at;
  CStoreNode node;
  for (const std::wstring& piece : pieces) {
    at = ob_ctl::CombinePath(at, piece);
    node.Create(at, 1, 0);
  }
  return node;
}

// A page node with entries panel00, panel01, ...; the sets list names seta.xml
// and setb.xml, and setb.xml carries a rule for panel00.
void MakePage(const std::wstring& page, const std::vector<SEntry>& entries, bool singleExpanded = false) {
  // Tests reuse a page name for several cases, so the old page goes first. Otherwise a page of two
  // entries made after one of four would still hold panel02 and panel03.
  CStoreNode(page, 0).Delete();
  CStoreNode node = MakeNode(ob_ctl::CombinePath(page, std::wstring(L"paneldata")));
  // A fatal assertion leaves only this function; the calling test runs on with an unfinished page.
  ASSERT_TRUE(node.IsOpen());
  if (singleExpanded) node.SetValue(L"single_expanded_mode", L"1");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    CStoreNode entry = node.CreateChild(PanelEntryNodeName(static_cast<int>(i)));
    ASSERT_TRUE(entry.IsOpen());
    entry.SetValue(L"currentset", entries[i].currentset);
    // An empty rule or list is left out of the node altogether, not stored as an empty value.
    if (!entries[i].resizedata.empty()) entry.SetValue(L"resizedata", entries[i].resizedata);
    if (!entries[i].sets.empty()) entry.SetValue(L"sets", entries[i].sets);
    entry.SetValue(L"fullscreen_set", L"full.xml");
  }
  // These nodes lie outside the page, so deleting the page does not remove them; creating them
  // again for each page keeps them available to every test.
  MakeNode(L"tsets\\list\\seta.xml");
  CStoreNode rule = MakeNode(L"tsets\\list\\setb.xml\\panel00");
  rule.SetValue(L"resizedata", L"sizex%50");
}

RECT ItemRect(CSkinPanelItem* item) { return item->GetRect(); }

// The windows here are never created on screen: loading the description and laying out the entries
// needs no window handle.
TEST(PanelSetsPage, EntriesFlowIntoRowsByTheirShares) {
  struct Case {
    const char* what;
    std::vector<std::wstring> rules;
    std::vector<POINT> origins;
    int bottom;
  };
  // The origins fit a row that closes once its shares reach 100. With 50 50 50 the first two fill
  // a row and the third starts at y 40. With four times 30 the sum before the last is 90, so it
  // still joins the row although the total becomes 120. Entries without a share each take a row.
  // Columns step by the item's width of 100, not by its share, and the bottom is 40 per row plus
  // 1.
  const std::vector<Case> cases = {
      {"50 50 50", {L"sizex%50", L"sizex%50", L"sizex%50"}, {{0, 0}, {100, 0}, {0, 40}}, 81},
      {"30 30 30 30", {L"sizex%30", L"sizex%30", L"sizex%30", L"sizex%30"}, {{0, 0}, {100, 0}, {200, 0}, {300, 0}}, 41},
      {"no share", {L"", L""}, {{0, 0}, {0, 40}}, 81},
  };
  for (const Case& c : cases) {
    std::vector<SEntry> entries;
    for (const std::wstring& r : c.rules) entries.push_back(SEntry{L"seta.xml", r, L""});
    MakePage(L"flow", entries);
    CSkinPanelWnd window;
    ASSERT_TRUE(window.ReloadFromPanelData(L"flow")) << c.what;
    CSkinPanel& panel = window.Panel();
    ASSERT_EQ(panel.GetItemCount(), static_cast<int>(c.origins.size())) << c.what;
    for (std::size_t i = 0; i < c.origins.size(); ++i) {
      const RECT r = ItemRect(panel.GetItem(static_cast<int>(i)));
      EXPECT_EQ(r.left, c.origins[i].x) << c.what << " entry " << i;
      EXPECT_EQ(r.top, c.origins[i].y) << c.what << " entry " << i;
      EXPECT_EQ(panel.GetItem(static_cast<int>(i))->GetKind(), kKindSet);
      EXPECT_EQ(panel.GetItem(static_cast<int>(i))->name, PanelEntryNodeName(static_cast<int>(i)));
    }
    EXPECT_EQ(panel.GetRect().bottom, c.bottom) << c.what;
    // The entry node now describes its set item.
    CStoreNode entry(L"flow\\paneldata\\panel00", 0);
    EXPECT_EQ(entry.GetValueString(L"class"), L"set");
    EXPECT_EQ(entry.GetValueString(L"items"), ob_ctl::CombinePath(std::wstring(L"seta.xml"), std::wstring(L"layout")));
    EXPECT_EQ(entry.GetValueString(L"rect"), L"0,0,100,40");
  }
  CSkinPanelWnd none;
  EXPECT_FALSE(none.ReloadFromPanelData(L"no\\such\\page")) << "a page without paneldata";
}

TEST(PanelSetsPage, SetNamesWrapAndUnknownNamesStay) {
  MakePage(L"names", {SEntry{L"seta.xml", L""}});
  CSkinPanelWnd window;
  window.LoadPanelData(L"names");
  CStoreNode entry(L"names\\paneldata\\panel00", 0);
  struct Case {
    std::wstring current;
    std::wstring sets;
    std::wstring next;
    std::wstring first;
  };
  // The list holds seta.xml then setb.xml, so the successor of setb.xml is seta.xml. The search
  // minds case: SETB.XML isn't found and stays as it is, like other.xml. The first name doesn't
  // depend on the current one, unless the list is empty or missing; then both calls return the
  // current name.
  for (const Case& c : {Case{L"seta.xml", L"tsets\\list", L"setb.xml", L"seta.xml"},
                        Case{L"setb.xml", L"tsets\\list", L"seta.xml", L"seta.xml"},
                        Case{L"SETB.XML", L"tsets\\list", L"SETB.XML", L"seta.xml"},
                        Case{L"other.xml", L"tsets\\list", L"other.xml", L"seta.xml"},
                        Case{L"setb.xml", L"", L"setb.xml", L"setb.xml"},
                        Case{L"setb.xml", L"tsets\\missing", L"setb.xml", L"setb.xml"}}) {
    // The entry is changed after the page was loaded, and the answers must follow it, so both
    // calls have to read the node they are given rather than values kept from loading.
    entry.SetValue(L"currentset", c.current);
    entry.SetValue(L"sets", c.sets);
    EXPECT_EQ(window.GetNextSetName(entry), c.next) << Narrow(c.current) << " in " << Narrow(c.sets);
    EXPECT_EQ(window.GetFirstSetName(entry), c.first) << Narrow(c.current) << " in " << Narrow(c.sets);
  }
}

TEST(PanelSetsPage, SwitchingSetsCopiesRulesAndSingleExpandedResetsTheOthers) {
  MakePage(L"switch", {SEntry{L"seta.xml", L""}, SEntry{L"setb.xml", L""}}, true);
  CLogProvider provider;
  CSkinPanelWnd window;
  window.SetProvider(&provider);
  ASSERT_TRUE(window.ReloadFromPanelData(L"switch"));
  EXPECT_TRUE(window.SingleExpanded());
  // The item's address serves as a mark: a reload would build the set items anew and log closes
  // and data requests.
  CSkinPanelItem* before = window.Panel().GetItem(0);
  provider.log.clear();
  window.SetCurrentSet(L"panel00", L"seta.xml");
  EXPECT_EQ(window.Panel().GetItem(0), before) << "the current set again changes nothing";
  EXPECT_EQ(provider.log, "");

  // An empty name asks for the next set. panel00 goes from seta.xml to setb.xml, and single
  // expanded mode then puts panel01, which was on setb.xml, back on seta.xml.
  window.SetCurrentSet(L"panel00", L"");
  CStoreNode e0(L"switch\\paneldata\\panel00", 0);
  CStoreNode e1(L"switch\\paneldata\\panel01", 0);
  EXPECT_EQ(e0.GetValueString(L"currentset"), L"setb.xml");
  EXPECT_EQ(e1.GetValueString(L"currentset"), L"seta.xml") << "the other entry back on its first set";
  EXPECT_EQ(e0.GetValueString(L"resizedata"), L"sizex%50") << "setb.xml's rule for panel00";
  // The two closes must stand side by side, so both entries are closed before either is filled
  // again.
  EXPECT_NE(provider.log.find("panel00:close;panel01:close;"), std::string::npos) << provider.log;
  // Twice the 40 of an entry on seta.xml, which shows that the layout was rebuilt from the new set
  // and not just the name stored.
  EXPECT_EQ(window.Panel().GetItem(0)->GetRect().bottom - window.Panel().GetItem(0)->GetRect().top, 80);

  window.SetCurrentSet(L"panel00", L"");
  EXPECT_EQ(e0.GetValueString(L"currentset"), L"seta.xml") << "from the last set back to the first";
  // A name that matches no entry must leave the existing entries alone.
  window.SetCurrentSet(L"nosuch", L"setb.xml");
  EXPECT_EQ(e0.GetValueString(L"currentset"), L"seta.xml");
}

// A panel window inside a parent inside a frame with a window menu.
class PanelWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parks the pointer outside the frame, which spans 40 to 380 across and 40 to 300 down, so no
    // item starts out under the mouse.
    platform::ui::InjectMouseMove(POINT{1000, 740});
    m_frame = CreateWindowExW(0, L"STATIC", L"frame", WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 40, 40, 340,
                              260,
                              nullptr, nullptr, nullptr, nullptr);
    m_parent = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 320, 220, m_frame, nullptr, nullptr,
                               nullptr);
    MakePage(L"page", {SEntry{L"seta.xml", L"sizex%50"}, SEntry{L"seta.xml", L"sizex%50"}});
    // The provider has to be in place before the page loads, because loading already asks the
    // entries for their items' data.
    m_window.SetProvider(&m_provider);
    ASSERT_NE(m_window.Create(m_parent, RECT{10, 10, 260, 200}, nullptr,
                              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
              nullptr);
    ASSERT_TRUE(m_window.ReloadFromPanelData(L"page"));
    platform::ui::testing::Pump();
  }
  // The parent and the panel window are children of the frame and go with it, before the fixture's
  // members are destroyed.
  void TearDown() override { DestroyWindow(m_frame); }

  // Looks inside the set of the given entry, so equal names in two entries stay apart. Returns
  // null when the entry, its loaded items or the name is missing. Tests call it again after a set
  // switch instead of keeping the pointer.
  CSkinPanelItem* Member(int entry, const wchar_t* name) {
    CSkinPanelItem* set = m_window.Panel().GetItem(entry);
    CSkinPanelItem* item = nullptr;
    if (set != nullptr && set->panels[kSlotItems]) set->panels[kSlotItems]->FindItemByName(name, nullptr, &item);
    return item;
  }
  // Takes client coordinates. The pointer is moved to the same spot first, so code that asks for
  // the cursor position agrees with the messages. SendMessageW returns only after handling, so
  // direct effects can be checked at once, while posted messages still need Pump.
  void Click(HWND window, POINT p) {
    POINT screen = p;
    ClientToScreen(window, &screen);
    platform::ui::InjectMouseMove(screen);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  }
  void ClickItem(CSkinPanelItem* item) {
    ASSERT_NE(item, nullptr);
    const RECT r = item->GetRect();
    Click(m_window.m_hWnd, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  }
  // GetMenuState returns -1 when the command isn't in the menu; that has both tested bits set, so
  // a missing Close counts as disabled.
  bool CloseEnabled() {
    HMENU menu = GetSystemMenu(m_frame, FALSE);
    return menu != nullptr && (GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) == 0;
  }

  // Declared before the window so that it is destroyed after it; the window keeps using the
  // provider and its events.
  CLogProvider m_provider;
  CSkinPanelWnd m_window;
  HWND m_frame = nullptr;
  HWND m_parent = nullptr;
};

TEST_F(PanelWndTest, ClicksAndDataGoToTheEntrysEvents) {
  EXPECT_NE(m_provider.log.find("panel00:data:label;"), std::string::npos) << m_provider.log;
  EXPECT_EQ(Member(1, L"label")->current.text, L"filled by panel01");
  m_provider.log.clear();
  const RECT box1 = Member(1, L"box")->GetRect();
  // This corner of the box lies outside the label, so only the box reports; the next click lands
  // where the two overlap.
  Click(m_window.m_hWnd, POINT{box1.right - 5, box1.bottom - 2});
  EXPECT_EQ(m_provider.log, "panel01:click:box;");
  m_provider.log.clear();
  Click(m_window.m_hWnd, POINT{box1.left + 10, box1.bottom - 10});
  EXPECT_EQ(m_provider.log, "panel01:click:label;panel01:click:box;") << "every item under the pointer, top first";
  EXPECT_EQ(m_window.GetParentSetItem(m_window.Panel().GetItem(0)), nullptr) << "a top-level item has no set";
  EXPECT_EQ(m_window.GetParentSetItem(Member(1, L"box")), m_window.Panel().GetItem(1));

  // Double clicks: an ungrouped item is deselected, a grouped one selected.
  CSkinPanelItem* box = Member(0, L"box");
  box->groupid = 0;
  m_window.OnItemDblClick(box);
  EXPECT_EQ(box->selected, 0);

  // "next_set" switches the entry; the click is taken.
  m_provider.log.clear();
  ClickItem(Member(0, L"next"));
  EXPECT_EQ(CStoreNode(L"page\\paneldata\\panel00", 0).GetValueString(L"currentset"), L"setb.xml");
  // Searches for "click" rather than expecting an empty log, since switching the set may log
  // closes and data requests.
  EXPECT_EQ(m_provider.log.find("click"), std::string::npos) << m_provider.log;
  ASSERT_NE(Member(0, L"tall"), nullptr);
}

TEST_F(PanelWndTest, FullScreenViewOpensAfterItsEndMessageAndEscapeCloses) {
  ClickItem(Member(0, L"full0"));
  // The view is one object reused for each opening; its m_hWnd is null while nothing is open.
  CSkinPanelCtrl& view = m_window.FullScreen();
  ASSERT_NE(view.m_hWnd, nullptr);
  EXPECT_EQ(GetParent(view.m_hWnd), m_frame) << "kind 0 covers the frame";
  EXPECT_FALSE(IsWindowVisible(view.m_hWnd)) << "shown only when WM_USER+20 arrives";
  platform::ui::testing::Pump();
  EXPECT_TRUE(IsWindowVisible(view.m_hWnd));
  EXPECT_FALSE(CloseEnabled()) << "the frame's Close is off while the view is up";
  RECT r{};
  GetClientRect(view.m_hWnd, &r);
  RECT frameClient{};
  GetClientRect(m_frame, &frameClient);
  EXPECT_EQ(r.right, frameClient.right);
  EXPECT_EQ(r.bottom, frameClient.bottom);
  EXPECT_EQ(view.GetHandler(), m_provider.SelectEntry(L"panel00")) << "the entry's events";
  CSkinPanelItem* data = nullptr;
  view.Panel().FindItemByName(L"data", nullptr, &data);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->current.text, L"filled by panel00");
  // Repaints the frame, its border and all children before returning, so the picture compared next
  // has no pending paint.
  RedrawWindow(m_frame, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_frame, "fullscreen-view.png"));

  // Left and Right are eaten, Ctrl keys go on, Tab steps the focus.
  MSG key{view.m_hWnd, WM_KEYDOWN, VK_LEFT, 0, 0, {}};
  EXPECT_TRUE(view.PreTranslateMessage(&key));
  key.wParam = VK_TAB;
  EXPECT_TRUE(view.PreTranslateMessage(&key));
  EXPECT_NE(view.Tracker().GetFocusItem(), nullptr);
  key.wParam = 'A';
  EXPECT_FALSE(view.PreTranslateMessage(&key));

  m_provider.log.clear();
  key.wParam = VK_ESCAPE;
  EXPECT_TRUE(view.PreTranslateMessage(&key));
  EXPECT_EQ(view.m_hWnd, nullptr) << "Escape closes the view";
  MSG closed{};
  // Only peeked at, not removed: Pump must still deliver it, since restoring Close, the focus and
  // the items' data hangs on its handling.
  ASSERT_TRUE(PeekMessageW(&closed, m_window.m_hWnd, kMsgFullScreenClosed, kMsgFullScreenClosed, PM_NOREMOVE));
  EXPECT_EQ(closed.lParam, reinterpret_cast<LPARAM>(m_provider.SelectEntry(L"panel00")));
  platform::ui::testing::Pump();
  EXPECT_TRUE(CloseEnabled());
  EXPECT_EQ(GetFocus(), m_window.m_hWnd);
  EXPECT_NE(m_provider.log.find("panel00:data:label;"), std::string::npos) << "the items' data asked again";
}

TEST_F(PanelWndTest, CloseItemAndSecondViewCloseTheFirst) {
  ClickItem(Member(0, L"full0"));
  platform::ui::testing::Pump();
  CSkinPanelCtrl& view = m_window.FullScreen();
  ASSERT_NE(view.m_hWnd, nullptr);
  m_provider.log.clear();
  CSkinPanelItem* command = nullptr;
  view.Panel().FindItemByName(L"command", nullptr, &command);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(view.OnItemClick(command), 0);
  EXPECT_EQ(m_provider.log, "panel00:click:command;");

  // A second view closes the first, which says so with WM_USER+19.
  HWND first = view.m_hWnd;
  m_window.OpenFullScreenView(L"full.xml", nullptr, 0, RECT{});
  EXPECT_FALSE(IsWindow(first));
  MSG closed{};
  // The first view's closing message is still queued when the second is already open. Handling it
  // must not take down the newer view, which is why the checks after Pump look at the second view
  // again.
  EXPECT_TRUE(PeekMessageW(&closed, m_window.m_hWnd, kMsgFullScreenClosed, kMsgFullScreenClosed, PM_NOREMOVE));
  platform::ui::testing::Pump();
  ASSERT_NE(view.m_hWnd, nullptr);
  EXPECT_TRUE(IsWindowVisible(view.m_hWnd));

  // The close item closes the view (no events: it still closes).
  CSkinPanelItem* close = nullptr;
  view.Panel().FindItemByName(L"close", nullptr, &close);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(view.OnItemClick(close), 1);
  EXPECT_EQ(view.m_hWnd, nullptr);

  // A view whose description does not load closes at once.
  m_window.OpenFullScreenView(L"missing.xml", nullptr, 0, RECT{});
  // The frame's Close must come back as well, so a failed opening has to pass through the same
  // restoring steps as a normal close.
  EXPECT_EQ(view.m_hWnd, nullptr);
  platform::ui::testing::Pump();
  EXPECT_TRUE(CloseEnabled());
}

TEST_F(PanelWndTest, AViewOverTheFrameGoesWithThePage) {
  ClickItem(Member(0, L"full0"));
  platform::ui::testing::Pump();
  HWND view = m_window.FullScreen().m_hWnd;
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(GetParent(view), m_frame);
  // The view is a child of the frame, so Windows doesn't destroy it along with the panel window;
  // the panel window has to do it.
  DestroyWindow(m_window.m_hWnd);
  EXPECT_FALSE(IsWindow(view)) << "a view left over the frame would outlive its object";
  platform::ui::testing::Pump();
}

TEST_F(PanelWndTest, TransitionsRunToTheirEndThenShowTheView) {
  struct Case {
    const wchar_t* item;
    bool overFrame;
  };
  // Each round leaves its view open, and the next click must replace it. That click still reaches
  // the panel window under a covering view, because the messages are sent to its handle directly.
  for (const Case c : {Case{L"full1", true}, Case{L"full2", false}, Case{L"full3", false}}) {
    ClickItem(Member(0, c.item));
    CSkinPanelCtrl& view = m_window.FullScreen();
    CSkinEffectWnd& effect = m_window.Effect();
    ASSERT_NE(view.m_hWnd, nullptr) << Narrow(c.item);
    EXPECT_EQ(GetParent(view.m_hWnd), c.overFrame ? m_frame : m_window.m_hWnd) << Narrow(c.item);
    ASSERT_NE(effect.m_hWnd, nullptr) << Narrow(c.item);
    wchar_t name[64] = {};
    GetClassNameW(view.m_hWnd, name, 64);
    EXPECT_STREQ(name, L"ZUR_FullscreenWnd");
    GetClassNameW(effect.m_hWnd, name, 64);
    EXPECT_STREQ(name, L"ZUR_FSEffectWnd");
    EXPECT_TRUE(IsWindowVisible(effect.m_hWnd));
    EXPECT_FALSE(IsWindowVisible(view.m_hWnd));
    ASSERT_EQ(effect.Panel().GetItemCount(), 1);
    const SkinImage& shown = effect.Panel().GetItem(0)->current.image;
    ASSERT_TRUE(shown) << "the first frame comes from the picture cache";
    RECT client{};
    GetClientRect(effect.m_hWnd, &client);
    EXPECT_EQ(shown->GetWidth(), client.right) << "frames of the covered area";
    // The handle is read afresh through the reference on each pass and tested for null first, so a
    // view that closes during the wait gives false, not a call on a dead window.
    ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return view.m_hWnd != nullptr && IsWindowVisible(view.m_hWnd); }))
        << Narrow(c.item) << ": the transition never ended";
    EXPECT_EQ(effect.m_hWnd, nullptr) << "the transition window is gone";
    view.PostUpdate();
    platform::ui::testing::Pump();
  }
}

}  // namespace
}  // namespace ob_panels

namespace ob_panels {
namespace {

// A message dialog over another shares the choices' description: it leaves
// the store with the last of them, and no scratch node stays behind.
TEST(DynPanelWnd, SharedDescriptionLeavesWithTheLastWindow) {
  // Both windows load the same store path, so the node can go only when neither uses it. The
  // providers are declared first and outlive the windows that point to them.
  PanelTemplateProvider first;
  first.SetEntries(L"A", L"B");
  PanelTemplateProvider second;
  second.SetEntries(std::vector<std::wstring>{L"C"});
  std::wstring scratch;
  {
    CSkinDynPanelWnd outer(&first);
    // The path is taken before loading, because LoadDescription drops the scratch node and the
    // test must still be able to look for it.
    scratch = outer.DataNode().GetPath();
    ASSERT_TRUE(CStoreNode(scratch, 0).IsOpen());
    outer.LoadDescription(L"DynPanelsTemplate.xml");
    EXPECT_FALSE(CStoreNode(scratch, 0).IsOpen()) << "the scratch node went";
    EXPECT_EQ(outer.Panel().GetItemCount(), 2);
    {
      CSkinDynPanelWnd inner(&second);
      inner.LoadDescription(L"DynPanelsTemplate.xml");
      // The outer window's A and B are loaded from the same description at this moment; a count of
      // 3 would mean they had leaked into the inner one.
      EXPECT_EQ(inner.Panel().GetItemCount(), 1) << "only its own entries";
    }
    EXPECT_TRUE(CStoreNode(L"DynPanelsTemplate.xml", 0).IsOpen()) << "still shown by the outer window";
  }
  EXPECT_FALSE(CStoreNode(L"DynPanelsTemplate.xml", 0).IsOpen());
}

}  // namespace
}  // namespace ob_panels
