// The daemon stand-in on loopback with the client library's process-wide
// connection pointed at it: the settings model answers levels, categories,
// object markers and options, the marker dialogs' model the matrix, the
// consistency check and the e-mail settings. The model's log holds every call.
#pragma once

#include <string>

#include "cmid/cmid.h"
#include "tools/rarod-standin/standin-call-log.h"
#include "tools/rarod-standin/standin-markerdialogs.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

namespace markers_test {

struct CMarkersStandin {
  CMarkersStandin() {
    settings.Install(model);
    dialogs.Install(model);
    std::wstring host = L"127.0.0.1";
    std::wstring port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 60);
  }
  // Fresh state in both models; marks where the log stands (LogSince).
  void Reset() {
    settings.SetState(rarod_standin::CSettingsModel::FreshState());
    dialogs.SetState({});
    settings.ClearCalls();
    mark = model.CallLog().size();
  }
  // The calls logged since the last Reset, in order.
  std::vector<rarod_standin::CLoggedCall> LogSince() const {
    const auto log = model.CallLog();
    return {log.begin() + static_cast<std::ptrdiff_t>(mark), log.end()};
  }
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CMarkerDialogsModel dialogs;
  rarod_standin::CRarodStandin server{model};
  std::size_t mark = 0;
};

// The one stand-in of the test process (the client library's connection is
// process-wide), made on first use and reset by the caller.
inline CMarkersStandin& Standin() {
  static CMarkersStandin* standin = new CMarkersStandin();
  return *standin;
}

}  // namespace markers_test
