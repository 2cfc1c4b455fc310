// A password typed into any password field of the window programs leaves no
// copy in freed memory and none in any window's text once its dialog has
// closed, whether it closed with OK or Cancel: one table over the fields. The
// freed-memory watch (platform/ui/testing/freed-memory.h) looks into every
// block going back to the allocator while a row runs, however it is freed.
//
// The client's password field (the widget framework's) has its own program with
// the framework's fixture: lib/libui/testing/password_wipe_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KelvoReportViewer/vccreds-window.h"
#include "commonlib/testing/test-machine.h"
#include "connect-dlg.h"
#include "controls/skin-button.h"
#include "platform/module/module.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/freed-memory.h"
#include "platform/ui/testing/pump.h"
#include "wizard-pages/connect-dialog.h"

namespace {

using platform::ui::testing::CFreedMemoryWatch;

const auto* const kMachine = ob_test::InstallTestMachine("password_fields_wipe_tests");

// The step run once the modal window is up (it must end it).
std::function<void(HWND)> g_step;

void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = ::GetActiveWindow();
  if (dialog == nullptr || !g_step) return;
  ::KillTimer(nullptr, id);
  auto step = std::move(g_step);
  g_step = nullptr;
  step(dialog);
}

void WhenUp(std::function<void(HWND)> step) {
  g_step = std::move(step);
  ::SetTimer(nullptr, 0, 10, &Tick);
}

// Typed as a keyboard types: one character after another into the field.
void Type(HWND dialog, int field, const std::wstring& text) {
  HWND edit = ::GetDlgItem(dialog, field);
  ASSERT_NE(edit, nullptr) << "no password field " << field;
  ::SetFocus(edit);
  for (wchar_t c : text) ::SendMessageW(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
}

void Close(HWND dialog, bool ok) { ::PostMessageW(dialog, WM_COMMAND, ok ? IDOK : IDCANCEL, 0); }

// Whether any window (top-level or child) still shows the text.
bool AnyWindowHolds(const std::wstring& text) {
  struct SLook {
    const std::wstring* text;
    bool found = false;
  } look{&text};
  auto check = [](HWND w, LPARAM p) -> BOOL {
    auto* l = reinterpret_cast<SLook*>(p);
    wchar_t buffer[512] = {};
    ::GetWindowTextW(w, buffer, 512);
    if (std::wstring(buffer).find(*l->text) != std::wstring::npos) l->found = true;
    return TRUE;
  };
  std::vector<HWND> tops;
  ::EnumChildWindows(nullptr, [](HWND w, LPARAM p) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&tops));
  for (HWND top : tops) {
    check(top, reinterpret_cast<LPARAM>(&look));
    ::EnumChildWindows(top, check, reinterpret_cast<LPARAM>(&look));
  }
  return look.found;
}

HMODULE ConsoleResources() {
  static HMODULE module = LoadLibraryW(L"KelvoAdmin-res.dll");
  return module;
}

// Runs a program's dialog with the resources it is shown with.
struct SResources {
  explicit SResources(HMODULE module)
      : m_instance(platform::ui::atl::ResourceInstance()), m_skin(ob_ctl::SkinResourceModule()) {
    if (module) {
      platform::ui::atl::ResourceInstance() = module;
      ob_ctl::SkinResourceModule() = module;
    }
  }
  ~SResources() {
    platform::ui::atl::ResourceInstance() = m_instance;
    ob_ctl::SkinResourceModule() = m_skin;
  }
  HINSTANCE m_instance;
  HMODULE m_skin;
};

struct SField {
  const char* program;
  const char* field;
  // Opens the dialog, types the password into the field, closes it (OK or
  // Cancel), and answers the password the dialog handed over (none: cancelled).
  std::function<std::optional<std::wstring>(const std::wstring& password, bool ok)> run;
};

