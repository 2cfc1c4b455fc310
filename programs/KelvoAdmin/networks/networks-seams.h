// What the networks area asks of the console around it: the vCenter
// credentials, the console's message boxes and error box, the marker dialog, and
// the message bus to other pages. The console program wires its own; tests give
// recording ones. Window thread only.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/obtained-creds.h"
#include "console-pages/general-page.h"
#include "platform/ui/user/winuser.h"
#include "rarod/records.h"

namespace kelvo_networks {

// The outcome of the marker dialog: the marker saved for the first object and
// whether it grants the friends right. Nothing: cancelled.
struct SMarkerChoice {
  rarod::smarker_t marker;
  bool applicable = false;
};

struct SNetworksSeams {
  // The virtual infrastructure's credentials (asked when none are held, on
  // the window thread); nothing: declined. The news of credentials just asked
  // is made on the caller's worker before its next call.
  std::function<std::optional<console::SObtainedCreds>()> credentials;
  // A Yes/No question with the console's title; true for Yes.
  std::function<bool(HWND over, unsigned text)> ask;
  // A refusal shown with the error icon (the dialog stays open).
  std::function<void(HWND over, unsigned text)> refuse;
  // The console's error box: the text and the exception's text as details.
  std::function<void(HWND over, unsigned text, const std::exception& error)> error;
  // The marker dialog for objects of one kind; it saves on OK.
  std::function<std::optional<SMarkerChoice>(HWND over, rarod::partaker_type_t type,
                                              const std::vector<std::wstring>& objects)>
      setMarker;
  // A message to another page of the console.
  std::function<bool(int page, const console::ConsoleMessage& message)> sendToPage;
};

// Boxes through the wizard base's console message box, the marker dialog of
// the console's pages over `resources`; no credentials and no page bus.
SNetworksSeams DefaultNetworksSeams(HINSTANCE resources);

// A text of the resource module; "#<id>" when it has none.
std::wstring NetworksText(HINSTANCE resources, unsigned id);

}  // namespace kelvo_networks
