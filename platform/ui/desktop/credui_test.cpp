// The credentials prompt driven by injected input: answers, refusals, the save
// check box and the credentials it remembers, confirmation, and the flags.
#include "platform/ui/desktop/credui.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/resource/ui-language.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/modal-driver.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

namespace {

using platform::ui::testing::CModalDriver;
using Lines = std::vector<std::string>;

class CredUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStandardControls();
    m_driver = std::make_unique<CModalDriver>();
  }
  void TearDown() override {
    m_driver.reset();
    CredDeleteW(L"kelvo/test", CRED_TYPE_GENERIC, 0);
  }
  // Runs the prompt with `drive` acting once it is up.
  DWORD Prompt(DWORD flags, std::function<void(HWND)> drive, const wchar_t* target = L"") {
    m_ran = false;
    m_driver->Post(std::move(drive));
    CREDUI_INFOW info{sizeof(CREDUI_INFOW), nullptr, L"Учётная запись для регистрации сервера", L"Kelvo", nullptr};
    const DWORD result = CredUIPromptForCredentialsW(&info, target, nullptr, 0, user, 514, password, 257,
                                                     &save, flags);
    // A prompt that showed nothing leaves the message: it is not run later.
    m_driver->Drop();
    return result;
  }
  static std::wstring Text(HWND dialog, int id) {
    wchar_t buffer[256] = {};
    GetDlgItemTextW(dialog, id, buffer, 256);
    return buffer;
  }
  static bool Shown(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != 0; }
  static void Type(const wchar_t* text) { platform::ui::InjectText(text); }
  static void Press(UINT key) { platform::ui::InjectKeyPress(key); }

  // What the test does once the prompt is up: a message posted before the
  // call is dispatched by the prompt's own loop.
  std::unique_ptr<CModalDriver> m_driver;
  bool m_ran = false;
  wchar_t user[514] = {};
  wchar_t password[257] = {};
  BOOL save = FALSE;
};

TEST_F(CredUiTest, TheAnswerFillsTheBuffersAndCancelLeavesThem) {
  Lines seen;
  const DWORD flags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_DO_NOT_PERSIST;
  EXPECT_EQ(flags, 0x40002u);
  const DWORD result = Prompt(flags, [&](HWND dialog) {
    wchar_t caption[64] = {};
    GetWindowTextW(dialog, caption, 64);
    seen.push_back(std::string(caption, caption + wcslen(caption)) == "Kelvo" ? "caption" : "?");
    if (Text(dialog, IDC_CREDUI_MESSAGE) == L"Учётная запись для регистрации сервера") seen.push_back("message");
    if (!Shown(dialog, IDC_CREDUI_SAVE)) seen.push_back("no save box");
    if (!Shown(dialog, IDC_CREDUI_WARNING)) seen.push_back("no warning");
    if (!IsWindowEnabled(GetDlgItem(dialog, IDOK))) seen.push_back("ok waits for a name");
    if (GetFocus() == GetDlgItem(dialog, IDC_CREDUI_USERNAME)) seen.push_back("focus on the name");
    Type(L"corp\\alice");
    Press(VK_TAB);
    Type(L"пароль s3cret");
    Press(VK_RETURN);
  });
  EXPECT_EQ(result, ERROR_SUCCESS);
  EXPECT_EQ(seen, (Lines{"caption", "message", "no save box", "no warning", "ok waits for a name",
                         "focus on the name"}));
  EXPECT_STREQ(user, L"corp\\alice");
  EXPECT_STREQ(password, L"пароль s3cret");
  EXPECT_FALSE(save);

  // Cancel (Escape) answers ERROR_CANCELLED and leaves the buffers; the prompt
  // starts from them, the focus on the password.
  bool focusOnPassword = false;
  std::wstring shownUser;
  EXPECT_EQ(Prompt(flags,
                   [&](HWND dialog) {
                     shownUser = Text(dialog, IDC_CREDUI_USERNAME);
                     focusOnPassword = GetFocus() == GetDlgItem(dialog, IDC_CREDUI_PASSWORD);
                     Type(L"other");
                     Press(VK_ESCAPE);
                   }),
            ERROR_CANCELLED);
  EXPECT_EQ(shownUser, L"corp\\alice");
  EXPECT_TRUE(focusOnPassword);
  EXPECT_STREQ(user, L"corp\\alice");
  EXPECT_STREQ(password, L"пароль s3cret");
}