const std::vector<SField>& Fields() {
  static const std::vector<SField> fields = {
      {"console", "login (the management server)",
       [](const std::wstring& password, bool ok) -> std::optional<std::wstring> {
         SResources resources(ConsoleResources());
         admin::TConnectDlg dialog(L"the management server", L"srv.kelvo.test", L"carol", true, false, 0);
         dialog.windowsSessionAllowed = false;
         WhenUp([&](HWND d) {
           Type(d, admin::kPasswordEdit, password);
           Close(d, ok);
         });
         if (dialog.DoModal(nullptr) != IDOK) return std::nullopt;
         return std::wstring(dialog.GetPassword().begin(), dialog.GetPassword().end());
       }},
      {"console", "virtualisation server's credentials",
       [](const std::wstring& password, bool ok) -> std::optional<std::wstring> {
         SResources resources(ConsoleResources());
         admin::TVcConnectDlg dialog(L"vc.kelvo.test", L"vc.kelvo.test", L"administrator", false, 0);
         WhenUp([&](HWND d) {
           Type(d, admin::kPasswordEdit, password);
           Close(d, ok);
         });
         if (dialog.DoModal(nullptr) != IDOK) return std::nullopt;
         return std::wstring(dialog.GetPassword().begin(), dialog.GetPassword().end());
       }},
      {"wizards (forest, cluster)", "connection to the server",
       [](const std::wstring& password, bool ok) -> std::optional<std::wstring> {
         SResources resources(nullptr);
         ob_wzd::ConnectDlgOptions options;
         options.templateId = ob_wzd::kConnectDlg;
         options.server = L"srv.kelvo.test";
         options.user = L"bob";
         options.onInit = [&](HWND d) {
           Type(d, ob_wzd::kIdPassword, password);
           Close(d, ok);
         };
         ob_wzd::CConnectDlg dialog(options);
         if (dialog.DoModal(nullptr) != IDOK) return std::nullopt;
         return std::wstring(dialog.GetPassword().begin(), dialog.GetPassword().end());
       }},
      {"report viewer", "virtualisation server's credentials",
       [](const std::wstring& password, bool ok) -> std::optional<std::wstring> {
         rview::frmVcCreds dialog("vc.kelvo.test", "bob");
         WhenUp([&](HWND d) {
           Type(d, rview::frmVcCreds::kPassword, password);
           Close(d, ok);
         });
         const auto result = dialog.ShowDialog(nullptr);
         if (!result) return std::nullopt;
         return std::wstring(result->password.begin(), result->password.end());
       }},
  };
  return fields;
}

class PasswordFields : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterStandardControls(); }
};

// ASCII, so that the report viewer's narrow answer reads back as typed; long
// enough to leave every string's inner buffer.
constexpr wchar_t kPassword[] = L"Fld-Tr0ub4dor&3-correct-horse-battery";
constexpr char kPasswordUtf8[] = "Fld-Tr0ub4dor&3-correct-horse-battery";

TEST_F(PasswordFields, ATypedPasswordLeavesNoCopyInFreedMemoryNorInAnyWindowText) {
  if (!platform::ui::testing::kFreedMemoryWatched) GTEST_SKIP() << platform::ui::testing::kFreedMemoryUnwatched;
  const auto& fields = Fields();
  // The one copy the test holds, made before any watch and kept past every
  // check; the checks compare without copying (a failure names the row only).
  const std::wstring password(kPassword);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (const bool ok : {true, false}) {
      const std::string row = "row " + std::to_string(i) + " (" + fields[i].program + ", " + fields[i].field +
                              (ok ? ", OK)" : ", Cancel)");
      CFreedMemoryWatch watch(kPassword, kPasswordUtf8);
      {
        std::optional<std::wstring> handed = fields[i].run(password, ok);
        if (ok) {
          EXPECT_TRUE(handed && *handed == password) << row << ": OK hands the typed password over";
        } else {
          EXPECT_FALSE(handed && !handed->empty()) << row << ": Cancel hands nothing over";
        }
        // The copy handed to the test is wiped before it goes.
        if (handed) std::fill(handed->begin(), handed->end(), L'\0');
      }
      platform::ui::testing::Pump();
      EXPECT_FALSE(AnyWindowHolds(password)) << row << ": a window still shows it";
      EXPECT_EQ(watch.Found(), 0) << row << ": a copy went back to the allocator unwiped";
    }
  }
}

}  // namespace
