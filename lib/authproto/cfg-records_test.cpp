/*
 * Checks the configuration codec from both ends: records built in memory are encoded and read
 * back, and hand-written byte arrays are decoded to pin the wire layout. Further tests cover the
 * size warning, the error status and repeated keys, and a table of Kerberos records goes through
 * ValidateKrb5Ini. ReadAnswer takes its input by non-const reference, so the tests keep each body
 * in a named vector, and some then check that it was used up.
 */
#include "authproto/cfg-records.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"
#include "rpccs/testing/capture-log.h"

namespace {

using authproto::Bytes;

// Puts four zero bytes in front, the big-endian status 0 that ReadAnswer expects before a record.
Bytes Status0(Bytes body) {
  body.insert(body.begin(), 4, 0);
  return body;
}

// Fills fields of each wire kind, so a reader and writer that disagree on order or width show up
// in the round trip. Texts not set here travel as empty ones.
authproto::CServiceAndPrincipalSettings FullSettings() {
  authproto::CServiceAndPrincipalSettings s;
  s.word1 = 1;
  s.word2 = 2;
  // The selector 0x0601BB00 splits into protocol 6, port 0x01BB, which is 443, and exclude 0.
  s.networks.entries = {{0x0A000000, 0xFF000000, 0x0601BB00}, {0xC0A80100, 0xFFFFFF00, 0}};
  s.networks.addRoute = 1;
  s.krb5.realm = "KELVO.TEST";
  // The second text of a pair is the port, so ValidateKrb5Ini would refuse this one. It still
  // makes the round trip, because ReadAnswer decodes without validating.
  s.krb5.realms["KELVO.TEST"] = {{"kdc", "127.0.0.1:88"}};
  s.realm = "KELVO.TEST";
  s.authServicePrincipal = "oskel/server@KELVO.TEST";
  s.rarodServicePrincipal = "rarod/server@KELVO.TEST";
  // The two halves differ, 1 and 2, so sending them in the wrong order would change the value.
  s.startStamp = 0x100000002ull;
  const auto ip = boost::asio::ip::make_address("127.0.0.1");
  s.authEndpoint = {ip, 3801};
  s.umgmtEndpoint = {ip, 3802};
  // One IPv6 endpoint among the IPv4 ones exercises both parses in ReadEndpoint.
  s.rarodEndpoint = {boost::asio::ip::make_address("::1"), 3804};
  s.dbPort = "5432";
  s.seenAddress = 0x7F000001;
  s.workingMode = 2;
  s.seenEndpoint = {ip, 40000};
  s.accounts = {{"host$", 7, "S-1-5-21-1", true}};
  return s;
}

TEST(CfgRecords, SettingsRoundTripAndWireDetails) {
  const auto sent = FullSettings();
  Bytes body = authproto::MakeAnswer(sent);
  // The start stamp travels high half first.
  Bytes stamp{0, 0, 0, 1, 0, 0, 0, 2};
  EXPECT_NE(std::search(body.begin(), body.end(), stamp.begin(), stamp.end()), body.end());
  const auto got = authproto::ReadAnswer<authproto::CServiceAndPrincipalSettings>(body);
  // An empty body shows that the reader took exactly the bytes the writer made, status word
  // included.
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(got->networks.entries, sent.networks.entries);
  EXPECT_EQ(got->networks.addRoute, 1u);
  EXPECT_EQ(got->krb5.realms, sent.krb5.realms);
  EXPECT_EQ(got->startStamp, 0x100000002ull);
  EXPECT_EQ(got->authEndpoint, sent.authEndpoint);
  EXPECT_EQ(got->rarodEndpoint, sent.rarodEndpoint);
  EXPECT_EQ(got->seenEndpoint.port(), 40000);
  EXPECT_EQ(got->workingMode, 2u);
  ASSERT_EQ(got->accounts.size(), 1u);
  EXPECT_EQ(got->accounts[0].sid, "S-1-5-21-1");
  EXPECT_TRUE(got->accounts[0].flag);
}

TEST(CfgRecords, MinimumSizesWarnOnlyWhenShort) {
  // The capture has to be in place before the first decode, since the counts below rely on the
  // lines it collects.
  auto log = ob_test::CCaptureLog::Install();
  // Every list and text empty: exactly 128 bytes, no warning, but an empty
  // endpoint text is no address.
  Bytes empty(128, 0);
  Bytes body = Status0(empty);
  EXPECT_THROW(authproto::ReadAnswer<authproto::CServiceAndPrincipalSettings>(body), std::exception);
  EXPECT_EQ(log->Count("Transfer size mismatch"), 0);
  // With the status taken off, 127 bytes remain, one below the minimum, so the warning reports
  // 0x7f. The exception comes from the empty text of authEndpoint at offset 52, well before the
  // data runs out.
  Bytes shorter = Status0(Bytes(127, 0));
  EXPECT_THROW(authproto::ReadAnswer<authproto::CServiceAndPrincipalSettings>(shorter), std::exception);
  EXPECT_EQ(log->Count("expected: 0x80, got: 0x7f"), 1);

  // The count announces one entry, but two bytes are left where its four-byte address should be,
  // so the read runs past the end. The warning is logged first and shows all six bytes after the
  // status.
  Bytes six = Status0({0, 0, 0, 1, 0x0A, 0x0B});
  try {
    authproto::ReadAnswer<authproto::NetworksAndRouting>(six);
    FAIL() << "six bytes decoded";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<DWORD>(e.Code()), ERROR_HANDLE_EOF);
  }
  EXPECT_EQ(log->Count("** [PROTOCOL] Transfer size mismatch, expected: 0x8, got: 0x6, buffer: 0x000000010A0B"), 1);
}

