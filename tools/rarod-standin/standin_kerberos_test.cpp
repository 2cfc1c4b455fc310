// The Kerberos opening of the stand-in against a real KDC: the library with the
// settings it may be given, refusals, exchanges that fail, and the program run as a
// process. The client side is the secure transport's own send-authentication.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "kerberos/client.h"
#include "kerberos/krb5_headers.h"
#include "kerberos/testing/test_realm.h"
#include "platform/base/errors.h"
#include "rpccs/socket-stream.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/testing/standin-process.h"

namespace rarod_standin {
namespace {

using boost::asio::ip::tcp;
using namespace rarod;

const auto* const kMachine = ob_test::InstallTestMachine("rarod_standin_kerberos_tests");

std::shared_ptr<CCredentialsBase> Alice() {
  return CreateNativeCredentials("alice", ob_str::shredded_string(ob_test::kAlicePassword));
}

// A client connection on loopback that opens with Kerberos the way the management
// client does: introduce call, the Kerberos authentication call's request, the
// exchange on the socket, then the call's answer. Reads and writes give up after a
// generous bound so a fault cannot hang the test.
struct CKerberosClient {
  boost::asio::io_context io;
  tcp::socket socket{io};
  ob_wire::CSocketStream stream{socket};
  CStreamCallChannel channel{stream};
  std::shared_ptr<ISecuredChannel> secured;

