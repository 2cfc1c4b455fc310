// The page base run in a modal wizard on the headless layer: the number field's
// checks with their texts, selection and focus; the cancel question and its end
// of the message loop; GetDlgItemInt's unsigned reading that the checks rely on.
#include "wizard-pages/skin-wizard-page.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using ob_wzd::CSkinWizardPage;

// One message box as the page requested it, recorded instead of shown.
struct SShown {
  std::wstring text;
  std::wstring caption;
  UINT type;
};

// A page that runs a script when it becomes active, because its controls exist only once the sheet
// has created the page.
class CNumbersPage : public CSkinWizardPage {
 public:
  CNumbersPage() : CSkinWizardPage(901, 911, 912) {}
  std::function<void(CNumbersPage&)> onActive;
  int OnSetActive() override {
    SetWizardButtons(PSWIZB_FINISH);
    if (onActive) {
      auto step = std::move(onActive);
      step(*this);
    }
    return 0;
  }
};

// Replaces the process's message box with a recorder, so that no box blocks the test. Each request
// is added to `shown` before `answer` is called, so an answer can count the requests so far;
// without an `answer` the result is IDOK.
class SkinWizardPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ob_ctl::SetConsoleMessageBox([this](HWND, const std::wstring& text, const std::wstring& caption, UINT type) {
      shown.push_back({text, caption, type});
      return answer ? answer() : IDOK;
    });
  }
  // The recorder holds `this`, so it must be gone before the fixture is destroyed.
  void TearDown() override { ob_ctl::SetConsoleMessageBox(nullptr); }
  // Runs the wizard; `script` runs on the page's first activation.
  INT_PTR RunWizard(CNumbersPage& page, std::function<void(CNumbersPage&)> script) {
    ob_ctl::CWzdSheet sheet(L"Numbers");
    page.onActive = std::move(script);
    sheet.AddPage(page);
    // Blocks until a button press posted by the script closes the sheet.
    const INT_PTR result = sheet.DoModal(nullptr);
    MSG quit{};
    // Takes a leftover WM_QUIT out of the queue, where it would end the next test's loop, and
    // remembers that it was there.
    quitPosted = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    return result;
  }
  std::vector<SShown> shown;
  std::function<int()> answer;
  bool quitPosted = false;
};

