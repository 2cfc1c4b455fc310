// The wizard's connection dialogs and error boxes on the window layer.
#pragma once

#include "KelvoForest/connection.h"

namespace forest {

class CWindowUi : public IConnectionUi {
 public:
  std::optional<rarod::creds_t> AskLocalCredentials(HWND parent, const std::wstring& presetUser) override;
  void ShowError(HWND parent, const std::wstring& text) override;
  // On a thread of its own; this thread handles its messages until it is done.
  void RunConnect(const std::function<void()>& connect) override;
};

}  // namespace forest