  explicit CKerberosClient(std::uint16_t port) {
    socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    socket.set_option(tcp::no_delay(true));
    const timeval bound{60, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  }
  void Login(CCredentialsBase& credentials, const std::string& service = "svc") {
    const std::string principal = GetCredentialsPrincipal(credentials);
    CWireWriter writer(stream);
    CWireReader reader(stream);
    WriteCallHeader(writer, static_cast<std::int32_t>(OpeningCall::Introduce));
    writer(principal);
    ReadOpeningStatus(reader, OpeningCall::Introduce);
    WriteCallHeader(writer, static_cast<std::int32_t>(OpeningCall::SecuredAuth));
    writer(principal);
    secured = CreateSecuredClient(socket.native_handle(), service, credentials);
    ReadOpeningStatus(reader, OpeningCall::SecuredAuth);
  }
};

// A keytab in a folder of its own holding only the keys of one principal.
struct CKeytabFolder {
  std::filesystem::path folder;
  CKeytabFolder() {
    folder = ob_test::TestRealm().Folder() / ("keytab-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
  }
  ~CKeytabFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string With(const std::string& principal) {
    const auto path = folder / (principal.substr(0, principal.find('/')) + ".keytab");
    ob_test::TestRealm().ExportKeytab(principal, path);
    return path.string();
  }
};

// What the stand-in is set up with, what the client gets and what the stand-in records.
TEST(RarodStandinKerberos, OpeningsAreServedRefusedOrFailed) {
  auto& realm = ob_test::TestRealm();
  const std::string alice = "alice@" + realm.Realm();
  const std::string service = "svc/" + realm.Realm() + "@" + realm.Realm();
  CKeytabFolder keytabs;
  struct Case {
    const char* what;
    std::function<CKerberosSettings()> settings;
    std::function<void(const std::string&)> check;
    int clientCode;  // 0: logged in; -1: any Kerberos error; else the opening status
    std::string clientText;
    std::int32_t kerberosCode;  // recorded by the stand-in; -1: any non-zero
  };
  const auto refuseAlice = [alice](const std::string& principal) {
    if (principal == alice) throw CRefusal{5, "alice may not manage"};
  };
  const auto cases = std::to_array<Case>({
      {"default keytab, any service", [] { return CKerberosSettings{}; }, nullptr, 0, "", 0},
      {"the service named", [&] { return CKerberosSettings{"", service}; }, nullptr, 0, "", 0},
      {"keytab named", [&] { return CKerberosSettings{keytabs.With("svc/" + realm.Realm()), service}; }, nullptr,
       0, "", 0},
      {"principal refused by the model", [] { return CKerberosSettings{}; }, refuseAlice, 5, "alice may not manage",
       0},
      {"a check that lets the principal through", [] { return CKerberosSettings{}; },
       [alice](const std::string& principal) {
         if (principal != alice) throw CRefusal{5, "no"};
       },
       0, "", 0},
      {"keytab without the service's key", [&] { return CKerberosSettings{keytabs.With("keyuser"), ""}; }, nullptr,
       -1, "", -1},
      {"ticket for another service",
       [&] { return CKerberosSettings{"", "keyuser@" + realm.Realm()}; }, nullptr, -1, "", KRB5KRB_AP_ERR_NOT_US},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    CRarodModel model;
    CRarodStandin server(model, 0, c.settings());
    if (c.check) model.SetKerberosCheck(c.check);
    model.SetResult<CallId::GetVmsCount>({69u});
    CKerberosClient client(server.Port());
    int code = 0;
    std::string text;
    bool kerberosFailure = false;
    try {
      client.Login(*Alice());
    } catch (const CObError& e) {
      code = e.Code();
      text = e.What();
      // A Kerberos failure comes from the exchange, before the call's answer is read.
      kerberosFailure = client.secured == nullptr;
    }
    if (c.clientCode == -1) {
      EXPECT_TRUE(kerberosFailure && code != 0) << "row " << i << " " << c.what << ": " << code << " " << text;
    } else {
      EXPECT_EQ(code, c.clientCode) << "row " << i << " " << c.what << ": " << text;
      EXPECT_EQ(text, c.clientText) << "row " << i << " " << c.what;
      EXPECT_FALSE(kerberosFailure) << "row " << i << " " << c.what;
    }
    ASSERT_TRUE(model.WaitForOpenings(1)) << "row " << i << " " << c.what;
    const COpening opening = model.Openings().at(0);
    EXPECT_EQ(opening.introduced, alice) << "row " << i << " " << c.what;
    EXPECT_EQ(opening.authentication, OpeningCall::SecuredAuth) << "row " << i << " " << c.what;
    EXPECT_EQ(opening.claimed, alice) << "row " << i << " " << c.what;
    if (c.kerberosCode == -1) {
      EXPECT_NE(opening.kerberosCode, 0) << "row " << i << " " << c.what;
    } else {
      EXPECT_EQ(opening.kerberosCode, c.kerberosCode) << "row " << i << " " << c.what << ": " << opening.kerberosText;
    }
    EXPECT_EQ(opening.authenticated, opening.kerberosCode == 0 ? alice : "") << "row " << i << " " << c.what;
    EXPECT_EQ(opening.opened, c.clientCode == 0) << "row " << i << " " << c.what;
    if (c.clientCode == 0) {
      // Management calls follow on the same socket, unwrapped.
      EXPECT_EQ(std::get<0>(calls::GetVmsCount(client.channel)), 69u) << "row " << i << " " << c.what;
      EXPECT_EQ(opening.status, 0) << "row " << i << " " << c.what;
    } else {
      EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::GetVmsCount)), 0u) << "row " << i << " " << c.what;
    }
  }
}

// Bytes that are no send-authentication exchange end the connection; the stand-in
// records why, and keeps serving other connections.
TEST(RarodStandinKerberos, AnExchangeThatIsNotOneEndsTheConnection) {
  ob_test::TestRealm();
  CRarodModel model;
  CRarodStandin server(model);
  {
    CKerberosClient raw(server.Port());
    CWireWriter writer(raw.stream);
    CWireReader reader(raw.stream);
    WriteCallHeader(writer, static_cast<std::int32_t>(OpeningCall::Introduce));
    writer(std::string("user@REALM"));
    ReadOpeningStatus(reader, OpeningCall::Introduce);
    WriteCallHeader(writer, static_cast<std::int32_t>(OpeningCall::SecuredAuth));
    writer(std::string("user@REALM"));
    // Both version messages of the exchange, the first not the library's; the
    // texts carry their terminating zero as the library sends them.
    writer(std::string("NOT_AN_EXCHANGE", sizeof "NOT_AN_EXCHANGE"));
    writer(std::string("v1.0", sizeof "v1.0"));
    try {
      ReadOpeningStatus(reader, OpeningCall::SecuredAuth);
      ReadOpeningStatus(reader, OpeningCall::SecuredAuth);
      ADD_FAILURE() << "the connection went on";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), ERROR_HANDLE_EOF) << e.What();
    }
  }
  ASSERT_TRUE(model.WaitForOpenings(1));
  EXPECT_EQ(model.Openings()[0].claimed, "user@REALM");
  EXPECT_EQ(model.Openings()[0].kerberosCode, KRB5_SENDAUTH_BADAUTHVERS) << model.Openings()[0].kerberosText;
  EXPECT_FALSE(model.Openings()[0].opened);
  CKerberosClient client(server.Port());
  client.Login(*Alice());
  EXPECT_EQ(std::get<0>(calls::GetVmsCount(client.channel)), 0u);
}

