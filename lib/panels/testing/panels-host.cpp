// The panel engine's window host for the XTest tests on the GUI bench.
//
//   panels-host nav      the console's navigation panel ("NavigationPanel.xml"
//                        beside the program, else the console module's) in a
//                        window short enough to scroll. The title is
//                        "<page id> <panel title>" after each page shown.
//   panels-host dialog   a window with an "Ask" button that opens the message
//                        dialog with three choices; the title becomes
//                        "Result <id>".
//   panels-host rule     the access-rule wizard's choice page, then the pages it
//   panels-host policy   leads to (or the policy wizard's); the page reached
//                        sets the sheet's title "Reached <id>", and the program
//                        ends printing what the wizard's data hold.
//   panels-host sets     a page of two entries that switch sets and open the
//                        full-screen views; the title counts the views closed.
// Each prints "<name> <x> <y>" (screen points the test clicks) on standard
// error once its window is up.
#include <cstdio>
#include <cstring>
#include <functional>
#include <cwchar>
#include <string>
#include <vector>

#include "controls/path-utils.h"
#include "panels/message-dialog.h"
#include "panels/panel-frame.h"
#include "panels/panel-wnd.h"
#include "panels/wizard-choice.h"
#include "platform/ui/commctrl/commctrl.h"

namespace {

using namespace ob_panels;

// The test reads these lines through a pipe while the program runs, so each one is flushed at once
// and not left in a buffer.
void Print(const char* name, long x, long y) {
  std::fprintf(stderr, "%s %ld %ld\n", name, x, y);
  std::fflush(stderr);
}

// Takes the item's rectangle as client coordinates of `window` and prints its centre on the
// screen: a box from 10,20 to 110,60 gives 60,40 before the conversion. An item that was not found
// prints no line, so a test sees it as a missing name.
void PrintItem(const char* name, HWND window, CSkinPanelItem* item) {
  if (item == nullptr) return;
  const RECT r = item->GetRect();
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ::ClientToScreen(window, &p);
  Print(name, p.x, p.y);
}

void SetTitle(HWND window, const std::wstring& title) {
  ::SetWindowTextW(window, title.c_str());
  // The layer does not repaint the caption bar for a new text by itself.
  ::RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
}

// The title doubles as the window class name, so two windows with different procedures need
// different titles. The window is created hidden; callers fill it first and then show it. Width
// and height include the frame, which is why callers read the client rectangle afterwards.
HWND MakeTop(const wchar_t* title, WNDPROC proc, int width, int height, int x = 40, int y = 40) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = title;
  ::RegisterClassExW(&wc);
  return ::CreateWindowExW(0, title, title, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, x, y, width,
                           height, nullptr, nullptr, nullptr, nullptr);
}

// `state` (may be empty) names what the window shows; the loop keeps the
// title on it so that a test can wait for each state.
int Loop(CSkinPanelCtrl* view = nullptr, HWND top = nullptr, const std::function<std::wstring()>& state = nullptr) {
  MSG msg;
  // Ends on WM_QUIT (0) and also on a failed call (-1).
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The view's window can come and go while the loop runs, so its handle is tested for each
    // message. A message the view takes is neither translated nor dispatched.
    if (view == nullptr || view->m_hWnd == nullptr || !view->PreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    // The message just handled may have destroyed the window, so it is checked before its title is
    // read.
    if (state && ::IsWindow(top)) {
      const std::wstring title = state();
      wchar_t now[256] = {};
      ::GetWindowTextW(top, now, 256);
      // Setting a title repaints the frame, so it is done only on a change. The buffer holds 255
      // characters and the terminator; a longer state would never compare equal and would be set
      // again after every message.
      if (title != now) SetTitle(top, title);
    }
  }
  return 0;
}

// ---- nav ----

CPanelFrameWnd* g_nav = nullptr;

LRESULT CALLBACK NavProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case kMsgLeavePage: return 0;
    // wParam carries the id of the page shown, so page 171 of a panel titled "Navigation" gives
    // "171 Navigation". The panel is reached through g_nav, which RunNav sets before it creates
    // the window.
    case kMsgShowPage:
      SetTitle(w, std::to_wstring(wp) + L" " + g_nav->Panel().GetTitle());
      return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(w, m, wp, lp);
  }
}

