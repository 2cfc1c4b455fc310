#include "libprincipal/credentials.h"

#include <gtest/gtest.h>

#include <cryptopp/modes.h>
#include <cryptopp/serpent.h>

#include <array>
#include <cstdlib>

#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "libprincipal/factory.h"
#include "platform/base/errors.h"

namespace {

const auto* const g_machine = ob_test::InstallTestMachine("libprincipal-test");

using Bytes = ob_asio::Bytes;

// A fixed pair for the tests: key 00 01 .. 1f, counter f0 f1 .. ff.
class TokenKey : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += Hex(i);
    for (int i = 0; i < 16; ++i) hex += Hex(0xf0 + i);
    ::setenv(kTokenPasswordKeyVariable, hex.c_str(), 1);
  }
  void TearDown() override { ::unsetenv(kTokenPasswordKeyVariable); }
  static std::string Hex(int byte) {
    const char* digits = "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 15]};
  }
  // The key stream of the fixed pair, computed here with the cipher library.
  static Bytes KeyStream(std::size_t n) {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> counter{};
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 16; ++i) counter[i] = static_cast<std::uint8_t>(0xf0 + i);
    CryptoPP::CTR_Mode<CryptoPP::Serpent>::Decryption cipher;
    cipher.SetKeyWithIV(key.data(), key.size(), counter.data(), counter.size());
    Bytes stream(n, 0);
    cipher.ProcessData(stream.data(), stream.data(), n);
    return stream;
  }
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

std::int32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CObError& e) {
    return e.Code();
  }
  return 0;
}

}  // namespace

