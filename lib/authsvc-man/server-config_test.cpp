// The configuration request: the datagram sent, the answer read from bytes, the
// waits for a late, empty or foreign answer against the UDP stand-in, and the
// record made from the settings with its checks.
#include "authsvc-man/server-config.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"
#include "tools/authserver-standin/settings-standin.h"

namespace {

using authserver_standin::CSettingsStandin;
using Bytes = std::vector<std::uint8_t>;

// A valid record that the tests change one field at a time. It covers the permitted edge cases: a
// domain with a leading dot, a KDC without a port and a realm without KDCs.
CServiceSettings Settings() {
  CServiceSettings s;
  s.realm = "SRV.LOCAL";
  s.rarodServicePrincipal = "rarod/srv.local@SRV.LOCAL";
  s.krb5.realm = "text of five";
  s.krb5.keyed = {{"corp.example", "CORP.EXAMPLE"}, {".lab.example", "LAB.EXAMPLE"}};
  s.krb5.realms = {{"SRV.LOCAL", {{"srv", "88"}}}, {"CORP.EXAMPLE", {{"dc1", ""}, {"dc2", "750"}}}, {"EMPTY.R", {}}};
  s.umgmtEndpoint = authproto::Endpoint(boost::asio::ip::make_address("10.1.2.3"), 3802);
  s.seenAddress = 0;
  return s;
}

TEST(ServiceSettingsCall, TheRequestDatagramByteForByte) {
  const Bytes request =
      CUdpClient::MakeRequest(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), 0x1234), 0);
  const Bytes expected = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 7, '0', '.', '0', '.', '0', '.', '0', 0x12, 0x34, 0, 0, 0, 0};
  EXPECT_EQ(request, expected);
}

TEST(ServiceSettingsCall, AnswersReadFromBytes) {
  // A status with the server's text.
  const Bytes refusal = {0, 0, 0x04, 0xD2, 0, 0, 0, 3, 'n', 'o', '!'};
  try {
    CUdpClient::ReadAnswer(refusal);
    FAIL();
  } catch (const CObError& e) {
    // The status bytes 04 D2 are 0x04D2, which is 1234; the three bytes after the length become
    // the error's text.
    EXPECT_EQ(e.Code(), 1234);
    EXPECT_EQ(e.What(), "no!");
  }
  // Status 0 and fewer bytes than the fields need.
  for (const Bytes& shortAnswer : {Bytes{}, Bytes{0, 0, 0, 0}, Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0}}) {
    // The inputs stop at three depths: before the status, right after it, and two bytes into the
    // field that follows the record's first word.
    try {
      CUdpClient::ReadAnswer(shortAnswer);
      FAIL();
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<int>(ERROR_HANDLE_EOF));
    }
  }
  // A length past the datagram is refused before anything that size is made,
  // in the status's text and in a field's: one of 2^31 or more (an answer of
  // another layout) as a length error, a smaller one as a short answer.
  // The record's last field is an empty text: its length ends the datagram.
  const auto lastLength = [](std::uint8_t first, std::uint8_t last) {
    // Only the outer two bytes of the final length are changed, the middle ones being 0 already:
    // (0x80, 0) makes 2^31 and (0, 5) makes 5, with no bytes after either.
    Bytes answer = CSettingsStandin::Answer(Settings());
    answer[answer.size() - 4] = first;
    answer[answer.size() - 1] = last;
    return answer;
  };
  // The limit lies between 0x7FFFFFFF, still a short answer, and 0x80000000, a length error. In
  // the "first word" case the read fails later, at a field with a single byte left, so there is no
  // length to judge.
  const struct {
    const char* name;
    Bytes answer;
    bool lengthError;
  } huge[] = {
      {"status text 2^31", {0, 0, 0x04, 0xD2, 0x80, 0, 0, 0, 'x'}, true},
      {"status text 2^32-1", {0, 0, 0x04, 0xD2, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}, true},
      {"status text 2^31-1", {0, 0, 0x04, 0xD2, 0x7F, 0xFF, 0xFF, 0xFF, 'x'}, false},
      // The record's first field is a word, no length: 2^31 in it is a value.
      {"first word 2^31, then too few bytes", {0, 0, 0, 0, 0x80, 0, 0, 0, 'x'}, false},
      {"last field 2^31", lastLength(0x80, 0), true},
      {"last field 5", lastLength(0, 5), false},
  };
  for (const auto& c : huge) {
    try {
      CUdpClient::ReadAnswer(c.answer);
      ADD_FAILURE() << c.name << " read";
    } catch (const std::length_error&) {
      EXPECT_TRUE(c.lengthError) << c.name;
    } catch (const CObError& e) {
      EXPECT_FALSE(c.lengthError) << c.name << ": " << e.What();
      EXPECT_EQ(e.Code(), static_cast<int>(ERROR_HANDLE_EOF)) << c.name;
    }
  }
  // The same answer with its last length unchanged is read whole, which shows that the failures
  // above come from the changed bytes.
  const auto read = CUdpClient::ReadAnswer(CSettingsStandin::Answer(Settings()));
  EXPECT_EQ(read->realm, "SRV.LOCAL");
  EXPECT_EQ(read->umgmtEndpoint.port(), 3802);
}

