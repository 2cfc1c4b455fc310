// The program "KelvoCluster": edits the automatic switching of a reservation
// pair of authentication servers to the backup server.
#include <string>
#include <thread>
#include <vector>

#include "KelvoCluster/run.h"
#include "KelvoCluster/ui.h"
#include "commonlib/utf8.h"
#include "platform/ui/commctrl/commctrl.h"
#include "wizard-pages/message-dialog.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> words;
  for (int i = 1; i < argc; ++i) words.push_back(FromUtf8(argv[i]));
  InitCommonControls();
  // The wizard's messages in its own dialog rather than the layer's box.
  ob_wzd::UseWizardMessageDialog();
  cluster::CWindowUi ui;
  cluster::CClusterServices services;
  services.ui = &ui;
  services.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return cluster::Run(std::move(words), services);
}