TEST(CfgRecords, ErrorStatusCarriesTheServersText) {
  Bytes body = authproto::MakeErrorAnswer(5, "no such principal");
  try {
    authproto::ReadAnswer<authproto::CServiceAndPrincipalSettings>(body);
    FAIL() << "an error status gave a record";
  } catch (const CObError& e) {
    // The status becomes the error's code unchanged, and the text its message.
    EXPECT_EQ(e.Code(), 5);
    EXPECT_EQ(e.What(), "no such principal");
  }
}

TEST(CfgRecords, NetworksAndRepeatedKeysFirstWins) {
  Bytes body{0, 0, 0, 0, 0, 0, 0, 2,                 // status, two entries
             10, 0, 0, 0, 255, 0, 0, 0, 6, 1, 0xBB, 0,  // 10.0.0.0/8 tcp 443
             192, 168, 1, 0, 255, 255, 255, 0, 0, 0, 0, 1, 0, 0, 0, 1};
  const auto networks = authproto::ReadAnswer<authproto::NetworksAndRouting>(body);
  ASSERT_EQ(networks->entries.size(), 2u);
  EXPECT_EQ(networks->entries[0], (authproto::NetworkEntry{0x0A000000, 0xFF000000, 0x0601BB00}));
  // A selector of 1 has protocol 0 and port 0 with the exclude bit set.
  EXPECT_EQ(networks->entries[1].selector, 1u);
  EXPECT_NE(networks->addRoute, 0u);

  // Key "k" is sent twice and realm A.TEST twice with different KDCs, which a std::map could not
  // produce through Write, so the bytes are put together by hand.
  Bytes krb;
  ob_asio::WriteNetInt32(krb, 2);
  for (const char* v : {"first", "second"}) {
    ob_asio::OB_WRITE_STRING(krb, std::string("k"));
    ob_asio::OB_WRITE_STRING(krb, std::string(v));
  }
  ob_asio::OB_WRITE_STRING(krb, std::string("A.TEST"));
  ob_asio::WriteNetInt32(krb, 2);
  for (const char* host : {"kdc1", "kdc2"}) {
    ob_asio::OB_WRITE_STRING(krb, std::string("A.TEST"));
    ob_asio::WriteNetInt32(krb, 1);
    ob_asio::OB_WRITE_STRING(krb, std::string(host));
    ob_asio::OB_WRITE_STRING(krb, std::string("88"));
  }
  Bytes answer = Status0(krb);
  const auto ini = authproto::ReadAnswer<authproto::CKrb5Ini>(answer);
  EXPECT_EQ(ini->keyed.at("k"), "first");
  // The second A.TEST section is dropped, not merged: kdc2 must not appear beside kdc1.
  ASSERT_EQ(ini->realms.size(), 1u);
  EXPECT_EQ(ini->realms.at("A.TEST"), (authproto::RealmSection{{"kdc1", "88"}}));
}