int RunNav() {
  CPanelFrameWnd nav;
  g_nav = &nav;
  HWND top = MakeTop(L"Navigation host", &NavProc, 230, 300);
  RECT client{};
  ::GetClientRect(top, &client);
  // File and default item are set before Create and LoadPanel; the file name serves as the panel
  // name too.
  nav.SetDescriptionFile(L"NavigationPanel.xml");
  nav.SetDefaultItem(L"1271");
  if (nav.Create(top, client, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN) == nullptr) return 3;
  if (!nav.LoadPanel(nav.GetDescriptionFile(), nav.GetDescriptionFile())) return 4;
  ::ShowWindow(top, SW_SHOW);
  ::SendMessageW(nav.m_hWnd, kMsgShowPage, 0, 0);
  // Items the test may click. The names are plain ASCII, so widening them character by character
  // below is enough.
  for (const char* name : {"1271", "171", "174", "s01_link2"}) {
    CSkinPanelItem* item = nullptr;
    nav.Panel().FindItemByName(std::wstring(name, name + std::char_traits<char>::length(name)), nullptr, &item);
    PrintItem(name, nav.m_hWnd, item);
  }
  RECT r{};
  ::GetWindowRect(nav.m_hWnd, &r);
  Print("panel", r.left, r.top);
  // The test waits for this name before it uses any of the places, so it has to stay the last one
  // printed.
  Print("panelend", r.right, r.bottom);
  return Loop();
}

// ---- dialog ----

LRESULT CALLBACK DialogHostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_COMMAND:
      // 1 is the id RunDialog gives the "Ask" button.
      if (LOWORD(wp) == 1) {
        const int result =
            DoMessageDialog(w, L"The file holds checksums for 12 guests.\nHow should they be imported?",
                            L"Import checksums", MB_ICONQUESTION,
                            std::vector<std::wstring>{L"Replace the stored checksums",
                                                      L"Add them to the stored checksums", L"Skip the file"});
        // Reached once the dialog has closed. The bench expects 101 for the second choice and 102
        // for the third, and 2 (IDCANCEL) after Escape.
        SetTitle(w, L"Result " + std::to_wstring(result));
      }
      return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(w, m, wp, lp);
  }
}