TEST(ServiceSettingsCall, WaitsOnceMoreForAnEmptyOrForeignFirstDatagram) {
  CSettingsStandin server;
  const Bytes answer = CSettingsStandin::Answer(Settings());
  using D = CSettingsStandin::Datagram;
  // The flag in a Datagram marks one from another sender. Each script holds at most two entries,
  // as the client waits at most twice. When the second one is empty the client ends with no bytes,
  // so the code is ERROR_HANDLE_EOF and not a time-out; only silence gives WSAETIMEDOUT.
  const struct {
    const char* name;
    std::vector<D> script;
    int code;  // 0: the record is read
  } cases[] = {
      {"answer", {D{answer, false}}, 0},
      {"empty, then answer", {D{{}, false}, D{answer, false}}, 0},
      {"foreign, then answer", {D{answer, true}, D{answer, false}}, 0},
      {"two empty", {D{{}, false}, D{{}, false}}, static_cast<int>(ERROR_HANDLE_EOF)},
      {"foreign only", {D{answer, true}, D{{}, false}}, static_cast<int>(ERROR_HANDLE_EOF)},
      {"error status", {D{CSettingsStandin::Error(0x96C73A17u, "refused"), false}}, static_cast<int>(0x96C73A17u)},
      {"silence", {}, static_cast<int>(WSAETIMEDOUT)},
  };
  std::size_t requests = 0;
  for (const auto& c : cases) {
    server.SetScript(c.script);
    CUdpClient client("127.0.0.1", std::to_string(server.Port()));
    // Silence costs two full waits, so the short time-out keeps that case near 600 ms; the other
    // cases get the time-out that request_server_config uses.
    client.SetReceiveTimeout(c.code == static_cast<int>(WSAETIMEDOUT) ? 300 : 5000);
    try {
      const auto settings = client.CallServer(0);
      // Reached only when nothing was thrown, so a case that expects an error fails here.
      EXPECT_EQ(c.code, 0) << c.name;
      EXPECT_EQ(settings->rarodServicePrincipal, "rarod/srv.local@SRV.LOCAL") << c.name;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), c.code) << c.name << ": " << e.What();
      if (c.code == static_cast<int>(WSAETIMEDOUT)) {
        // The place in the error shows that the time-out came from the receive step and not from
        // the send.
        EXPECT_NE(e.Where().find("udp-client:55"), std::string::npos);
      }
    }
    const auto seen = server.WaitForRequests(++requests);
    // The count must rise by exactly one per case, also where the client waited a second time.
    ASSERT_EQ(seen.size(), requests) << c.name << ": the request is sent once";
    EXPECT_EQ(seen.back().bytes,
              CUdpClient::MakeRequest(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(),
                                                                     seen.back().sender.port()),
                                      0));
  }
}

