/*
 * Takes the program from its command line to its exit status. The instance id names an event that
 * keeps a second copy from starting, and the connection is opened before any wizard window is
 * made, so the page has settings to show from the start. The event then serves the running wizard:
 * a listener holds it while the sheet is modal, and a later copy signals it before leaving.
 * Cancelling the sheet and finishing it both give status 0.
 */
#include "KelvoCluster/run.h"

#include <atomic>
#include <cstdio>
#include <boost/program_options.hpp>
#include <thread>

#include "KelvoCluster/settings-page.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "controls/wizard.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/module/module.h"
#include "wizard-pages/front-listener.h"

namespace cluster {

namespace po = boost::program_options;

namespace {

// The words must come without the program name. The positional description is empty, so a stray
// word such as "abc" makes the parser throw instead of being ignored. A missing option yields an
// empty string.
std::wstring ParseInstance(const std::vector<std::wstring>& words) {
  po::options_description options("Allowed options");
  options.add_options()("instance-id,i", po::wvalue<std::wstring>()->default_value(L"", ""), "instance-id");
  const po::positional_options_description positional;
  po::variables_map map;
  po::store(po::wcommand_line_parser(words).options(options).positional(positional).run(), map);
  return map["instance-id"].as<std::wstring>();
}


}  // namespace

std::int32_t Run(std::vector<std::wstring> words, CClusterServices& services) {
  ob_log::Info("KelvoCluster.exe has been started.");
  std::wstring instance;
  try {
    instance = ParseInstance(words);
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: %1% while handling command line [Description: %2%]",
                        std::string(OB_WHERE), std::string(e.what()));
    return ob::AsObError(e) != nullptr ? ob::GetExceptionCode(e) : kCommandLineError;
  }

  // Each instance id has its own event, so wizards for different instances can run side by side.
  // An empty id leaves the bare prefix, which is a name of its own.
  const std::wstring name = std::wstring(kInstanceEventPrefix) + instance;
  // Auto-reset and initially unset: a signal sent before the listener exists stays pending until a
  // wait takes it.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  if (event == nullptr) {
    // Read before logging, since later calls may overwrite the thread's last error.
    const DWORD code = GetLastError();
    ob_log::ErrorFormat("KelvoCluster.exe cannot create its single-instance event [%d]", static_cast<int>(code));
    // Not only in the log: whoever started it learns why it ended.
    char cause[257] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, cause,
                                   256, nullptr);
    std::fprintf(stderr, "KelvoCluster: cannot create its single-instance event: %s\n",
                 n > 0 ? std::string(cause, n).c_str() : std::to_string(code).c_str());
    // A code of 0 would look like success to whoever started the program, hence E_FAIL.
    return code == 0 ? static_cast<std::int32_t>(E_FAIL) : static_cast<std::int32_t>(code);
  }
  // Closes the handle on every return below. It is declared outside the listener's block, so the
  // listener is destroyed before the handle goes.
  struct CClose {
    HANDLE h;
    ~CClose() { CloseHandle(h); }
  } closeEvent{event};
  // CreateEventW succeeds for an existing name too and tells the difference only through the last
  // error, so no other system call may come between the two.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    SetEvent(event);
    if (instance.empty()) {
      ob_log::Info("KelvoCluster.exe is already started. Exiting...");
    } else {
      ob_log::Info("KelvoCluster.exe for instance id: " + ToUtf8(instance) + " is already started. Exiting...");
    }
    return -1;
  }

  CClusterConnection connection;
  connection.SetInstanceId(instance);
  // When the daemon is local, Open uses the dialog's credentials, and the instance id then serves
  // only for the event's name and the log.
  const bool local = services.isLocal ? services.isLocal() : IsLocalRarod();
  // A refusal the dialog can answer shows it again; one without a dialog is
  // tried a few times, then ends the run.
  const bool dialogRepeats = local && services.ui != nullptr;
  for (int attempts = 1;; ++attempts) {
    const int result = connection.Open(local, services.ui);
    if (result == CClusterConnection::Connected) break;
    if (result != CClusterConnection::Retry) {
      ob_log::Info("KelvoCluster.exe has been stopped");
      return 0;
    }
    if (dialogRepeats) continue;
    // With three attempts and a pause of 2000 ms, failures one and two are each followed by a
    // pause and the third ends the run, about four seconds of waiting in all.
    if (attempts >= kConnectAttempts) {
      ob_log::Info("KelvoCluster.exe has been stopped");
      return connection.LastErrorCode() != 0 ? connection.LastErrorCode() : static_cast<std::int32_t>(E_FAIL);
    }
    if (services.pause) services.pause(kConnectPause);
  }

  ob_ctl::CWzdSheet sheet(ob_ctl::LoadUiString(104));
  CSettingsPage page(connection);
  page.onShown = services.onShown;
  // Atomic because the handle is stored on the window's side while the listener has a thread of
  // its own.
  std::atomic<HWND> sheetWindow{nullptr};
  page.onSheet = [&](HWND window) {
    sheetWindow = window;
    // The program's icon 107, when it carries one.
    if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(107))) {
      SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
  };
  if (!sheet.AddPage(page)) {
    ob_log::Error("KelvoCluster.exe cannot make its wizard page");
    return static_cast<std::int32_t>(E_FAIL);
  }
  INT_PTR shown = 0;
  {
    ob_wzd::CFrontListener listener(event, sheetWindow, "listener thread started");
    shown = sheet.DoModal(nullptr);
    // Cleared while the listener still exists, because the sheet's window is gone once DoModal has
    // returned.
    sheetWindow = nullptr;
  }
  // The page ends the wizard's loop with WM_QUIT; it ends the run here.
  MSG quit{};
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  if (shown < 0) {
    ob_log::Error("KelvoCluster.exe cannot show its wizard");
    return static_cast<std::int32_t>(E_FAIL);
  }
  ob_log::Info("KelvoCluster.exe has been completed.");
  return 0;
}

}  // namespace cluster
