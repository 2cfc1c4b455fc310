#include "verity/hash-methods.h"

#include <gtest/gtest.h>

#include <sstream>

#include "verity/testing/fixture.h"

namespace {

using namespace verity_test;
using verity::TBytes;

TEST(HashMethods, FileSignatures) {
  const CKeys& keys = TestKeys();
  for (const char* method : {"SHA256", "SHA384", "SHA512"}) {
    SCOPED_TRACE(method);
    auto signer = verity::CSignerFactory::Instance().Create(method);
    auto verifier = verity::CVerifierFactory::Instance().Create(method);
    ASSERT_TRUE(signer && verifier);
    signer->LoadPrivKey(Buf(keys.privateKey));
    verifier->LoadPubKey(Buf(keys.publicKey));
    std::istringstream content(std::string(300000, 'q'));
    TBytes signature;
    signer->SignFile(content, signature);
    EXPECT_EQ(signature.size(), 128u);
    std::istringstream same(std::string(300000, 'q'));
    EXPECT_TRUE(verifier->VerifyFile(same, signature));
    std::istringstream other(std::string(300000, 'q') + "!");
    EXPECT_FALSE(verifier->VerifyFile(other, signature));
    TBytes shorter(signature.begin(), signature.end() - 1);
    std::istringstream again(std::string(300000, 'q'));
    EXPECT_FALSE(verifier->VerifyFile(again, shorter));
  }
  EXPECT_FALSE(verity::CSignerFactory::Instance().Create("sha256"));
  EXPECT_FALSE(verity::CVerifierFactory::Instance().Create("MD5"));
}

TEST(HashMethods, SealsFollowTheKeyStream) {
  const CKeys& keys = TestKeys();
  auto signer = verity::CSignerFactory::Instance().Create("SHA256");
  signer->SetSealKey(Buf(keys.sealKey));
  TBytes first, second, empty;
  signer->SignPath("/etc/x", first);
  signer->SignPath("/etc/x", second);
  signer->SignPath("", empty);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 32u);

  auto inOrder = verity::CVerifierFactory::Instance().Create("SHA256");
  inOrder->SetSealKey(Buf(keys.sealKey));
  EXPECT_TRUE(inOrder->VerifyPath("/etc/x", first));
  EXPECT_TRUE(inOrder->VerifyPath("/etc/x", second));
  EXPECT_TRUE(inOrder->VerifyPath("", empty));

  auto reversed = verity::CVerifierFactory::Instance().Create("SHA256");
  reversed->SetSealKey(Buf(keys.sealKey));
  EXPECT_FALSE(reversed->VerifyPath("/etc/x", second));
  EXPECT_FALSE(reversed->VerifyPath("/etc/x", first));

  // Setting the key again restarts the stream; a short seal never matches.
  reversed->SetSealKey(Buf(keys.sealKey));
  EXPECT_FALSE(reversed->VerifyPath("/etc/x", TBytes(first.begin(), first.end() - 1)));
  reversed->SetSealKey(Buf(keys.sealKey));
  EXPECT_TRUE(reversed->VerifyPath("/etc/x", first));
}

TEST(HashMethods, FailuresNameTheirStep) {
  auto verifier = verity::CVerifierFactory::Instance().Create("SHA256");
  const std::vector<std::uint8_t> badKey(5, 1);
  EXPECT_THROW(verifier->SetSealKey(Buf(badKey)), std::exception);
  EXPECT_THROW(verifier->LoadPubKey(Buf(badKey)), std::exception);
  try {
    verifier->VerifyPath("x", TBytes(32));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("(in VerifyPath)")) << e.what();
  }
}

}  // namespace
