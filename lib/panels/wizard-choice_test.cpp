// The wizards' choice pages in a real wizard sheet: the first choice shown,
// the arrows toggling, Next and a double click going to the page the choice
// leads to with the wizard's data stored, commands of code 0 stopped, a page
// whose panel does not load still going on, and the choices' texts in the
// UI language of the run.
#include "panels/wizard-choice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/window-utils.h"
#include "platform/resource/ui-language.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

namespace ob_panels {
namespace {

using ob_ctl::CWzdPage;
using ob_ctl::CWzdSheet;

// A page after the choice: records that it was reached and closes the sheet.
class CTargetPage : public CWzdPage {
 public:
  CTargetPage(UINT id, std::vector<UINT>& reached) : CWzdPage(id, 0, 0), m_reached(reached), m_id(id) {}
  int OnSetActive() override {
    m_reached.push_back(m_id);
    ::PostMessageW(GetSheet(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    return 0;
  }

 private:
  std::vector<UINT>& m_reached;
  UINT m_id;
};

struct CRuleData : IRuleWzdChoiceData {
  bool useTemplates = true;
  bool GetUseTemplates() const override { return useTemplates; }
  void SetUseTemplates(bool v) override { useTemplates = v; }
};

struct CPolicyData : IPolicyWzdChoiceData {
  bool choice = false;
  std::vector<int> chosen{5, 6};
  int setId = 9;
  void SetChoiceFlag(bool v) override { choice = v; }
  void ClearChosenIds() override { chosen.clear(); }
  void SetPolicySetId(int id) override { setId = id; }
};

// The steps run from the wizard's own loop: a helper window gets a posted
// message once the sheet is up and runs the test's step.
std::function<void()> g_step;
LRESULT CALLBACK StepProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP + 3) {
    if (g_step) g_step();
    return 0;
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

class WizardChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::InjectMouseMove(POINT{1000, 740});
    ob_ctl::SkinResourceModule() = nullptr;
    ob_ctl::SetConsoleMessageBox([this](HWND, const std::wstring& text, const std::wstring&, UINT) {
      asked.push_back(text);
      return IDYES;
    });
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &StepProc;
    wc.lpszClassName = L"WizardChoiceStep";
    ::RegisterClassExW(&wc);
    m_helper = ::CreateWindowExW(0, L"WizardChoiceStep", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    m_owner = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 50, 50, 600, 450, nullptr, nullptr,
                                nullptr, nullptr);
  }
  void TearDown() override {
    g_step = nullptr;
    ob_ctl::SetConsoleMessageBox(nullptr);
    ::DestroyWindow(m_helper);
    ::DestroyWindow(m_owner);
  }
  // Runs the sheet with the choice page first; `step` runs once it is up.
  void Run(CWzdChoicePage& page, std::vector<CWzdPage*> after, std::function<void(CWzdChoicePage&)> step) {
    CWzdSheet sheet(L"Wizard");
    ASSERT_TRUE(sheet.AddPage(page));
    for (CWzdPage* p : after) ASSERT_TRUE(sheet.AddPage(*p));
    g_step = [&] { step(page); };
    ::PostMessageW(m_helper, WM_APP + 3, 0, 0);
    sheet.DoModal(m_owner);
  }
  static void Next(CWzdChoicePage& page) { ::PostMessageW(page.GetSheet(), PSM_PRESSBUTTON, PSBTN_NEXT, 0); }
  static CSkinPanelItem* Choice(CWzdChoicePage& page, int id) {
    CSkinPanelItem* item = nullptr;
    page.ChoicePanel().Panel().FindItemByName(L"choice" + std::to_wstring(id), nullptr, &item);
    return item;
  }