// The block: length byte, the password, zeros to 255, enciphered under the
// setting's pair from one counter; the same password gives the same bytes.
TEST_F(TokenKey, ProtectedPasswordBlock) {
  const Bytes stream = KeyStream(255);
  struct Case {
    std::string password;
  };
  const auto cases = std::to_array<Case>({{""}, {"pw"}, {std::string(254, 'x')}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CCredentials credentials("user");
    credentials.EncipherTokenPassword(std::make_shared<Password>(cases[i].password.c_str()));
    ASSERT_TRUE(credentials.ProtectedPassword()) << "row " << i;
    Bytes plain(255, 0);
    plain[0] = static_cast<std::uint8_t>(cases[i].password.size());
    std::copy(cases[i].password.begin(), cases[i].password.end(), plain.begin() + 1);
    for (std::size_t b = 0; b < 255; ++b) plain[b] ^= stream[b];
    EXPECT_EQ(*credentials.ProtectedPassword(), plain) << "row " << i;
    const auto back = credentials.DecipherTokenPassword();
    ASSERT_TRUE(back) << "row " << i;
    EXPECT_EQ(std::string(back->c_str(), back->size()), cases[i].password) << "row " << i;
  }
  // An empty pointer clears; no bytes at all is no password either.
  CCredentials credentials("user");
  credentials.EncipherTokenPassword(nullptr);
  EXPECT_FALSE(credentials.ProtectedPassword());
  EXPECT_FALSE(credentials.DecipherTokenPassword());
  credentials.SetProtectedPassword(std::make_shared<Bytes>());
  EXPECT_FALSE(credentials.DecipherTokenPassword());
}

// A password that does not fit is refused and changes nothing; a block whose
// length byte runs past its end is refused when deciphered.
TEST_F(TokenKey, OversizedPasswordAndMalformedBlockRefused) {
  CCredentials credentials("user");
  credentials.EncipherTokenPassword(std::make_shared<Password>("old"));
  const Bytes before = *credentials.ProtectedPassword();
  EXPECT_EQ(CodeOf([&] { credentials.EncipherTokenPassword(std::make_shared<Password>(255, 'y')); }),
            static_cast<std::int32_t>(E_INVALIDARG));
  EXPECT_EQ(*credentials.ProtectedPassword(), before);

  const Bytes stream = KeyStream(3);
  credentials.SetProtectedPassword(std::make_shared<Bytes>(Bytes{static_cast<std::uint8_t>(stream[0] ^ 3), 1, 2}));
  EXPECT_EQ(CodeOf([&] { (void)credentials.DecipherTokenPassword(); }), static_cast<std::int32_t>(ERROR_INVALID_DATA));
  credentials.SetProtectedPassword(std::make_shared<Bytes>(Bytes{static_cast<std::uint8_t>(stream[0] ^ 2),
                                                                 static_cast<std::uint8_t>(stream[1] ^ 'o'),
                                                                 static_cast<std::uint8_t>(stream[2] ^ 'k')}));
  EXPECT_EQ(*credentials.DecipherTokenPassword(), "ok");
}

// The binary forms byte for byte, read back from the front of a stream that
// keeps what follows the record.
TEST_F(TokenKey, CredentialsBinaryForm) {
  struct Case {
    Bytes bytes;
    bool hasPassword;
    std::size_t passwordLength;
  };
  const auto cases = std::to_array<Case>({
      {Cat({U32(2), Text("ab"), U32(0)}), false, 0},
      {Cat({U32(0), U32(1), U32(0)}), true, 0},
      {Cat({U32(1), Text("u"), U32(1), U32(3), Bytes{9, 8, 7}}), true, 3},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Bytes stream = Cat({cases[i].bytes, Bytes{0xEE}});
    CCredentials credentials(stream);
    EXPECT_EQ(stream, Bytes{0xEE}) << "row " << i;
    EXPECT_EQ(static_cast<bool>(credentials.ProtectedPassword()), cases[i].hasPassword) << "row " << i;
    if (cases[i].hasPassword) {
      EXPECT_EQ(credentials.ProtectedPassword()->size(), cases[i].passwordLength) << "row " << i;
    }
    Bytes out;
    credentials.Write(out);
    EXPECT_EQ(out, cases[i].bytes) << "row " << i;
  }
  // Any non-zero has-password word means a password; written back as 1.
  Bytes stream = Cat({U32(0), U32(7), U32(1), Bytes{5}});
  CCredentials credentials(stream);
  ASSERT_TRUE(credentials.ProtectedPassword());
  Bytes out;
  credentials.Write(out);
  EXPECT_EQ(out, Cat({U32(0), U32(1), U32(1), Bytes{5}}));
  // A short stream: code 38.
  Bytes cut = Cat({U32(1), Text("u"), U32(1), U32(3), Bytes{9}});
  EXPECT_EQ(CodeOf([&] { CCredentials c(cut); }), static_cast<std::int32_t>(ERROR_HANDLE_EOF));
}

// Copies share one block: a name or password set through one is seen by all.
TEST(Credentials, CopiesShareOneBlock) {
  CCredentials a("first");
  CCredentials b = a;
  b.SetName("second");
  b.EncipherTokenPassword(std::make_shared<Password>("pw"));
  EXPECT_EQ(a.Name(), "second");
  EXPECT_EQ(*a.DecipherTokenPassword(), "pw");
}

namespace {

TokenMedium Medium(const std::string& name, Bytes id, std::int32_t kind, const std::string& user) {
  TokenMedium m;
  m.name = name;
  m.idText = "ID-" + name;
  m.idBytes = std::move(id);
  m.kind = kind;
  m.slot = 7;
  m.userName = user;
  return m;
}

Bytes MediumBytes(const TokenMedium& m) {
  return Cat({U32(static_cast<std::uint32_t>(m.name.size())), Text(m.name), U32(static_cast<std::uint32_t>(m.idText.size())),
              Text(m.idText), U32(static_cast<std::uint32_t>(m.idBytes.size())), m.idBytes,
              U32(static_cast<std::uint32_t>(m.kind)), U32(m.slot), U32(static_cast<std::uint32_t>(m.userName.size())),
              Text(m.userName)});
}

}  // namespace

// Principal records: marker 4 (not checked on read), type, credentials, and the
// medium for tokens; an unknown type reads as null and leaves the rest; a cut
// medium throws 38 after the credentials were consumed.
TEST_F(TokenKey, PrincipalBinaryForms) {
  CPrincipalFactory factory(nullptr, nullptr);
  const TokenMedium medium = Medium("Key", Bytes{1, 2, 3, 4}, 0, "alice");
  const Bytes creds = Cat({U32(5), Text("alice"), U32(0)});
  struct Case {
    std::shared_ptr<CSecurityPrincipal> principal;
    Bytes bytes;
  };
  const auto cases = std::to_array<Case>({
      {std::make_shared<CUserPrincipal>("alice"), Cat({U32(4), Bytes{0, 0}, creds})},
      {std::make_shared<CIButtonPrincipal>(nullptr, Medium("Key", Bytes{1, 2, 3, 4}, 0x21, "alice")),
       Cat({U32(4), Bytes{0, 1}, creds, MediumBytes(Medium("Key", Bytes{1, 2, 3, 4}, 0x21, "alice"))})},
      {std::make_shared<CETokenPrincipal>(nullptr, medium), Cat({U32(4), Bytes{0, 2}, creds, MediumBytes(medium)})},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Bytes out;
    cases[i].principal->Write(out);
    EXPECT_EQ(out, cases[i].bytes) << "row " << i;
    Bytes stream = cases[i].bytes;
    stream[0] = 0x99;  // the marker is not checked
    stream.push_back(0xEE);
    const auto back = factory.ReadPrincipal(stream);
    ASSERT_TRUE(back) << "row " << i;
    EXPECT_EQ(back->Type(), cases[i].principal->Type()) << "row " << i;
    EXPECT_EQ(back->Credentials()->Name(), "alice");
    EXPECT_EQ(stream, Bytes{0xEE}) << "row " << i;
    EXPECT_TRUE(back->IsStored());
    EXPECT_FALSE(back->IsReady()) << "row " << i;  // no password / not present
  }
  Bytes typeThree = Cat({U32(4), Bytes{0, 3}, creds});
  EXPECT_FALSE(factory.ReadPrincipal(typeThree));
  EXPECT_EQ(typeThree, creds);

  Bytes cut = Cat({U32(4), Bytes{0, 2}, creds, Bytes{0, 0}});
  EXPECT_EQ(CodeOf([&] { (void)factory.ReadPrincipal(cut); }), static_cast<std::int32_t>(ERROR_HANDLE_EOF));
  EXPECT_EQ(cut, (Bytes{0, 0}));
}

// A user principal is ready with a name and a non-empty password only.
TEST_F(TokenKey, UserPrincipalReadiness) {
  CUserPrincipal principal("bob");
  EXPECT_FALSE(principal.IsReady());
  principal.Credentials()->EncipherTokenPassword(std::make_shared<Password>(""));
  EXPECT_FALSE(principal.IsReady());
  principal.Credentials()->EncipherTokenPassword(std::make_shared<Password>("pw"));
  EXPECT_TRUE(principal.IsReady());
  // Saving takes the given credentials' block.
  auto other = std::make_shared<CCredentials>("carol");
  principal.SaveCredentials(other);
  other->SetName("dave");
  EXPECT_EQ(principal.DisplayName(), "dave");
}