int RunDialog() {
  HWND top = MakeTop(L"Dialog host", &DialogHostProc, 300, 160, 300, 250);
  HWND ask = ::CreateWindowExW(0, L"BUTTON", L"Ask", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 20, 80, 26, top,
                               reinterpret_cast<HMENU>(1), nullptr, nullptr);
  ::ShowWindow(top, SW_SHOW);
  RECT r{};
  ::GetWindowRect(ask, &r);
  Print("ask", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return Loop();
}

// ---- wizards ----

struct CHostRuleData : IRuleWzdChoiceData {
  // True at the start, so the choice page opens on item 1.
  bool useTemplates = true;
  bool GetUseTemplates() const override { return useTemplates; }
  void SetUseTemplates(bool v) override { useTemplates = v; }
};

struct CHostPolicyData : IPolicyWzdChoiceData {
  // The starting values differ from what the page stores, so the printed line shows which branch
  // ran. Item 2 gives "choice 1 chosen 0 set 9", item 1 gives "choice 0 chosen 3 set 0".
  bool choice = false;
  int chosen = 3;
  int setId = 9;
  void SetChoiceFlag(bool v) override { choice = v; }
  void ClearChosenIds() override { chosen = 0; }
  void SetPolicySetId(int id) override { setId = id; }
};

// Stands in for a page the choice leads to: it runs the callback and then shows its own id in the
// sheet's title. The callback runs at every activation, so coming back to the page reports again.
class CReachedPage : public ob_ctl::CWzdPage {
 public:
  CReachedPage(UINT id, std::function<void()> reached) : CWzdPage(id, 0, 0), m_id(id), m_reached(std::move(reached)) {}
  int OnSetActive() override {
    // Finish takes the place of Next, so the second target page is reached by the choice's jump
    // and not by going on from the first.
    SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    // The report comes before the title: the test waits for "Reached <id>" and then looks for the
    // report in the output straight away.
    m_reached();
    SetTitle(GetSheet(), L"Reached " + std::to_wstring(m_id));
    return 0;
  }

 private:
  UINT m_id;
  std::function<void()> m_reached;
};

// Needs the sheet's window and the loaded panel, so it is called from the page's activation.
// "choice2" is printed last because the tests wait for it.
void PrintSheet(CWzdChoicePage& page) {
  HWND sheet = page.GetSheet();
  RECT r{};
  ::GetWindowRect(::GetDlgItem(sheet, ID_WIZNEXT), &r);
  Print("next", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  for (int id : {1, 2}) {
    CSkinPanelItem* item = nullptr;
    page.ChoicePanel().Panel().FindItemByName(L"choice" + std::to_wstring(id), nullptr, &item);
    PrintItem(id == 1 ? "choice1" : "choice2", page.ChoicePanel().m_hWnd, item);
  }
}

// Adds the printing to either choice page without changing how it behaves; the inherited
// constructors take the same data pointer.
template <typename Page>
class CPrintingPage : public Page {
 public:
  using Page::Page;
  int OnSetActive() override {
    const int result = Page::OnSetActive();
    // Going Back to the choice activates the page again; the places are printed the first time
    // only.
    if (!m_printed) {
      m_printed = true;
      PrintSheet(*this);
    }
    return result;
  }

 private:
  bool m_printed = false;
};

// Both choice pages are built but only the one for `policy` joins the sheet. Data, pages and
// callback are locals that the sheet uses until DoModal returns.
int RunWizard(bool policy) {
  CHostRuleData rule;
  CHostPolicyData policyData;
  // The run speaks Russian, the default: its captions too.
  ob_ctl::CWzdSheet sheet(policy ? L"Мастер создания набора политик" : L"Новые правила доступа");
  CPrintingPage<CRuleWzdChoicePage> rulePage(&rule);
  CPrintingPage<CPolicyWzdChoicePage> policyPage(&policyData);
  // What the wizard's data hold when a page after the choice is reached.
  const auto report = [&] {
    if (policy) {
      std::fprintf(stderr, "choice %d chosen %d set %d\n", policyData.choice ? 1 : 0, policyData.chosen,
                   policyData.setId);
    } else {
      std::fprintf(stderr, "templates %d\n", rule.useTemplates ? 1 : 0);
    }
    std::fflush(stderr);
  };
  // These ids must match what the choice page's NextPage returns: 352 or 345 for the policy
  // wizard, 5009 or 5010 for the rule wizard. Otherwise the jump finds no page.
  CReachedPage a(policy ? 352 : 5009, report);
  CReachedPage b(policy ? 345 : 5010, report);
  // The two page types are unrelated templates, so the casts to their common base give the
  // conditional one type.
  if (!sheet.AddPage(policy ? static_cast<ob_ctl::CWzdPage&>(policyPage) : static_cast<ob_ctl::CWzdPage&>(rulePage)))
    return 3;
  if (!sheet.AddPage(a) || !sheet.AddPage(b)) return 3;
  return static_cast<int>(sheet.DoModal(nullptr));
}

// ---- sets ----

class CHostEvents : public IPanelEntryEvents {
 public:
  explicit CHostEvents(std::wstring name) : m_name(std::move(name)) {}
  // An item named "data" gets the longer text, such as "Details of entry one"; other items that
  // ask get the plain name.
  int OnItemData(CSkinPanelItem* item, HWND, POINT, CSkinPanel*, CSkinPanel*) override {
    item->SetText(item->name == L"data" ? L"Details of " + m_name : m_name);
    return 0;
  }

 private:
  std::wstring m_name;
};

class CHostProvider : public IPanelDataProvider {
 public:
  // The provider lists no entries of its own; the page's entries come from the store nodes RunSets
  // writes.
  std::int32_t GetCount() override { return 0; }
  void FillEntryNode(std::int32_t, const std::wstring&, CStoreNode&) override {}
  // The keys are the entry nodes' names. The pointers returned are to members, so the provider
  // must outlive the page.
  IPanelEntryEvents* SelectEntry(const std::wstring& key) override {
    if (key == L"panel00") return &m_first;
    if (key == L"panel01") return &m_second;
    return nullptr;
  }
  void SetNotifyWindow(HWND) override {}

 private:
  CHostEvents m_first{L"entry one"};
  CHostEvents m_second{L"entry two"};
};

CSkinPanelWnd* g_sets = nullptr;

LRESULT CALLBACK SetsParentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return ::DefWindowProcW(w, m, wp, lp);
}

LRESULT CALLBACK SetsTopProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

// Creates each level of the path in turn, first "hostpage" and then "hostpage\paneldata", and
// returns the node of the deepest one.
CStoreNode MakeNode(const std::wstring& path) {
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

int RunSets() {
  // The store is filled before the page loads, since ReloadFromPanelData builds the entries from
  // it. Both entries start on seta.xml and share the "hostsets" list, whose two nodes are the sets
  // they switch between.
  CStoreNode data = MakeNode(L"hostpage\\paneldata");
  for (int i = 0; i < 2; ++i) {
    CStoreNode entry = data.CreateChild(PanelEntryNodeName(i), nullptr, 1);
    entry.SetValue(L"currentset", L"seta.xml");
    entry.SetValue(L"resizedata", L"sizex%50");
    entry.SetValue(L"sets", L"hostsets");
    entry.SetValue(L"fullscreen_set", L"full.xml");
  }
  MakeNode(L"hostsets\\seta.xml");
  MakeNode(L"hostsets\\setb.xml");
  HWND top = MakeTop(L"Sets", &SetsTopProc, 340, 280);
  RECT client{};
  ::GetClientRect(top, &client);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &SetsParentProc;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = L"SetsHostParent";
  ::RegisterClassExW(&wc);
  HWND parent = ::CreateWindowExW(0, L"SetsHostParent", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                  0, 0, client.right, client.bottom, top, nullptr, nullptr, nullptr);
  // Declared before the page, so it is destroyed after it.
  CHostProvider provider;
  CSkinPanelWnd page;
  g_sets = &page;
  page.SetProvider(&provider);
  // Leaves a border of 10 pixels on each side, where the parent stays visible.
  if (page.Create(parent, RECT{10, 10, client.right - 10, client.bottom - 10}, nullptr,
                  WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN) == nullptr)
    return 3;
  if (!page.ReloadFromPanelData(L"hostpage")) return 4;
  ::ShowWindow(top, SW_SHOW);
  for (const wchar_t* name : {L"next", L"full0", L"full1", L"full2", L"full3"}) {
    CSkinPanelItem* set = page.Panel().GetItem(0);
    CSkinPanelItem* item = nullptr;
    // The clickable items belong to the set nested in the first entry, not to the page's own
    // panel, so the search starts there.
    if (set != nullptr && set->panels[kSlotItems]) set->panels[kSlotItems]->FindItemByName(name, nullptr, &item);
    const std::string narrow(name, name + std::wcslen(name));
    PrintItem(narrow.c_str(), page.m_hWnd, item);
  }
  CSkinPanelItem* second = page.Panel().GetItem(1);
  if (second != nullptr) {
    const RECT r = second->GetRect();
    // A point near the corner and not the centre: the entry's box changes height with its set, and
    // the test clicks this same place in both sets.
    POINT p{r.left + 8, r.top + 8};
    ::ClientToScreen(page.m_hWnd, &p);
    Print("next2", p.x, p.y);
  }
  // The view's close item: where full.xml puts it, over the frame's client area.
  POINT close{110, 82};
  ::ClientToScreen(top, &close);
  // Last on purpose: the test waits for "close" before it uses the other places.
  Print("close", close.x, close.y);
  // "Sets <first entry's set> <second's> [transition] [view]".
  const auto state = [&page] {
    // Read afresh from the store after each message, so the title follows what the page has
    // written. As " transition" stays while the effect has a window, a test waiting for "Sets
    // seta.xml setb.xml" also waits for the effect to end.
    std::wstring title = L"Sets";
    for (const wchar_t* entry : {L"hostpage\\paneldata\\panel00", L"hostpage\\paneldata\\panel01"})
      title += L" " + CStoreNode(entry, 0).GetValueString(L"currentset");
    if (page.Effect().m_hWnd != nullptr) title += L" transition";
    if (page.FullScreen().m_hWnd != nullptr && ::IsWindowVisible(page.FullScreen().m_hWnd)) title += L" view";
    return title;
  };
  // The view gets each message first while it has a window; its address can be passed now, before
  // any view has opened.
  return Loop(&page.FullScreen(), top, state);
}

}  // namespace

int main(int argc, char** argv) {
  InitCommonControls();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "nav") return RunNav();
  if (mode == "dialog") return RunDialog();
  if (mode == "rule") return RunWizard(false);
  if (mode == "policy") return RunWizard(true);
  if (mode == "sets") return RunSets();
  std::fprintf(stderr, "usage: panels-host nav|dialog|rule|policy|sets\n");
  // Exit codes: 2 for a missing or unknown mode, 3 when a window or page cannot be made, 4 when a
  // panel does not load.
  return 2;
}
