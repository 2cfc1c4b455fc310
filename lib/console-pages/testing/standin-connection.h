// The daemon stand-in on loopback with the client library's process-wide
// connection pointed at it; the directory model answers the marker calls.
#pragma once

#include <string>

#include "cmid/cmid.h"
#include "tools/rarod-standin/standin-directory.h"
#include "tools/rarod-standin/standin-server.h"

namespace console_test {

struct CStandinConnection {
  CStandinConnection() {
    directory.Install(model);
    std::wstring host = L"127.0.0.1";
    std::wstring port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 60);
  }
  rarod_standin::CRarodModel model;
  rarod_standin::CDirectoryModel directory;
  rarod_standin::CRarodStandin server{model};
};

}  // namespace console_test
