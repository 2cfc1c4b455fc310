// The wizard base, run modally and driven from its own pages: the sheet's
// captions, blue buttons and missing close box, Cancel only after Yes, the field
// reports, centring once, and a module without the Next caption.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/wizard.h"
#include "platform/module/module.h"
#include "platform/ui/testing/pump.h"

namespace {

using ob_ctl::CWzdPage;
using ob_ctl::CWzdSheet;

std::wstring TextOf(HWND w) {
  wchar_t buffer[256] = {};
  GetWindowTextW(w, buffer, 256);
  return buffer;
}

void Press(HWND sheet, int button) { PostMessageW(sheet, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0); }

// A page whose activation runs the test's step.
class CScriptedPage : public CWzdPage {
 public:
  CScriptedPage(UINT id, UINT title, UINT subtitle) : CWzdPage(id, title, subtitle) {}
  std::function<void(CScriptedPage&)> onActive;
  std::function<int(CScriptedPage&)> onNext;
  int activations = 0;
  int OnSetActive() override {
    ++activations;
    SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    if (onActive) onActive(*this);
    return 0;
  }
  int OnWizardNext() override { return onNext ? onNext(*this) : 0; }
};

struct SShown {
  std::wstring text;
  std::wstring caption;
  UINT type;
};

class WizardBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ob_ctl::SkinResourceModule() = nullptr;
    ob_ctl::SetConsoleMessageBox([this](HWND, const std::wstring& text, const std::wstring& caption, UINT type) {
      shown.push_back({text, caption, type});
      return answer ? answer(shown.back()) : IDOK;
    });
    m_owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 100, 80, 600, 500, nullptr, nullptr,
                              nullptr, nullptr);
  }
  void TearDown() override {
    ob_ctl::SetConsoleMessageBox(nullptr);
    ob_ctl::SkinResourceModule() = nullptr;
    DestroyWindow(m_owner);
  }

  std::vector<SShown> shown;
  std::function<int(const SShown&)> answer;
  HWND m_owner = nullptr;
};

// Up: the title, blue buttons captioned from 32790-32793, no system menu.
// Cancel asks 203 (Yes/No, information icon) and closes only after Yes.
TEST_F(WizardBase, ButtonsCaptionsAndCancelOnlyAfterYes) {
  CWzdSheet sheet(L"Rule wizard");
  CScriptedPage first(821, 831, 832);
  CScriptedPage second(822, 833, 834);
  ASSERT_TRUE(sheet.AddPage(first));
  ASSERT_TRUE(sheet.AddPage(second));
  HWND seen = nullptr;
  first.onActive = [&](CScriptedPage& page) {
    HWND s = page.GetSheet();
    seen = s;
    EXPECT_EQ(TextOf(s), L"Rule wizard");
    EXPECT_EQ(TextOf(GetDlgItem(s, IDCANCEL)), L"Cancel");
    EXPECT_EQ(TextOf(GetDlgItem(s, ID_WIZBACK)), L"< &Back");
    EXPECT_EQ(TextOf(GetDlgItem(s, ID_WIZNEXT)), L"&Next >");
    EXPECT_EQ(TextOf(GetDlgItem(s, ID_WIZFINISH)), L"Finish");
    for (int id : {IDCANCEL, ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH})
      EXPECT_NE(sheet.ButtonOf(GetDlgItem(s, id)), nullptr) << id;
    EXPECT_TRUE(sheet.ButtonOf(GetDlgItem(s, ID_WIZNEXT))->WasDefault());
    EXPECT_EQ(GetWindowLongW(s, GWL_STYLE) & WS_SYSMENU, 0) << "the wizard has a close box";
    Press(s, PSBTN_CANCEL);
  };
  // No to the first question, Yes to the second (Cancel pressed again).
  answer = [&](const SShown&) {
    if (shown.size() == 1) {
      Press(seen, PSBTN_CANCEL);
      return IDNO;
    }
    return IDYES;
  };
  EXPECT_EQ(sheet.DoModal(m_owner), 0);
  ASSERT_EQ(shown.size(), 2u) << "closed without asking, or not after Yes";
  for (const auto& s : shown) {
    EXPECT_EQ(s.text, L"Do you want to cancel the wizard?");
    EXPECT_EQ(s.caption, L"Kelvo Console");
    EXPECT_EQ(s.type, static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION));
  }
  EXPECT_EQ(first.activations, 1);
  EXPECT_EQ(sheet.ButtonCount(), 0u) << "the buttons outlive the sheet";
}