TEST_F(SkinWizardPage, UnsignedFieldChecks) {
  struct Case {
    const wchar_t* typed;
    bool ok;
    std::uint32_t value;      // after the exchange
    const wchar_t* message;  // null: none
  };
  const wchar_t* range = L"Неправильное значение. Выделенное значение должно быть в диапазоне от 120 до 99999.";
  // Both limits are inclusive: 120 and 99999 pass, 119 and 100000 miss by one. 4294967296 is one
  // more than 32 bits hold, so it fails as unreadable and gets the plain message, not the range
  // one.
  const Case cases[] = {
      {L"150", true, 150, nullptr},
      {L"120", true, 120, nullptr},
      {L"99999", true, 99999, nullptr},
      {L"119", false, 300, range},
      {L"100000", false, 300, range},
      {L"", false, 300, L"Неправильное значение."},
      {L"abc", false, 300, L"Неправильное значение."},
      {L"-5", false, 300, L"Неправильное значение."},
      {L"4294967296", false, 300, L"Неправильное значение."},
  };
  CNumbersPage page;
  RunWizard(page, [&](CNumbersPage& p) {
    for (const Case& c : cases) {
      shown.clear();
      // 300 matches none of the typed numbers, so a rejected input that still wrote to `value`
      // would show.
      std::uint32_t value = 300;
      SetDlgItemTextW(p.m_hWnd, 1056, c.typed);
      // The focus starts on another control, so finding it on the field later proves that the
      // report moved it.
      SetFocus(GetDlgItem(p.m_hWnd, 1060));
      EXPECT_EQ(p.ExchangeUnsigned(1056, value, 120, 99999, true), c.ok) << c.typed;
      EXPECT_EQ(value, c.value) << c.typed;
      if (c.message == nullptr) {
        EXPECT_TRUE(shown.empty()) << c.typed;
        continue;
      }
      ASSERT_EQ(shown.size(), 1u) << c.typed;
      EXPECT_EQ(shown[0].text, c.message);
      EXPECT_EQ(shown[0].caption, L"Мастер настройки горячего резервирования");
      EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_ICONERROR));
      EXPECT_EQ(GetFocus(), GetDlgItem(p.m_hWnd, 1056)) << c.typed;
      // Starts at 1 so that an unanswered EM_GETSEL cannot pass for a selection from 0. For "abc"
      // the range is 0 to 3, for the empty text 0 to 0.
      DWORD start = 1, end = 0;
      SendMessageW(GetDlgItem(p.m_hWnd, 1056), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
      EXPECT_EQ(start, 0u) << c.typed;
      EXPECT_EQ(end, static_cast<DWORD>(wcslen(c.typed))) << c.typed;
    }
    // Load writes the number unsigned; the check box both ways.
    std::uint32_t big = 4000000000u;
    // Loading ignores the limits, so 0 and 0 do no harm here. The value is above 2147483647, and a
    // signed write would show -294967296.
    p.ExchangeUnsigned(1056, big, 0, 0, false);
    wchar_t text[32] = {};
    GetDlgItemTextW(p.m_hWnd, 1056, text, 32);
    EXPECT_STREQ(text, L"4000000000");
    bool on = true;
    p.ExchangeCheck(1060, on, false);
    // Flipped before the save, so that true can only have come from the check box.
    on = false;
    p.ExchangeCheck(1060, on, true);
    EXPECT_TRUE(on);
    // Posted, so Finish is handled by the sheet's loop after the activation has returned.
    PostMessageW(p.GetSheet(), PSM_PRESSBUTTON, PSBTN_FINISH, 0);
  });
}

// GetDlgItemInt without sign, as the layer reads it: leading blanks are skipped,
// a sign, text after the digits and a number beyond 32 bits are refused.
TEST_F(SkinWizardPage, UnsignedReadingOfTheLayer) {
  struct Case {
    const wchar_t* text;
    BOOL read;
    UINT value;
  };
  // A trailing blank is accepted but a trailing letter is not. 4294967295 is the largest 32-bit
  // value, and the next number is refused rather than wrapped to 0.
  const Case cases[] = {
      {L"", FALSE, 0},       {L"  42", TRUE, 42},  {L"42 ", TRUE, 42},         {L"+5", FALSE, 0},
      {L"-5", FALSE, 0},     {L"12a", FALSE, 0},   {L"4294967295", TRUE, 4294967295u},
      {L"4294967296", FALSE, 0},
  };
  CNumbersPage page;
  RunWizard(page, [&](CNumbersPage& p) {
    for (const Case& c : cases) {
      SetDlgItemTextW(p.m_hWnd, 1056, c.text);
      // Neither TRUE nor FALSE, so the check below fails unless the call wrote the flag.
      BOOL read = 2;
      const UINT value = GetDlgItemInt(p.m_hWnd, 1056, &read, FALSE);
      EXPECT_EQ(read, c.read) << "'" << testing::PrintToString(std::wstring(c.text)) << "'";
      if (c.read) { EXPECT_EQ(value, c.value); }
    }
    PostMessageW(p.GetSheet(), PSM_PRESSBUTTON, PSBTN_FINISH, 0);
  });
}

TEST_F(SkinWizardPage, CancelAsksAndEndsTheLoopOnlyAfterYes) {
  CNumbersPage page;
  HWND sheetWindow = nullptr;
  // The first question is answered No, but a second cancel is posted before that answer returns;
  // the sheet, still open, then asks again and gets Yes.
  answer = [&] {
    if (shown.size() == 1) {
      PostMessageW(sheetWindow, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
      return IDNO;
    }
    return IDYES;
  };
  RunWizard(page, [&](CNumbersPage& p) {
    sheetWindow = p.GetSheet();
    PostMessageW(sheetWindow, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  });
  // A second question can only come up if No left the wizard running.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, L"Вы уверены, что хотите прервать работу мастера?");
  EXPECT_EQ(shown[0].caption, L"Мастер настройки горячего резервирования");
  EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION));
  EXPECT_TRUE(quitPosted) << "Yes ends the wizard's message loop";
}