// Settings that cannot serve are refused when the stand-in is made, not when the
// first client comes.
TEST(RarodStandinKerberos, UnusableSettingsAreRefusedAtTheStart) {
  auto& realm = ob_test::TestRealm();
  CKeytabFolder keytabs;
  const std::string userKeytab = keytabs.With("keyuser");
  struct Case {
    CKerberosSettings settings;
    int code;
  };
  const auto cases = std::to_array<Case>({
      {{(keytabs.folder / "missing.keytab").string(), ""}, ENOENT},
      {{"", "a@B@C"}, static_cast<int>(KRB5_PARSE_MALFORMED)},
      {{userKeytab, "svc/" + realm.Realm() + "@" + realm.Realm()}, static_cast<int>(KRB5_KT_NOTFOUND)},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CRarodModel model;
    try {
      CRarodStandin server(model, 0, cases[i].settings);
      ADD_FAILURE() << "row " << i << ": accepted";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i << ": " << e.What();
      EXPECT_NE(e.What().find(cases[i].settings.keytab.empty() ? cases[i].settings.service : cases[i].settings.keytab),
                std::string::npos)
          << "row " << i << ": " << e.What();
    }
  }
}

// The program, run as a process with a keytab and a service, serves a Kerberos
// connection and ends when its input closes.
TEST(RarodStandinKerberos, ProgramServesKerberosConnections) {
  auto& realm = ob_test::TestRealm();
  CStandinProcess program(STANDIN_PROGRAM, {"--keytab", realm.DefaultKeytab().string(), "--service",
                                            "svc/" + realm.Realm() + "@" + realm.Realm()});
  const std::string line = program.FirstLine();
  const std::uint16_t port = CStandinProcess::PortOf(line);
  ASSERT_NE(port, 0) << line;
  {
    CKerberosClient client(port);
    client.Login(*Alice());
    EXPECT_EQ(std::get<0>(calls::GetVmsCount(client.channel)), 0u);
  }
  const int status = program.Close();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Command lines the program cannot serve with end it at once, with a message.
TEST(RarodStandinKerberos, ProgramRefusesBadCommandLines) {
  auto& realm = ob_test::TestRealm();
  const std::string missing = (realm.Folder() / "no-such.keytab").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const auto cases = std::to_array<Case>({
      {{"--keytab", missing}, 1, missing},
      {{"--service", "svc/NOWHERE@NOWHERE"}, 1, "svc/NOWHERE@NOWHERE"},
      {{"--port", "70000"}, 2, "bad value for --port"},
      {{"--port", ""}, 2, "bad value for --port"},
      {{"--service"}, 2, "usage: rarod-standin"},
      {{"--realm", "X"}, 2, "usage: rarod-standin"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> argv{STANDIN_PROGRAM};
    argv.insert(argv.end(), cases[i].args.begin(), cases[i].args.end());
    std::string output;
    EXPECT_EQ(ob_test::RunProgram(argv, "", &output), cases[i].status) << "row " << i << ": " << output;
    EXPECT_NE(output.find(cases[i].message), std::string::npos) << "row " << i << ": " << output;
    EXPECT_EQ(output.find("listening"), std::string::npos) << "row " << i << ": " << output;
  }
}

}  // namespace
}  // namespace rarod_standin