// A number out of range gives 310 with the range, text that is no number 127;
// the field's text is selected and the field gets the focus; a good value moves on.
TEST_F(WizardBase, FieldErrorsAndCentringOnce) {
  struct SCase {
    const wchar_t* typed;
    const wchar_t* report;  // null: moves on
  };
  const SCase cases[] = {
      {L"-1", L"Please enter an integer between 0 and 65535."},
      {L"abc", L"Please enter a valid value."},
      {L"65536", L"Please enter an integer between 0 and 65535."},
      {L"8080", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "typed " << std::string(c.typed, c.typed + wcslen(c.typed)));
    shown.clear();
    CWzdSheet sheet(L"Rule wizard");
    CScriptedPage first(821, 831, 832);
    CScriptedPage second(822, 833, 834);
    CScriptedPage third(823, 835, 836);
    for (auto* p : {&first, &second, &third}) ASSERT_TRUE(sheet.AddPage(*p));
    int port = 0;
    HWND s = nullptr;
    RECT centred{};
    bool reachedThird = false;
    HWND focused = nullptr;
    HWND field = nullptr;
    DWORD selection = 0;
    first.onActive = [&](CScriptedPage& page) {
      s = page.GetSheet();
      if (first.activations == 1) GetWindowRect(s, &centred);
      Press(s, PSBTN_NEXT);
    };
    second.onActive = [&](CScriptedPage& page) {
      if (second.activations == 1) {
        // Back and forth: the first page does not centre again.
        SetWindowPos(s, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        Press(s, PSBTN_BACK);
        return;
      }
      SetDlgItemTextW(page.m_hWnd, 1026, c.typed);
      Press(s, PSBTN_NEXT);
    };
    second.onNext = [&](CScriptedPage& page) { return page.ExchangeInt(1026, port, 0, 65535, true) ? 0 : -1; };
    third.onActive = [&](CScriptedPage&) {
      reachedThird = true;
      Press(s, PSBTN_CANCEL);
    };
    answer = [&](const SShown& m) {
      if (m.type == MB_ICONERROR) {
        field = GetDlgItem(second.m_hWnd, 1026);
        selection = static_cast<DWORD>(SendMessageW(field, EM_GETSEL, 0, 0));
        Press(s, PSBTN_CANCEL);
        return IDOK;
      }
      focused = GetFocus();
      return IDYES;
    };
    EXPECT_EQ(sheet.DoModal(m_owner), 0);
    RECT owner{};
    GetWindowRect(m_owner, &owner);
    EXPECT_EQ((centred.left + centred.right) / 2, (owner.left + owner.right) / 2) << "not centred over the owner";
    if (!c.report) {
      EXPECT_TRUE(reachedThird);
      EXPECT_EQ(port, 8080);
      ASSERT_EQ(shown.size(), 1u);
      continue;
    }
    EXPECT_FALSE(reachedThird);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, c.report);
    EXPECT_EQ(shown[0].caption, L"Kelvo Console");
    EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_ICONERROR));
    const auto length = static_cast<DWORD>(wcslen(c.typed));
    EXPECT_EQ(selection, MAKELONG(0, length)) << "the field's text is not selected";
    EXPECT_EQ(focused, field) << "the field has not the focus";
    EXPECT_EQ(first.activations, 2);
    EXPECT_EQ(port, 0);
  }
}

// Third page made after the sheet was moved: the position stays.
TEST_F(WizardBase, LaterPagesLeaveThePosition) {
  CWzdSheet sheet(L"Rule wizard");
  CScriptedPage first(821, 831, 832);
  CScriptedPage second(822, 833, 834);
  ASSERT_TRUE(sheet.AddPage(first));
  ASSERT_TRUE(sheet.AddPage(second));
  RECT after{};
  first.onActive = [&](CScriptedPage& page) {
    SetWindowPos(page.GetSheet(), nullptr, 7, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Press(page.GetSheet(), PSBTN_NEXT);
  };
  second.onActive = [&](CScriptedPage& page) {
    GetWindowRect(page.GetSheet(), &after);
    Press(page.GetSheet(), PSBTN_CANCEL);
  };
  answer = [](const SShown&) { return IDYES; };
  EXPECT_EQ(sheet.DoModal(m_owner), 0);
  EXPECT_EQ(after.left, 7);
  EXPECT_EQ(after.top, 9);
  EXPECT_TRUE(sheet.Centred());
}

// A module without string 32792: Next keeps its template's caption; the others
// take the module's strings.
TEST_F(WizardBase, WithoutTheNextStringTheTemplateCaptionStays) {
  HMODULE module = LoadLibraryW(L"controls-wizard-nonext.dll");
  ASSERT_NE(module, nullptr);
  ob_ctl::SkinResourceModule() = module;
  std::wstring templateNext;
  {
    // What the sheet's template says, from a sheet that is not ours.
    CWzdSheet sheet(L"Other");
    CScriptedPage only(821, 0, 0);
    ASSERT_TRUE(sheet.AddPage(only));
    std::wstring next, cancel, back;
    only.onActive = [&](CScriptedPage& page) {
      next = TextOf(GetDlgItem(page.GetSheet(), ID_WIZNEXT));
      cancel = TextOf(GetDlgItem(page.GetSheet(), IDCANCEL));
      back = TextOf(GetDlgItem(page.GetSheet(), ID_WIZBACK));
      Press(page.GetSheet(), PSBTN_CANCEL);
    };
    answer = [](const SShown&) { return IDYES; };
    EXPECT_EQ(sheet.DoModal(m_owner), 0);
    EXPECT_EQ(next, L"&Next >") << "the template's caption, in the run's language";
    EXPECT_EQ(cancel, L"Stop");
    EXPECT_EQ(back, L"< Previous");
  }
  ob_ctl::SkinResourceModule() = nullptr;
  FreeLibrary(module);
}

// Cancel pressed inside a page goes through the sheet's cancel path; only the
// page's and the sheet's own notifications count.
TEST_F(WizardBase, CancelCommandInAPageAsksTheSheet) {
  CWzdSheet sheet(L"Rule wizard");
  CScriptedPage first(821, 831, 832);
  ASSERT_TRUE(sheet.AddPage(first));
  LRESULT foreign = -1;
  first.onActive = [&](CScriptedPage& page) {
    // A notification with the same code from one of the page's controls is not
    // the sheet's: no question, no answer.
    PSHNOTIFY n{};
    n.hdr.hwndFrom = GetDlgItem(page.m_hWnd, 1001);
    n.hdr.idFrom = 1001;
    n.hdr.code = PSN_QUERYCANCEL;
    foreign = SendMessageW(page.m_hWnd, WM_NOTIFY, 1001, reinterpret_cast<LPARAM>(&n));
    EXPECT_TRUE(shown.empty());
    PostMessageW(page.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
  };
  answer = [](const SShown&) { return IDYES; };
  EXPECT_EQ(sheet.DoModal(m_owner), 0);
  EXPECT_EQ(foreign, 0);
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
