// The directory under the console's pickers: our LDAP client's encoding and
// decoding as byte tables, directory entries turned into picked objects and
// records, and the whole road against a real OpenLDAP server (the slapd
// fixture; skipped, naming the package, where slapd is not installed).
#include "ldap-directory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "commonlib/error.h"
#include "tools/ldap-fixture/slapd-fixture.h"
#include "users-common.h"

namespace {

using namespace kelvo_users;

// Takes ints so that values from 0x80 up can be written without a cast for each byte.
LdapBytes B(std::initializer_list<int> bytes) {
  LdapBytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
LdapBytes S(const std::string& s) { return LdapBytes(s.begin(), s.end()); }
LdapBytes Cat(std::vector<LdapBytes> parts) {
  LdapBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Puts tag, length and content together, so nested calls work out the inner lengths themselves:
// T(0x04, S("cn")) is 04 02 followed by the two letters.
LdapBytes T(int tag, const LdapBytes& content) { return Cat({B({tag}), BerLength(content.size()), content}); }

TEST(LdapCodec, LengthsBindAndSearchBytes) {
  EXPECT_EQ(BerLength(0), B({0}));
  // 127 is the last length that fits in one byte; from 128 on, a leading byte tells how many
  // length bytes follow, one for 128 and two for 0x1234.
  EXPECT_EQ(BerLength(127), B({0x7F}));
  EXPECT_EQ(BerLength(128), B({0x81, 0x80}));
  EXPECT_EQ(BerLength(0x1234), B({0x82, 0x12, 0x34}));
  EXPECT_EQ(EncodeBindRequest(1, "", ""), B({0x30, 0x0C, 0x02, 0x01, 0x01, 0x60, 0x07, 0x02, 0x01, 0x03, 0x04, 0x00, 0x80, 0x00}));
  // Spelled out without T or BerLength, so an error in BerLength cannot hide in both the expected
  // and the actual bytes.
  const LdapBytes expected = Cat({B({0x30, 0x35, 0x02, 0x01, 0x02, 0x63, 0x30, 0x04, 0x00, 0x0A, 0x01, 0x00, 0x0A, 0x01,
                                     0x00, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x01, 0x01, 0x00, 0x87, 0x0B}),
                                  S("objectClass"), B({0x30, 0x10, 0x04, 0x0E}), S("namingContexts")});
  EXPECT_EQ(EncodeSearchRequest(2, "", LdapScope::kBase, LdapFilter::Present("objectClass"), {"namingContexts"}, 1),
            expected);
  // The picker's filter: an or of three equalities, and with a prefix an and
  // with the three substring forms.
  const LdapBytes search = EncodeSearchRequest(3, "dc=x", LdapScope::kSubtree, PickerFilter("iv"), {}, 1000);
  const LdapBytes prefix = T(0xA4, Cat({T(0x04, S("cn")), T(0x30, T(0x80, S("iv")))}));
  // Looks for the "cn" form anywhere in the request, so the test does not depend on where the
  // filter stands in it.
  EXPECT_NE(std::search(search.begin(), search.end(), prefix.begin(), prefix.end()), search.end());
  EXPECT_EQ(search[search.size() - 2], 0x30);  // no attribute names: an empty list
}

TEST(LdapCodec, EntryResultAndMalformedMessages) {
  const LdapBytes entry = T(0x30, Cat({T(0x02, B({0x05})),
                                        T(0x64, Cat({T(0x04, S("cn=a,dc=x")),
                                                     T(0x30, Cat({T(0x30, Cat({T(0x04, S("objectClass")),
                                                                               T(0x31, Cat({T(0x04, S("top")), T(0x04, S("user"))}))})),
                                                                  T(0x30, Cat({T(0x04, S("objectSid")), T(0x31, T(0x04, B({1, 0, 0xFF})))}))}))}))}));
  const LdapMessage m = DecodeMessage(entry);
  EXPECT_EQ(m.id, 5);
  EXPECT_EQ(m.op, 0x64);
  EXPECT_EQ(m.entry.dn, "cn=a,dc=x");
  // The attribute is found although its case differs from the "objectClass" sent, and its values
  // keep their order.
  EXPECT_EQ(m.entry.Texts("OBJECTCLASS"), (std::vector<std::string>{"top", "user"}));
  ASSERT_NE(m.entry.Get("objectsid"), nullptr);
  // A zero byte and 0xFF must survive, which shows that binary values are not treated as text.
  EXPECT_EQ(*m.entry.Get("objectsid"), B({1, 0, 0xFF}));

  const LdapBytes done = T(0x30, Cat({T(0x02, B({0x05})), T(0x65, Cat({T(0x0A, B({0x20})), T(0x04, S("")), T(0x04, S("no such object"))}))}));
  const LdapMessage r = DecodeMessage(done);
  // The 0x20 in the message comes back as decimal 32.
  EXPECT_EQ(r.resultCode, 32);
  EXPECT_EQ(r.diagnostic, "no such object");

  // The cuts leave the first tag alone, stop right after the message id, and drop just the last
  // byte. In each case the data is shorter than its lengths claim, and the decoder has to throw
  // instead of reading past the end.
  for (std::size_t cut : {std::size_t{1}, std::size_t{5}, entry.size() - 1}) {
    const LdapBytes shorter(entry.begin(), entry.begin() + static_cast<long>(cut));
    EXPECT_THROW(DecodeMessage(shorter), CObError) << cut;
  }
  // The length claims far more content than the nothing that follows; it must be refused before it
  // is used as a size.
  EXPECT_THROW(DecodeMessage(B({0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF})), CObError);
}

TEST(LdapDirectory, NamesAndObjectsFromEntries) {
  EXPECT_EQ(DomainOfDn("dc=ad,dc=test"), L"ad.test");
  // Upper case "DC" and the blank after the comma are accepted, while the case of the values is
  // kept.
  EXPECT_EQ(DomainOfDn("DC=Ad, DC=Test"), L"Ad.Test");
  EXPECT_EQ(DomainOfDn("ou=x,dc=ad"), L"");
  EXPECT_EQ(DnOfDomain(L"ad.test"), "dc=ad,dc=test");

  LdapEntry e;
  // The slash inside the unit's name is deliberate: cutting the path at its last slash would lose
  // "ou=Servers", which the final check would catch.
  e.dn = "cn=WS01,ou=Servers/Old,dc=ad,dc=test";
  // Carries both "user" and "computer", so the order of the tests in ObjectFromEntry decides the
  // class.
  e.attributes["objectClass"] = {S("top"), S("user"), S("computer")};
  e.attributes["sAMAccountName"] = {S("WS01$")};
  // 4098 is 0x1000 + 0x2, a workstation account that is disabled; the 0x2 bit is what the
  // account_flags check below rests on.
  e.attributes["userAccountControl"] = {S("4098")};
  e.attributes["objectSid"] = {B({1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0})};
  const DirectoryObject o = ObjectFromEntry(e, "dc1.ad.test");
  EXPECT_EQ(o.adsPath, L"LDAP://dc1.ad.test/cn=WS01,ou=Servers/Old,dc=ad,dc=test");
  EXPECT_EQ(o.objectClass, L"computer");
  EXPECT_EQ(o.userAccountControl, 4098u);
  const auto record = RecordFromDirectoryObject(o).record;
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, L"S-1-5-18");
  EXPECT_EQ(record->roles, 0x7D6Cu);
  EXPECT_EQ(record->account_flags, 0xC0u);  // disabled in the directory: locked
  EXPECT_EQ(record->text_b, L"WS01$");
  // The unit the container browser returns loses only its "LDAP://server/".
  EXPECT_EQ(UnitFromBrowsePath(o.adsPath), L"cn=WS01,ou=Servers/Old,dc=ad,dc=test");
}

// A password travels over plain TCP only to loopback; over TLS, a server whose
// certificate nobody vouches for (here: one that speaks no TLS at all) is refused
// before any password is sent.
TEST(LdapClient, PasswordsOnlyOverTlsOrToLoopback) {
  // An empty password may go to a remote host in plain, since there is no secret in it; the same
  // host with "secret" is refused below.
  EXPECT_TRUE(PlainBindAllowed("dc1.ad.test", ""));
  EXPECT_TRUE(PlainBindAllowed("127.0.0.1", "secret"));
  EXPECT_TRUE(PlainBindAllowed("localhost", "secret"));
  EXPECT_FALSE(PlainBindAllowed("dc1.ad.test", "secret"));
  EXPECT_FALSE(PlainBindAllowed("10.0.0.5", "secret"));

  // A plain listener on loopback that reads what comes and never answers TLS.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one at bind, and getsockname then writes it into
  // a for the client to use.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n), 0);
  std::string received;
  // The peer needs its own thread because the client's constructor waits for a handshake answer
  // while this side accepts, reads once and closes.
  std::thread peer([&] {
    const int c = ::accept(listener, nullptr, nullptr);
    char buffer[4096];
    ssize_t got = ::recv(c, buffer, sizeof buffer, 0);
    if (got > 0) received.assign(buffer, static_cast<std::size_t>(got));
    ::close(c);  // no TLS answer: the handshake fails
  });
  try {
    // The constructor itself must throw; no bind is ever reached.
    CLdapConnection c("127.0.0.1", ntohs(a.sin_port), LdapTls{true, ""}, 5);
    ADD_FAILURE() << "a server without TLS was taken";
  } catch (const CObError& e) {
    EXPECT_NE(std::string(ob::GetExceptionText(e)).find("not trusted"), std::string::npos) << ob::GetExceptionText(e);
  }
  // Joined before received is read, since the thread writes to it.
  peer.join();
  ::close(listener);
  EXPECT_EQ(received.find("secret"), std::string::npos);
  // Without this, the search for "secret" above would also pass if nothing had arrived.
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(static_cast<unsigned char>(received[0]), 0x16);  // a TLS handshake record, nothing else
}

TEST(LdapDirectory, AgainstARealSlapd) {
  if (!ldap_fixture::CSlapd::Available()) GTEST_SKIP() << "slapd (Debian package slapd) is not installed";
  ldap_fixture::CSlapd slapd;
  std::string error;
  ASSERT_TRUE(slapd.Start(&error)) << error;
  // The values follow the member order of LdapSettings. The empty base makes FindObjects search
  // the only domain, "ad.test".
  CLdapDirectory directory({"127.0.0.1", slapd.Port(), ldap_fixture::CSlapd::kAdminDn,
                            ldap_fixture::CSlapd::kAdminPassword, "", {false, ""}},
                           nullptr);
  EXPECT_EQ(directory.Domains(), (std::vector<std::wstring>{L"ad.test"}));
  const auto containers = directory.Containers(L"ad.test");
  ASSERT_EQ(containers.size(), 2u);
  EXPECT_EQ(UnitFromBrowsePath(containers[0]), L"ou=Servers/Old,dc=ad,dc=test");
  const auto all = directory.FindObjects(L"");
  ASSERT_EQ(all.size(), 5u);
  // Keyed by account name, because FindObjects sorts by path and positions would shift with the
  // fixture's entries.
  std::map<std::wstring, DirectoryRecord> records;
  for (const auto& o : all) records[o.samAccountName] = RecordFromDirectoryObject(o);
  EXPECT_EQ(records.at(L"ivan").record->roles, 0x7D64u);
  EXPECT_EQ(records.at(L"ivan").record->text_b, L"ivan@ad.test");
  EXPECT_EQ(records.at(L"ivan").record->name, L"S-1-5-21-1004336348-1177238915-682003330-1105");
  EXPECT_EQ(records.at(L"olga").record->account_flags, 0xC0u);
  EXPECT_EQ(records.at(L"petr").record->roles, 0x7D64u);  // an inetOrgPerson
  EXPECT_EQ(records.at(L"WS01$").record->roles, 0x7D6Cu);
  // An entry without a SID is still found; it is the conversion that reports an error, naming the
  // attribute.
  ASSERT_TRUE(records.at(L"nosid").error);
  EXPECT_EQ(records.at(L"nosid").error->attribute, L"objectSid");
  // The upper-case prefix finds one object: the server compares these names without regard to
  // case.
  EXPECT_EQ(directory.FindObjects(L"IV").size(), 1u);
  // Making the directory connects to nothing, so the wrong password only shows when Domains opens
  // a connection and binds.
  CLdapDirectory wrong({"127.0.0.1", slapd.Port(), ldap_fixture::CSlapd::kAdminDn, "wrong", "", {false, ""}}, nullptr);
  EXPECT_THROW(wrong.Domains(), CObError);
}

}  // namespace
