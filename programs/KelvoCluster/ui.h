// The reservation wizard's dialogs on the window layer: the connection dialog
// 1002 for this computer's daemon and the wizard's error box.
#pragma once

#include "KelvoCluster/connection.h"

namespace cluster {

class CWindowUi : public IClusterUi {
 public:
  std::optional<rarod::creds_t> AskLocalCredentials(const std::wstring& presetUser) override;
  void ShowError(const std::wstring& text) override;
  // On a thread of its own; this thread handles its messages until it is done.
  void RunConnect(const std::function<void()>& connect) override;
};

}  // namespace cluster
