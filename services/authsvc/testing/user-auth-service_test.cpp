/*
 * Drives UserAuthService on a plain test thread, with no RPC call behind it, and checks the error
 * codes, texts, locations and log lines that come out. Each test hands the address of a settings
 * double to the service through Parts; the service reads it live, so a setting changed between two
 * calls counts in the next one. No publisher, I/O provider or server caller factory is supplied,
 * so a test may only take paths that end before one of these is needed.
 */
#include "authsvc/user-auth-service.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "authsvc/testing/settings-double.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/winres.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/base/testing/machine-root.h"
#include "rpccs/testing/capture-log.h"

namespace authsvc {
namespace {

using authsvc_test::CSettingsDouble;

// The double, with Online answering true from its n-th read on.
class CCountingSettings final : public CSettingsDouble {
 public:
  explicit CCountingSettings(int onlineFromRead) : m_onlineFrom(onlineFromRead) {}
  // The read is counted before the threshold is tested, so 0 still counts but never answers true.
  // With 5, reads one to four answer false and the fifth true.
  bool Online() const override { return ++m_reads >= m_onlineFrom && m_onlineFrom > 0; }
  int Reads() const { return m_reads; }

 private:
  int m_onlineFrom;
  mutable std::atomic<int> m_reads{0};
};

// The service keeps the pointer, so the settings must outlive it. With 4 polls of 1 ms, a
// configuration that never comes costs five short sleeps.
UserAuthServiceParts Parts(const IServiceSettings& settings) {
  UserAuthServiceParts parts;
  parts.settings = &settings;
  parts.onlinePollInterval = std::chrono::milliseconds(1);
  parts.onlinePolls = 4;
  return parts;
}

// Must match the service's own prefix exactly, because the event is found by name alone.
constexpr char kEventPrefix[] = "Global\\Kelvo-Authsvc-Server-Added-06DA32CE-ADB1-42BF-9E45-0A8C0DF36FC0_";

// Before a login identifies its caller: the offline wait on the server-added
// event and disaster mode. Past them, a thread that serves no RPC call cannot be
// identified (1725 at line 94), which shows the login went on.
TEST(UserAuthService, LoginWaitsForTheConfigurationOnlyWhenTheClientAddedTheServer) {
  ob_test::CMachineRoot root{{.prefix = "rpc", .reachable = true}};
  // The product's key, through which the resource modules are found.
  CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  struct Case {
    bool eventExists;
    int onlineFromRead;  // 0: never
    bool disaster;
    std::int32_t code;
    std::string text;
    std::string where;
    int waits;
  };
  const std::string missing = ob_res::LoadStringUtf8(10195);
  const std::string disaster = ob_res::LoadStringUtf8(10153);
  // The service loads the same two strings, so a placeholder for a missing resource would match
  // itself in the rows below and hide the loss.
  ASSERT_EQ(missing.find("<string resource"), std::string::npos);
  ASSERT_EQ(disaster.find("<string resource"), std::string::npos);
  const std::string at94 = " [user-auth-service:94 (UserAuthService::Authenticate)]";
  const auto cases = std::to_array<Case>({
      {false, 1, false, 1725, "There are no remote procedure calls active on this thread", at94, 0},
      {false, 0, false, static_cast<std::int32_t>(E_FAIL), missing,
       " [user-auth-service:86 (UserAuthService::Authenticate)]", 0},
      {true, 5, false, 1725, "There are no remote procedure calls active on this thread", at94, 4},
      {true, 0, false, static_cast<std::int32_t>(E_FAIL), missing,
       " [user-auth-service:80 (UserAuthService::Authenticate)]", 5},
      {false, 1, true, static_cast<std::int32_t>(E_FAIL), disaster,
       " [user-auth-service:89 (UserAuthService::Authenticate)]", 0},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto log = ob_test::CCaptureLog::Install();
    CCountingSettings settings(cases[i].onlineFromRead);
    settings.Change([&](auto& v) {
      // A server name of its own gives each row its own event name, so one row's event cannot
      // satisfy another.
      v.oskelServer = "auth-" + std::to_string(i);
      v.disasterMode = cases[i].disaster;
    });
    HANDLE event = nullptr;
    if (cases[i].eventExists) {
      // Only the event's existence matters: the service opens it by name and does not wait on it.
      // The handle stays open across Authenticate, since a named event vanishes with its last
      // handle.
      event = CreateEventA(nullptr, TRUE, FALSE, (kEventPrefix + settings.OskelServer()).c_str());
      ASSERT_NE(event, nullptr) << "row " << i;
    }
    UserAuthService service(Parts(settings));
    try {
      service.Authenticate(nullptr, 1, 1, false);
      ADD_FAILURE() << "row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i;
      EXPECT_EQ(e.What(), cases[i].text) << "row " << i;
      EXPECT_EQ(e.Where(), cases[i].where) << "row " << i;
    }
    // The line is logged before each sleep. Online from read 5: Authenticate takes read 1, the
    // loop reads 2 to 5, giving 4 lines. Never online: after four failed polls the fifth pass
    // logs, sleeps, finds the counter at 0 and throws, giving 5.
    EXPECT_EQ(log->Count("waiting for config from authorization server"), cases[i].waits) << "row " << i;
    EXPECT_EQ(log->Count("looking for event " + std::string(kEventPrefix) + settings.OskelServer()),
              cases[i].onlineFromRead == 1 ? 0 : 1)
        << "row " << i;
    // Every row fails before the call is entered in the service's list.
    EXPECT_EQ(service.OpenCalls(), 0u) << "row " << i;
    if (event != nullptr) CloseHandle(event);
  }
}

TEST(UserAuthService, GetRarodGivesTheManagementDaemonsEndpointWhileOnline) {
  const auto log = ob_test::CCaptureLog::Install();
  CSettingsDouble settings;
  settings.Change([](auto& v) {
    v.rarodServerEndpoint = {boost::asio::ip::make_address("10.0.0.5"), 3802};
    v.asyncTaskPort = "4803";
    v.rarodServicePrincipal = "rarod/mgmt.test@KELVO.TEST";
  });
  UserAuthService service(Parts(settings));
  const RarodLocation location = service.GetRarod();
  EXPECT_EQ(location.server, "10.0.0.5");
  EXPECT_EQ(location.port, "3802");
  EXPECT_EQ(location.taskPort, "4803");
  EXPECT_EQ(location.servicePrincipal, "rarod/mgmt.test@KELVO.TEST");
  EXPECT_EQ(log->Count("** [GET_RAROD] [SERVER: 10.0.0.5] [PORT: 3802] [TASKPORT: 4803] "
                       "[SERVICE_PRINCIPAL: rarod/mgmt.test@KELVO.TEST] [LOCAL: NO]"),
            1);

  settings.Change([](auto& v) { v.online = false; });
  try {
    service.GetRarod();
    ADD_FAILURE();
  } catch (const CObError& e) {
    // WSAETIMEDOUT, thrown before any endpoint is read.
    EXPECT_EQ(e.Code(), 10060);
    EXPECT_EQ(e.Where(), " [topology:22 (UserAuthService::GetRarod)]");
  }
}

TEST(UserAuthService, LevelRequestOutsideALoginIsRefused) {
  CSettingsDouble settings;
  UserAuthService service(Parts(settings));
  try {
    // The level is not looked at: this thread has no current login, so the call is refused before
    // a request is built.
    service.RequestNewLevel(2);
    ADD_FAILURE();
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<std::int32_t>(ERROR_ACCESS_DENIED));
  }
}

}  // namespace
}  // namespace authsvc