TEST_F(CredUiTest, FlagsShapeThePrompt) {
  // KEEP_USERNAME: the name cannot change; INCORRECT_PASSWORD: the warning.
  wcscpy(user, L"alice@CORP.EXAMPLE");
  bool readOnly = false, warned = false;
  EXPECT_EQ(Prompt(CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_DO_NOT_PERSIST | CREDUI_FLAGS_KEEP_USERNAME |
                       CREDUI_FLAGS_INCORRECT_PASSWORD,
                   [&](HWND dialog) {
                     HWND name = GetDlgItem(dialog, IDC_CREDUI_USERNAME);
                     readOnly = (GetWindowLongW(name, GWL_STYLE) & ES_READONLY) != 0;
                     warned = Shown(dialog, IDC_CREDUI_WARNING);
                     SetFocus(name);
                     Type(L"mallory");
                     Press(VK_TAB);
                     Type(L"again");
                     Press(VK_RETURN);
                   }),
            ERROR_SUCCESS);
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(warned);
  EXPECT_STREQ(user, L"alice@CORP.EXAMPLE");
  EXPECT_STREQ(password, L"again");

  // Buffers bound what is typed.
  wchar_t small[4] = {};
  wchar_t secret[3] = {};
  m_driver->Post([](HWND) {
    Type(L"alice");
    Press(VK_TAB);
    Type(L"secret");
    Press(VK_RETURN);
  });
  EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, L"", nullptr, 0, small, 4, secret, 3, nullptr,
                                        CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_DO_NOT_PERSIST),
            ERROR_SUCCESS);
  EXPECT_STREQ(small, L"ali");
  EXPECT_STREQ(secret, L"se");

  // Refusals before any prompt.
  CREDUI_INFOW wrongSize{20, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(CredUIPromptForCredentialsW(&wrongSize, L"", nullptr, 0, user, 514, password, 257, nullptr, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, L"", nullptr, 0, nullptr, 514, password, 257, nullptr, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, L"", nullptr, 0, user, 0, password, 257, nullptr, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, L"", nullptr, 0, user, 514, password, 257, nullptr,
                                        CREDUI_FLAGS_PERSIST | CREDUI_FLAGS_DO_NOT_PERSIST),
            ERROR_INVALID_FLAGS);
  EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, L"", nullptr, 0, user, 514, password, 257, nullptr,
                                        CREDUI_FLAGS_ALWAYS_SHOW_UI),
            ERROR_INVALID_FLAGS);
}

// The prompt's own caption, message, labels and buttons speak the process's UI
// language; the texts a caller gives are its own.
TEST_F(CredUiTest, ItsOwnTextsSpeakTheProcessLanguage) {
  namespace res = platform::resource;
  const WORD before = res::UiLanguage();
  struct SCase {
    WORD language;
    std::vector<std::wstring> want;  // the caption, then every child's text in order
  };
  const SCase cases[] = {
      {res::kLangEnglish,
       {L"Connect to srv.lab", L"Connecting to srv.lab",
        L"Logon unsuccessful. Make sure your user name and password are correct.", L"&User name:", L"",
        L"&Password:", L"", L"&Remember my password", L"OK", L"Cancel"}},
      {res::kLangRussian,
       {L"Подключение к srv.lab", L"Подключение к srv.lab",
        L"Вход не выполнен. Проверьте правильность имени пользователя и пароля.", L"&Пользователь:", L"",
        L"&Пароль:", L"", L"&Запомнить пароль", L"ОК", L"Отмена"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.language);
    res::SetUiLanguage(c.language);
    std::vector<std::wstring> seen;
    m_driver->Post([&](HWND dialog) {
      wchar_t buffer[256] = {};
      GetWindowTextW(dialog, buffer, 256);
      seen.emplace_back(buffer);
      for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        buffer[0] = L'\0';
        GetWindowTextW(child, buffer, 256);
        seen.emplace_back(buffer);
      }
      Press(VK_ESCAPE);
    });
    EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, L"srv.lab", nullptr, 0, user, 514, password, 257, &save,
                                          CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_ALWAYS_SHOW_UI |
                                              CREDUI_FLAGS_INCORRECT_PASSWORD | CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX),
              ERROR_CANCELLED);
    m_driver->Drop();
    EXPECT_EQ(seen, c.want);
  }
  res::SetUiLanguage(before);
}

