// The program "KelvoCluster": edits the automatic switching of a reservation
// pair of authentication servers to the backup server.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "KelvoCluster/run.h"
#include "KelvoCluster/ui.h"
#include "commonlib/utf8.h"
#include "console-pages/page-calls.h"
#include "platform/base/program-info.h"
#include "platform/fault/fault.h"
#include "platform/ui/x11/x11.h"
#include "platform/ui/commctrl/commctrl.h"
#include "wizard-pages/message-dialog.h"

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "KelvoCluster",
          "usage: KelvoCluster [-i <instance id>]\n"
          "  -i, --instance-id  the workstation's instance of the authentication service\n"
          "                     whose server pair is set (without it, the local server)\n")) {
    return *status;
  }
  // Every run is a wizard: without a display nobody could answer it.
  if (const std::string why = platform::ui::NoDisplayMessage(); !why.empty()) {
    std::fprintf(stderr, "KelvoCluster: %s\n", why.c_str());
    return 1;
  }
  std::vector<std::wstring> words;
  for (int i = 1; i < argc; ++i) words.push_back(FromUtf8(argv[i]));
  InitCommonControls();
  // The wizard's messages in its own dialog rather than the layer's box.
  ob_wzd::UseWizardMessageDialog();
  cluster::CWindowUi ui;
  cluster::CClusterServices services;
  services.ui = &ui;
  services.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  const int status = cluster::Run(std::move(words), services);
  // The windows are gone: a write whose page closed while the daemon was making
  // it is let finish, within the bound, before the process ends. A call still
  // out after it is inside the client library, which must not see its statics
  // go: the process then leaves before they do.
  if (!console::CPageCalls::WaitLetGoCalls(console::CPageCalls::kCloseBoundMs))
    platform::LeaveProcess(static_cast<UINT>(status));
  return status;
}
