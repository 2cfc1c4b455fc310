// The daemon stand-in on loopback with the client library's process-wide
// connection pointed at it: the settings model answers principals and markers,
// the users model domains, the account policy, passwords and rules.
//
// The connection is the process's, so a test program has one stand-in that its
// headless tests share (Shared()): two would each take the connection on their
// first use and leave it with the last one made, whatever test runs next.
#pragma once

#include <string>

#include "cmid/cmid.h"
#include "programs/KelvoAdmin/shell/testing/own-call.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/standin-users.h"

namespace users_test {

struct CUsersStandin {
  CUsersStandin() {
    settings.Install(model);
    users.Install(model);
    infra.Install(model);
    Connect();
  }
  // The one stand-in of the test program, made at its first use and kept to the
  // end of the process.
  static CUsersStandin& Shared() {
    static auto* s = new CUsersStandin();
    return *s;
  }
  // Points the client library's connection at this server (again): the
  // test's own connect, made off its thread, which may own windows by then.
  void Connect() {
    std::wstring host = L"127.0.0.1";
    std::wstring port = std::to_wstring(server.Port());
    admin_test::OwnCall([&] { cmidConnectToRarod(host, port, 60); });
  }
  // Back to a fresh server: the settings model's fresh state, the users model's
  // defaults, and the library connected to it (a test before may have had the
  // connection dropped).
  void Reset() {
    settings.SetState(rarod_standin::CSettingsModel::FreshState());
    users.SetState({});
    infra.SetState({});
    Connect();
  }
  // The calls logged from index `from` on, described one a line.
  std::vector<rarod_standin::CLoggedCall> LogFrom(std::size_t from) const {
    auto log = model.CallLog();
    return {log.begin() + static_cast<long>(std::min(from, log.size())), log.end()};
  }
  // Only the calls of one id.
  std::vector<rarod_standin::CLoggedCall> CallsFrom(std::size_t from, rarod_standin::CallId id) const {
    std::vector<rarod_standin::CLoggedCall> out;
    for (const auto& c : LogFrom(from))
      if (c.callId == static_cast<std::int32_t>(id)) out.push_back(c);
    return out;
  }
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CUsersModel users;
  rarod_standin::CInfraModel infra;
  rarod_standin::CRarodStandin server{model};
};

}  // namespace users_test
