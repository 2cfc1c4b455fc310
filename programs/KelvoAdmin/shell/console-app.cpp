/*
 * Starts the console on its window thread and connects the session, the dialogs, the widget
 * manager and the main frame. ConsoleMain loads the resources first, gives CConnection its dialogs
 * and a message pump for waiting, then packs the start-up steps as callbacks into an SStartupEnv
 * and passes control to Run. The login callback turns the connection dialog's fields into an
 * SLoginAnswer, and the frame callback creates, sizes and runs the main window until its message
 * loop ends.
 */
#include "console-app.h"

#include <algorithm>
#include <thread>

#include "cmid/cmid.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "connect-dlg.h"
#include "controls/skin-button.h"
#include "libui/controls.h"
#include "libui/manager.h"
#include "main-frame.h"
#include "platform/com/objbase.h"
#include "platform/resource/ui-language.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "roleswitch/switch-roles-dlg.h"
#include "singletons.h"
#include "startup.h"

namespace admin {

namespace {

// A function-local static is built on first use, so the changer can be set during static
// initialisation of another source file. Login copies it into each dialog, so a change affects
// only dialogs opened later.
LoginPasswordChanger& PasswordChanger() {
  static LoginPasswordChanger changer;
  return changer;
}

}  // namespace

void SetLoginPasswordChanger(LoginPasswordChanger changer) { PasswordChanger() = std::move(changer); }

bool CSessionDialogs::RoleSwitchNeeded() { return admin_roles::NeedsRoleSwitch(); }

INT_PTR CSessionDialogs::RunRoleSwitch(HWND parent) { return admin_roles::ShowSwitchRoles(parent); }

// The host is fixed and a password is required unless the logon session is used. Cancel gives
// nullopt. A failed connect still gives an answer, with connectError set, so the caller must check
// that field.
std::optional<SLoginAnswer> CSessionDialogs::Login(HWND parent, const std::wstring& caption, const std::wstring& host,
                                                   const std::wstring& user, const LoginConnect& connect) {
  TConnectDlg dialog(caption, host, user, true, false, 0);
  dialog.noPasswordChange = false;
  dialog.windowsSessionAllowed = true;
  dialog.changePassword = PasswordChanger();
  if (connect) {
    // Runs on the dialog's worker, so it builds its own SLoginAnswer from the arguments and leaves
    // the dialog alone.
    dialog.connectOnOk = [connect](const std::wstring& typedUser, const ob_str::shredded_wstring& password,
                                   bool useSession) {
      SLoginAnswer typed;
      typed.user = typedUser;
      typed.password = password;
      typed.useLogonSession = useSession;
      connect(typed);
    };
  }
  if (dialog.DoModal(parent) != IDOK) return std::nullopt;
  SLoginAnswer answer;
  answer.user = dialog.GetUser();
  answer.password = dialog.GetPassword();
  answer.useLogonSession = dialog.UseWindowsSession();
  answer.connectError = dialog.ConnectError();
  return answer;
}

// The result is TRUE for every message because translation and dispatch are done here; FALSE would
// make the base loop dispatch the message a second time. The base filters go first, and a false
// from pre_translate means the widget manager has taken the message. Tasks run after each message,
// filtered or not.
BOOL CConsoleMessageLoop::PreTranslateMessage(MSG* msg) {
  auto& m = ui::manager::instance();
  if (!CMessageLoop::PreTranslateMessage(msg)) {
    ::TranslateMessage(msg);
    if (m.pre_translate(*msg)) ::DispatchMessageW(msg);
  }
  m.run_tasks();
  return TRUE;
}

int ConsoleMain(const std::vector<std::wstring>& args) {
  CoInitialize(nullptr);
  HMODULE resources = ob_res::AddResDll(L"KelvoAdmin-res.dll");
  // The dialogs and skinned controls take their templates and images from this module, so it is
  // set before any window is created.
  platform::ui::atl::ResourceInstance() = resources;
  ob_ctl::SkinResourceModule() = resources;
  RegisterStandardControls();
  INITCOMMONCONTROLSEX controls{sizeof controls, 0x375};
  InitCommonControlsEx(&controls);
  auto& m = ui::manager::instance();
  ui::register_controls(m);
  m.load_module("libui-ob-res.dll");
  m.load_fonts({"icons", "progress", "headers", "segoeui", "segoeuib"});
  m.load_module("KelvoAdmin-res.dll");
  m.set_language(platform::resource::UiLanguageName());

  // CConnection is given the address of this local, which therefore has to live until Run has
  // returned.
  CSessionDialogs dialogs;
  CConnection::Instance().SetUi(&dialogs);
  // While the session's steps are out the window thread takes its messages as
  // its loop does (the widget manager's routing and tasks included).
  CConnection::Instance().SetWaitPump([&m](MSG& msg) {
    ::TranslateMessage(&msg);
    if (m.pre_translate(msg)) ::DispatchMessageW(&msg);
    m.run_tasks();
  });
  SStartupEnv env;
  env.isLocalDaemon = [] {
    bool local = false;
    cmidIsLocalRarod(&local);
    return local;
  };
  env.showStartBox = [](const std::wstring& text, const std::wstring& caption) {
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
  };
  env.uiString = [&m](const std::string& id) { return m.load_wstring(id); };
  env.startClient = [] { StartClientProgram(); };
  env.setInstanceId = [](const std::wstring& id) { CConnection::Instance().SetInstanceId(id); };
  env.connect = [] { return CConnection::Instance().Connect(GetActiveWindow()); };
  env.stopSubscriber = [] { GetTaskStatusSubscriber().Stop(); };
  // An empty result means that the window could not be created, which keeps that case apart from
  // any exit code of the loop.
  env.runFrame = [](HANDLE event) -> std::optional<int> {
    CConsoleMessageLoop loop;
    auto frame = std::make_unique<CMainFrame>(&loop);
    if (frame->CreateEx() == nullptr) return std::nullopt;
    HWND hwnd = frame->m_hWnd;
    // The thread is detached and nothing waits for it, so it gets the event and the window handle,
    // not the frame object.
    std::thread(InstanceListenerThread, event, hwnd).detach();
    // The default size is no smaller than the frame's minimum.
    MINMAXINFO limits{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT first{};
    GetWindowRect(hwnd, &first);
    // The frame is asked for its own minimum, and the larger value wins: a first width of 640 with
    // a minimum of 800 gives 800.
    const int width = std::max<int>(first.right - first.left, limits.ptMinTrackSize.x);
    const int height = std::max<int>(first.bottom - first.top, limits.ptMinTrackSize.y);
    SetWindowPos(hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT area{}, own{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // Measured again after the resize, so that centring uses the final size: a 1000-wide frame in
    // a work area of 0 to 1920 starts at 460.
    GetWindowRect(hwnd, &own);
    const int w = own.right - own.left, h = own.bottom - own.top;
    SetWindowPos(hwnd, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The title's reads follow the banner's on the frame's worker; the frame
    // is shown with its title once they have answered.
    frame->ShowOnceTitled(SW_SHOW);
    const int result = loop.Run();
    // The frame was given the address of loop, so it is destroyed while loop still exists.
    frame.reset();
    return result;
  };
  const int result = Run(args, env);
  CoUninitialize();
  return result;
}

}  // namespace admin