// The Kerberos record as the server sends it: the domain map, the own realm,
// then each realm with its KDCs as (host, port) pairs, an empty port for none.
TEST(CfgRecords, KerberosRecordCarriesKdcHostsAndPorts) {
  Bytes body{0, 0, 0, 1,                                                   // one domain mapping
             0, 0, 0, 9, 'c', 'o', 'r', 'p', '.', 't', 'e', 's', 't',      //   corp.test
             0, 0, 0, 9, 'C', 'O', 'R', 'P', '.', 'T', 'E', 'S', 'T',      //   CORP.TEST
             0, 0, 0, 9, 'C', 'O', 'R', 'P', '.', 'T', 'E', 'S', 'T',      // own realm
             0, 0, 0, 1,                                                   // one realm
             0, 0, 0, 9, 'C', 'O', 'R', 'P', '.', 'T', 'E', 'S', 'T',      //   CORP.TEST
             0, 0, 0, 2,                                                   //   two KDCs
             0, 0, 0, 3, 'd', 'c', '1', 0, 0, 0, 2, '8', '8',              //     dc1, 88
             0, 0, 0, 8, '1', '0', '.', '0', '.', '0', '.', '9', 0, 0, 0, 0};  // 10.0.0.9, none
  authproto::CKrb5Ini ini;
  // The body has no status word, so it goes to Read directly; ReadAnswer would take the mapping
  // count of 1 for an error status.
  authproto::Read(body, ini);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(ini.keyed.at("corp.test"), "CORP.TEST");
  EXPECT_EQ(ini.realm, "CORP.TEST");
  EXPECT_EQ(ini.realms.at("CORP.TEST"), (authproto::RealmSection{{"dc1", "88"}, {"10.0.0.9", ""}}));
  EXPECT_NO_THROW(authproto::ValidateKrb5Ini(ini));
  Bytes again;
  authproto::Write(again, ini);
  // The size is the same as that of the input: 30 bytes for the mapping and its count, 13 for the
  // own realm, 4 for the realm count, 13 for the section name, 4 for the pair count, then 13 and
  // 16 for the two KDCs.
  EXPECT_EQ(again.size(), 93u);
}

TEST(CfgRecords, KerberosRecordAcceptsOnlyRealmsHostsAndPorts) {
  struct Case {
    std::string realm;
    std::string section;
    std::string host;
    std::string port;
    bool ok;
  };
  // Each refused row spoils one item and keeps the others valid, so the refusal can be traced to
  // that item. The line break, the bracket and "88 = x" stand for text that would change the
  // structure of a configuration file.
  const Case cases[] = {
      {"CORP.LOCAL", "CORP.LOCAL", "dc1.corp.local", "", true},
      {"CORP.LOCAL", "ZONE.LOCAL", "10.0.0.1", "749", true},
      {"", "Z.LOCAL", "[::1]", "88", true},
      {"CORP.LOCAL", "CORP.LOCAL", "dc1\n[libdefaults]", "", false},
      {"CORP.LOCAL", "CORP.LOCAL", "dc1", "0", false},
      {"CORP.LOCAL", "CORP.LOCAL", "dc1", "65536", false},
      {"CORP.LOCAL", "CORP.LOCAL", "dc1", "88 = x", false},
      {"CORP.LOCAL", "CORP.LOCAL", "", "", false},
      {"CORP.LOCAL", "CORP.LOCAL", "dc1 dc2", "", false},
      {"CORP.LOCAL", "CORP.LOCAL", "dc1:88", "", false},
      {"CORP.LOCAL", "CORP.LOCAL", "kdc", "dc1", false},
      {"CORP.LOCAL", "CORP]LOCAL", "dc1", "", false},
      {"CORP LOCAL", "CORP.LOCAL", "dc1", "", false},
      {"CORP.LOCAL", "CORP.LOCAL", "[::1", "", false},
  };
  for (const Case& c : cases) {
    authproto::CKrb5Ini ini;
    ini.realm = c.realm;
    ini.realms[c.section] = {{c.host, c.port}};
    if (c.ok) {
      EXPECT_NO_THROW(authproto::ValidateKrb5Ini(ini)) << c.section << " " << c.host << " " << c.port;
    } else {
      try {
        authproto::ValidateKrb5Ini(ini);
        // ADD_FAILURE records the miss and lets the loop go on, where FAIL would leave the test
        // and skip the remaining rows.
        ADD_FAILURE() << "accepted " << c.realm << " " << c.section << " " << c.host << " " << c.port;
      } catch (const CObError& e) {
        // The code is the same whichever item is bad; the item is named in the message, which is
        // not checked here.
        EXPECT_EQ(static_cast<DWORD>(e.Code()), ERROR_INVALID_DATA);
      }
    }
  }
}

}  // namespace