  std::vector<std::wstring> asked;
  std::vector<UINT> reached;
  HWND m_helper = nullptr;
  HWND m_owner = nullptr;
};

TEST_F(WizardChoiceTest, RuleWizardOpensOnTemplatesAndNextGoesOn) {
  CRuleData data;
  CRuleWzdChoicePage page(&data);
  CTargetPage templates(5009, reached);
  CTargetPage oneRule(5010, reached);
  Run(page, {&templates, &oneRule}, [&](CWzdChoicePage& p) {
    EXPECT_EQ(p.Choice(), 1);
    ASSERT_NE(Choice(p, 1), nullptr);
    EXPECT_EQ(Choice(p, 1)->selected, 1);
    EXPECT_EQ(Choice(p, 2)->selected, 0);
    ::RedrawWindow(p.GetSheet(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(p.GetSheet(), "rule-choice-page.png"));
    Next(p);
  });
  EXPECT_EQ(reached, std::vector<UINT>{5009});
  EXPECT_TRUE(data.useTemplates);
}

TEST_F(WizardChoiceTest, DownThenNextTakesOneRule) {
  CRuleData data;
  CRuleWzdChoicePage page(&data);
  CTargetPage templates(5009, reached);
  CTargetPage oneRule(5010, reached);
  Run(page, {&templates, &oneRule}, [&](CWzdChoicePage& p) {
    ::SendMessageW(p.ChoicePanel().m_hWnd, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(p.Choice(), 2);
    EXPECT_EQ(Choice(p, 2)->selected, 1);
    EXPECT_EQ(Choice(p, 1)->selected, 0);
    Next(p);
  });
  EXPECT_EQ(reached, std::vector<UINT>{5010});
  EXPECT_FALSE(data.useTemplates);
}

TEST_F(WizardChoiceTest, PolicyDoubleClickJumpsAndUpTwiceReturns) {
  CPolicyData data;
  CPolicyWzdChoicePage page(&data);
  CTargetPage existing(352, reached);
  CTargetPage oneByOne(345, reached);
  Run(page, {&existing, &oneByOne}, [&](CWzdChoicePage& p) {
    EXPECT_EQ(p.Choice(), 1);
    ::SendMessageW(p.ChoicePanel().m_hWnd, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(p.Choice(), 2);
    ::SendMessageW(p.ChoicePanel().m_hWnd, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(p.Choice(), 1) << "up twice returns to the first choice";
    // A command of code 0 stops in the page: no cancel question.
    ::SendMessageW(p.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(::IsWindow(p.GetSheet()));
    CSkinPanelItem* second = Choice(p, 2);
    ASSERT_NE(second, nullptr);
    const RECT r = second->GetRect();
    const POINT at{r.right - 8, r.bottom - 6};
    POINT screen = at;
    ::ClientToScreen(p.ChoicePanel().m_hWnd, &screen);
    platform::ui::InjectMouseMove(screen);
    ::SendMessageW(p.ChoicePanel().m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    ::SendMessageW(p.ChoicePanel().m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    ::SendMessageW(p.ChoicePanel().m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    // The next page is up; the double click's release comes to the hidden
    // panel and leaves the focus where that page put it.
    HWND given = ::GetFocus();
    ::SendMessageW(p.ChoicePanel().m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    EXPECT_NE(::GetFocus(), p.ChoicePanel().m_hWnd);
    EXPECT_EQ(::GetFocus(), given);
  });
  EXPECT_EQ(reached, std::vector<UINT>{345}) << "the double click went on at once";
  EXPECT_TRUE(data.choice);
  EXPECT_TRUE(data.chosen.empty());
  EXPECT_EQ(data.setId, 9);
}

// Each choice page's titles and descriptions come in the process's UI
// language: Russian texts (no Latin letters) in a Russian run, English ones (no
// Cyrillic letters) in an English run.
TEST_F(WizardChoiceTest, ChoiceTextsSpeakTheUiLanguage) {
  namespace res = platform::resource;
  const WORD before = res::UiLanguage();
  const auto has = [](const std::wstring& text, bool cyrillic) {
    for (const wchar_t c : text) {
      const bool isCyrillic = c >= 0x400 && c <= 0x4FF;
      const bool isLatin = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
      if (cyrillic ? isCyrillic : isLatin) return true;
    }
    return false;
  };
  struct Case {
    const char* page;
    WORD language;
  };
  for (const Case c : {Case{"rule", res::kLangRussian}, Case{"policy", res::kLangRussian},
                       Case{"rule", res::kLangEnglish}, Case{"policy", res::kLangEnglish}}) {
    SCOPED_TRACE(std::string(c.page) + (c.language == res::kLangRussian ? " in Russian" : " in English"));
    res::SetUiLanguage(c.language);
    CRuleData ruleData;
    CPolicyData policyData;
    std::unique_ptr<CWzdChoicePage> page;
    if (std::string(c.page) == "rule") {
      page = std::make_unique<CRuleWzdChoicePage>(&ruleData);
    } else {
      page = std::make_unique<CPolicyWzdChoicePage>(&policyData);
    }
    CTargetPage after(c.page == std::string("rule") ? 5009 : 352, reached);
    std::vector<std::wstring> texts;
    Run(*page, {&after}, [&](CWzdChoicePage& p) {
      for (const wchar_t* name : {L"choice1_title", L"choice1_text", L"choice2_title", L"choice2_text"}) {
        CSkinPanelItem* item = nullptr;
        p.ChoicePanel().Panel().FindItemByName(name, nullptr, &item);
        texts.push_back(item != nullptr ? item->current.text : L"");
      }
      Next(p);
    });
    for (const std::wstring& text : texts) {
      EXPECT_FALSE(text.empty());
      const bool russian = c.language == res::kLangRussian;
      EXPECT_TRUE(has(text, russian)) << "a text in the other language";
      EXPECT_FALSE(has(text, !russian)) << "a text in the other language";
    }
  }
  res::SetUiLanguage(before);
}

// A page whose description does not load has no choices; Next still goes on.
class CBrokenChoicePage final : public CWzdChoicePage {
 public:
  CBrokenChoicePage() : CWzdChoicePage(Design{5008, 271, 276, L"missing.xml", L"MISSING.XML", PSWIZB_NEXT}) {}
  void StoreChoice() override { stored = true; }
  int NextPage() const override { return 5010; }
  bool stored = false;
};

TEST_F(WizardChoiceTest, PanelThatDoesNotLoadLeavesNextWorking) {
  CBrokenChoicePage page;
  CTargetPage oneRule(5010, reached);
  Run(page, {&oneRule}, [&](CWzdChoicePage& p) {
    EXPECT_EQ(p.ChoicePanel().Panel().GetItemCount(), 0);
    Next(p);
  });
  EXPECT_EQ(reached, std::vector<UINT>{5010});
  EXPECT_TRUE(page.stored);
}

}  // namespace
}  // namespace ob_panels