TEST(ServerConfig, MadeFromTheSettings) {
  CServiceSettings s = Settings();
  const auto c = Atoms::server_config_from(s);
  EXPECT_EQ(c.realm, L"SRV.LOCAL");
  EXPECT_EQ(c.management_principal, L"rarod/srv.local@SRV.LOCAL");
  EXPECT_EQ(c.kerberos_text, L"text of five");
  EXPECT_EQ(c.user_management_port, 3802u);
  // A seen address of 0 means unknown and does not count as translation.
  EXPECT_FALSE(c.behind_nat);
  // The realms come out ordered by name, not in the order Settings() lists them, and the realm
  // without KDCs is kept.
  const std::vector<Authsvc_man::Realm> realms = {
      {L"CORP.EXAMPLE", {{L"dc1", L""}, {L"dc2", L"750"}}}, {L"EMPTY.R", {}}, {L"SRV.LOCAL", {{L"srv", L"88"}}}};
  EXPECT_EQ(c.realms, realms);
  EXPECT_EQ(c.domain_realm, (std::map<std::wstring, std::wstring>{{L".lab.example", L"LAB.EXAMPLE"},
                                                                   {L"corp.example", L"CORP.EXAMPLE"}}));
}

TEST(ServerConfig, RefusesTextsThatWouldChangeTheKerberosFile) {
  // Each change breaks one rule: line breaks, blanks or braces that could open new entries in the
  // file, an empty realm, a port inside the host, and a port that is no number or is above 65535.
  const std::function<void(CServiceSettings&)> changes[] = {
      [](CServiceSettings& s) { s.realm = "SRV\n[libdefaults]"; },
      [](CServiceSettings& s) { s.realm = ""; },
      [](CServiceSettings& s) { s.krb5.realms["SRV.LOCAL"] = {{"evil.example }\n\tkdc = x", ""}}; },
      [](CServiceSettings& s) { s.krb5.realms["SRV.LOCAL"] = {{"srv:99", ""}}; },
      [](CServiceSettings& s) { s.krb5.realms["SRV.LOCAL"] = {{"srv", "88 = x"}}; },
      [](CServiceSettings& s) { s.krb5.realms["SRV.LOCAL"] = {{"srv", "70000"}}; },
      [](CServiceSettings& s) { s.krb5.realms["BAD REALM"] = {}; },
      [](CServiceSettings& s) { s.krb5.keyed["corp.example = X\n"] = "CORP"; },
      [](CServiceSettings& s) { s.krb5.keyed["corp.example"] = "CORP}"; },
      [](CServiceSettings& s) { s.rarodServicePrincipal = "rarod x"; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // Built anew for each case, so that the changes do not add up and a refusal can come only from
    // the change under test.
    CServiceSettings s = Settings();
    changes[i](s);
    try {
      Atoms::server_config_from(s);
      ADD_FAILURE() << "case " << i << " accepted";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<int>(ERROR_INVALID_DATA)) << i;
    }
  }
}

TEST(ServerConfig, BehindAddressTranslationOnlyForAnAddressNoInterfaceHas) {
  EXPECT_FALSE(Atoms::is_foreign_address(0));
  // Addresses are in host order here: 0x7F000001 is 127.0.0.1.
  EXPECT_FALSE(Atoms::is_foreign_address(0x7F000001));  // loopback is this computer's
  EXPECT_TRUE(Atoms::is_foreign_address(0xC0000201));   // 192.0.2.1, a documentation address
  CServiceSettings s = Settings();
  s.seenAddress = 0xC0000201;
  EXPECT_TRUE(Atoms::server_config_from(s).behind_nat);
}

TEST(ServerConfig, TheRequestFillsTheRecordOnlyWhenItSucceeds) {
  CSettingsStandin server;
  Authsvc_man::Server_config record;
  // A marker: it must survive the failed request and be replaced by the good one.
  record.realm = L"KEPT";
  CServiceSettings bad = Settings();
  // The blank makes the realm invalid, yet the answer still decodes, so the failure comes from the
  // check after the read.
  bad.realm = "bad realm";
  server.SetScript({{CSettingsStandin::Answer(bad), false}});
  EXPECT_THROW(Atoms::request_server_config(L"127.0.0.1", server.Port(), record), CObError);
  EXPECT_EQ(record.realm, L"KEPT");
  server.SetScript({{CSettingsStandin::Answer(Settings()), false}});
  Atoms::request_server_config(L"127.0.0.1", server.Port(), record);
  EXPECT_EQ(record.realm, L"SRV.LOCAL");
}

}  // namespace
