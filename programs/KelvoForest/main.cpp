// The program "KelvoForest": copies the security settings of one authentication
// server to others, as a wizard or silently from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "KelvoForest/options.h"
#include "KelvoForest/run.h"
#include "KelvoForest/window-ui.h"
#include "KelvoForest/wizard.h"
#include "platform/ui/commctrl/commctrl.h"
#include "wizard-pages/message-dialog.h"
#include "commonlib/utf8.h"
#include "platform/base/program-info.h"
#include "platform/fault/fault.h"
#include "platform/ui/x11/x11.h"

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(argc, argv, "KelvoForest", forest::ForestUsage())) {
    return *status;
  }
  std::vector<std::wstring> words;
  for (int i = 1; i < argc; ++i) words.push_back(FromUtf8(argv[i]));
  // The wizard needs a display; the silent mode runs without one.
  if (!forest::AsksSilentMode(words)) {
    if (const std::string why = platform::ui::NoDisplayMessage(); !why.empty()) {
      forest::WipePasswordArguments(argc, argv);
      std::fprintf(stderr, "KelvoForest: %s\n", why.c_str());
      return 1;
    }
  }
  // Other users can read a process's arguments: the passwords go at once.
  forest::WipePasswordArguments(argc, argv);
  InitCommonControls();
  // The wizard's messages in its own dialog rather than the layer's box.
  ob_wzd::UseWizardMessageDialog();
  forest::CWindowUi ui;
  forest::CRunServices services = forest::ProcessServices();
  services.ui = &ui;
  services.showError = [&ui](const std::wstring& text) { ui.ShowError(nullptr, text); };
  services.runWizard = [](forest::CWizardContext& context) { return forest::RunSyncWizard(context); };
  const int status = forest::Run(std::move(words), services);
  // The wizard has made what it queued within its bound; a call it let go after
  // the bound is still inside the client library and would run on while the
  // statics it uses are destroyed. So the process leaves here, before any
  // static goes.
  platform::LeaveProcess(static_cast<UINT>(status));
}