// The exchange error hooks of a page: each names its text; the field's whole
// text is selected while the box shows and has the focus after it.
TEST_F(SkinWizardPage, ExchangeErrorHooksShowTheirTextAndGiveTheFieldBack) {
  using ob_wzd::ExchangeData;
  // Fills the parts for all kinds at once, so a hook that read a part its kind does not name would
  // show the wrong numbers. The integer 1 lies below its minimum of 2.
  const auto data = [](ExchangeData::Kind kind) {
    ExchangeData d;
    d.kind = kind;
    d.integer = {1, 2, 99999};
    d.text = {300, 255};
    d.number = {0.5, 1.0, 2.0};
    return d;
  };
  struct Case {
    const char* what;
    std::function<void(CNumbersPage&)> call;
    const wchar_t* text;
  };
  // Only the integer kind gets the range text; the text and double kinds get the plain one,
  // although their limits are filled in too.
  const Case cases[] = {
      {"exchange", [](CNumbersPage& p) { p.OnDataExchangeError(1056, true); }, L"Неправильное значение."},
      {"integer out of range", [&](CNumbersPage& p) { p.OnDataValidateError(1056, true, data(ExchangeData::Integer)); },
       L"Неправильное значение. Выделенное значение должно быть в диапазоне от 2 до 99999."},
      {"text too long", [&](CNumbersPage& p) { p.OnDataValidateError(1056, true, data(ExchangeData::Text)); },
       L"Неправильное значение."},
      {"double", [&](CNumbersPage& p) { p.OnDataValidateError(1056, true, data(ExchangeData::Double)); },
       L"Неправильное значение."},
      {"empty name", [](CNumbersPage& p) { p.OnEmptyNameError(1056, true); },
       L"Неправильное значение. Поле 'Имя' не может быть пустым."},
  };
  CNumbersPage page;
  DWORD selection = 0;
  HWND focusAtBox = nullptr;
  // Runs at the moment the box would be open, which makes the selection and focus of that moment
  // visible to the checks.
  answer = [&] {
    // With null pointers EM_GETSEL packs the range into its result, start in the low word and end
    // in the high word: all of "12345" gives 0x00050000.
    selection = static_cast<DWORD>(SendDlgItemMessageW(page.m_hWnd, 1056, EM_GETSEL, 0, 0));
    focusAtBox = GetFocus();
    return IDOK;
  };
  RunWizard(page, [&](CNumbersPage& p) {
    HWND field = GetDlgItem(p.m_hWnd, 1056);
    for (const Case& c : cases) {
      shown.clear();
      SetDlgItemTextW(p.m_hWnd, 1056, L"12345");
      // Leaves a bare caret after the second digit, so the full selection expected later must come
      // from the hook.
      SendMessageW(field, EM_SETSEL, 2, 2);
      SetFocus(GetDlgItem(p.m_hWnd, 1060));
      c.call(p);
      ASSERT_EQ(shown.size(), 1u) << c.what;
      EXPECT_EQ(shown[0].text, c.text) << c.what;
      EXPECT_EQ(shown[0].caption, L"Мастер настройки горячего резервирования") << c.what;
      EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_ICONERROR)) << c.what;
      EXPECT_EQ(LOWORD(selection), 0) << c.what;
      EXPECT_EQ(HIWORD(selection), 5) << c.what;
      EXPECT_NE(focusAtBox, field) << c.what << ": the focus moves after the box";
      EXPECT_EQ(GetFocus(), field) << c.what;
    }
    // The recorder's answer so far, IDOK, is not IDYES and would make OnQueryCancel refuse the
    // cancel, leaving the sheet open.
    answer = [] { return IDYES; };
    PostMessageW(GetParent(p.m_hWnd), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  });
}

}  // namespace