TEST_F(CredUiTest, RememberedCredentialsAreStoredRecalledAndConfirmed) {
  const wchar_t* target = L"kelvo/test";
  bool saveShown = false;
  auto answer = [&](HWND dialog) {
    saveShown = Shown(dialog, IDC_CREDUI_SAVE);
    Type(L"bob");
    Press(VK_TAB);
    Type(L"hunter2");
    SendDlgItemMessageW(dialog, IDC_CREDUI_SAVE, BM_CLICK, 0, 0);
    Press(VK_RETURN);
  };
  // Waiting for confirmation: nothing is stored until it comes.
  EXPECT_EQ(Prompt(CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION, answer, target),
            ERROR_SUCCESS);
  EXPECT_TRUE(saveShown);
  EXPECT_TRUE(save);
  PCREDENTIALW stored = nullptr;
  EXPECT_FALSE(CredReadW(target, CRED_TYPE_GENERIC, 0, &stored));
  EXPECT_EQ(CredUIConfirmCredentialsW(target, TRUE), ERROR_SUCCESS);
  EXPECT_EQ(CredUIConfirmCredentialsW(target, TRUE), ERROR_NOT_FOUND);
  ASSERT_TRUE(CredReadW(target, CRED_TYPE_GENERIC, 0, &stored));
  EXPECT_STREQ(stored->UserName, L"bob");
  ASSERT_EQ(stored->CredentialBlobSize, 14u);  // "hunter2" in UTF-16
  EXPECT_EQ(stored->CredentialBlob[0], 'h');
  CredFree(stored);

  // Remembered: answered without a prompt, unless the prompt must show.
  user[0] = password[0] = L'\0';
  bool prompted = false;
  EXPECT_EQ(Prompt(CREDUI_FLAGS_GENERIC_CREDENTIALS, [&](HWND) { prompted = true; }, target), ERROR_SUCCESS);
  EXPECT_FALSE(prompted);
  EXPECT_STREQ(user, L"bob");
  EXPECT_STREQ(password, L"hunter2");
  EXPECT_EQ(Prompt(CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_ALWAYS_SHOW_UI,
                   [&](HWND) {
                     prompted = true;
                     Press(VK_ESCAPE);
                   },
                   target),
            ERROR_CANCELLED);
  EXPECT_TRUE(prompted);

  // A refused confirmation drops the waiting credential; DO_NOT_PERSIST stores
  // nothing even with the box shown and ticked.
  CredDeleteW(target, CRED_TYPE_GENERIC, 0);
  user[0] = L'\0';
  save = FALSE;  // the box starts from the flag the caller passes
  EXPECT_EQ(Prompt(CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION, answer, target),
            ERROR_SUCCESS);
  EXPECT_EQ(CredUIConfirmCredentialsW(target, FALSE), ERROR_SUCCESS);
  EXPECT_FALSE(CredReadW(target, CRED_TYPE_GENERIC, 0, &stored));
  user[0] = L'\0';
  save = FALSE;
  EXPECT_EQ(Prompt(CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_DO_NOT_PERSIST | CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX,
                   answer, target),
            ERROR_SUCCESS);
  EXPECT_TRUE(saveShown);
  EXPECT_TRUE(save);
  EXPECT_FALSE(CredReadW(target, CRED_TYPE_GENERIC, 0, &stored));
}

// The prompt as a person sees it: message, warning, both fields, the remember
// box and the buttons (a reviewed golden image).
TEST_F(CredUiTest, ThePromptLooksAsReviewed) {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  wcscpy(user, L"corp\\alice");
  platform::ui::testing::CImage shown;
  EXPECT_EQ(Prompt(CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_INCORRECT_PASSWORD | CREDUI_FLAGS_ALWAYS_SHOW_UI,
                   [&](HWND dialog) {
                     // As it settles: the prompt active and the caret in the
                     // password field (the user name is given). Taken before,
                     // the picture depends on when the activation came.
                     EXPECT_TRUE(platform::ui::testing::PumpUntil([&] {
                       return GetActiveWindow() == dialog && GetFocus() == GetDlgItem(dialog, IDC_CREDUI_PASSWORD);
                     }));
                     platform::ui::testing::Pump();
                     UpdateWindow(dialog);
                     shown = platform::ui::testing::WindowImage(dialog);
                     Press(VK_ESCAPE);
                   }),
            ERROR_CANCELLED);
  EXPECT_TRUE(platform::ui::testing::MatchesGolden(shown, "credui-prompt.png"));
}

}  // namespace
