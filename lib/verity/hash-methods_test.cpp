/*
 * Signs contents and seals texts with a signer, then checks them with a verifier made for the same
 * method name, both taken from the registries. The signature tests vary the content, the
 * signature, the modulus length and the kind of input, and expect a match for the untouched pair
 * alone. The seal tests depend on order, since signer and verifier each step through a key stream
 * that moves on with every call and restarts when the seal key is set.
 */
#include "verity/hash-methods.h"

#include <gtest/gtest.h>

#include <cryptopp/integer.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <sstream>

#include "verity/integrity.h"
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
    // Longer than one read block of 262144 bytes, so the hash is built from two reads, of 262144
    // and 37856 bytes.
    std::istringstream content(std::string(300000, 'q'));
    TBytes signature;
    signer->SignFile(content, signature);
    // As long as the modulus: 1024 bits are 128 bytes.
    EXPECT_EQ(signature.size(), 128u);
    // A new stream is needed because signing read the first to its end; reading that one again
    // would hash no bytes.
    std::istringstream same(std::string(300000, 'q'));
    EXPECT_TRUE(verifier->VerifyFile(same, signature));
    std::istringstream other(std::string(300000, 'q') + "!");
    EXPECT_FALSE(verifier->VerifyFile(other, signature));
    // At 127 bytes the signature is refused by its length, before the stream is read.
    TBytes shorter(signature.begin(), signature.end() - 1);
    std::istringstream again(std::string(300000, 'q'));
    EXPECT_FALSE(verifier->VerifyFile(again, shorter));
  }
  // Keys are matched exactly, so the lower-case name finds nothing, and Create answers an
  // unregistered key with null.
  EXPECT_FALSE(verity::CSignerFactory::Instance().Create("sha256"));
  EXPECT_FALSE(verity::CVerifierFactory::Instance().Create("MD5"));
}

// The verification's own public operation against the signer, per modulus
// length (one a whole number of bytes, one a bit past it, one of 2048 bits) and
// method: a signature holds for its content only; one bit of it changed, or the
// signature plus the modulus (the same number modulo n, as long as the
// signature and no longer than it when it fits), never holds.
TEST(HashMethods, SignaturesHoldOnlyForTheirContent) {
  struct SKey {
    unsigned bits;
    verity::CKeyPair pair;
  };
  std::vector<SKey> keys;
  keys.push_back({1024, {TestKeys().privateKey, TestKeys().publicKey}});
  for (unsigned bits : {1025u, 2048u}) keys.push_back({bits, verity::GenerateKeyPair(bits)});
  for (const SKey& key : keys) {
    // The public key is decoded here as well, because the modulus is needed to build the wrapped
    // signature below.
    CryptoPP::ByteQueue queue;
    queue.Put(key.pair.publicKey.data(), key.pair.publicKey.size());
    queue.MessageEnd();
    CryptoPP::RSA::PublicKey publicKey;
    publicKey.Load(queue);
    const CryptoPP::Integer& modulus = publicKey.GetModulus();
    for (const char* method : {"SHA256", "SHA384", "SHA512"}) {
      SCOPED_TRACE(std::to_string(key.bits) + " bits, " + method);
      auto signer = verity::CSignerFactory::Instance().Create(method);
      auto verifier = verity::CVerifierFactory::Instance().Create(method);
      signer->LoadPrivKey(Buf(key.pair.privateKey));
      verifier->LoadPubKey(Buf(key.pair.publicKey));
      const std::string content(5000, 'c');
      std::istringstream toSign(content);
      TBytes signature;
      signer->SignFile(toSign, signature);
      // The length rounds up to whole bytes: 1025 bits give 129.
      ASSERT_EQ(signature.size(), modulus.ByteCount());
      // Each call reads a fresh stream but uses the same verifier, so the context and buffers it
      // keeps between files are exercised, also after a refused signature.
      const auto holds = [&](const std::string& text, const TBytes& s) {
        std::istringstream in(text);
        return verifier->VerifyFile(in, s);
      };
      EXPECT_TRUE(holds(content, signature));
      EXPECT_TRUE(holds(content, signature));  // the key's set-up serves again
      EXPECT_FALSE(holds(content + "c", signature));
      EXPECT_FALSE(holds("", signature));
      // The first, middle and last bytes, 0, 64 and 127 for a 1024-bit key, each with one bit
      // flipped.
      for (std::size_t at : {std::size_t{0}, signature.size() / 2, signature.size() - 1}) {
        TBytes changed = signature;
        changed[at] ^= 0x10;
        EXPECT_FALSE(holds(content, changed)) << "byte " << at;
      }
      // Adding n leaves the value modulo n unchanged, so raising the sum to e would give the
      // genuine image. Only the rule that a signature must be below the modulus tells the two
      // apart.
      const CryptoPP::Integer wrapped = CryptoPP::Integer(signature.data(), signature.size()) + modulus;
      // With 1025 bits both numbers are below 2^1025, so their sum is below 2^1026 and fits the
      // 1032 bits of 129 bytes. For 1024 and 2048 bits the sum may need one more byte, and then
      // the case is skipped.
      if (key.bits % 8 == 1) {
        ASSERT_LE(wrapped.ByteCount(), signature.size());
      }
      if (wrapped.ByteCount() <= signature.size()) {
        TBytes same(signature.size());
        wrapped.Encode(same.data(), same.size());
        EXPECT_FALSE(holds(content, same));
      }
      // All ones is the largest number of this length, so it is not below the modulus.
      EXPECT_FALSE(holds(content, TBytes(signature.size(), 0xFF)));
      // Zero raised to any exponent stays zero, while the PKCS #1 v1.5 representative has nonzero
      // padding.
      EXPECT_FALSE(holds(content, TBytes(signature.size(), 0)));
    }
  }
}

// Bytes verified where they lie answer as the same bytes read from a stream:
// the signature over them holds, one byte more or less, another byte, a
// changed or shortened signature never does; with no key loaded the failure
// names its step.
TEST(HashMethods, BytesInMemoryVerifyAsTheirStream) {
  const CKeys& keys = TestKeys();
  for (const char* method : {"SHA256", "SHA512"}) {
    SCOPED_TRACE(method);
    auto signer = verity::CSignerFactory::Instance().Create(method);
    auto verifier = verity::CVerifierFactory::Instance().Create(method);
    signer->LoadPrivKey(Buf(keys.privateKey));
    verifier->LoadPubKey(Buf(keys.publicKey));
    // The tail holds a zero byte, so its length is given explicitly; without it the literal would
    // end there and add nothing.
    const std::string content = std::string(70000, 'm') + std::string("\0\x01\xFF", 3);
    std::istringstream toSign(content);
    TBytes signature;
    signer->SignFile(toSign, signature);
    TBytes changed = signature;
    changed[7] ^= 0x01;
    const TBytes shorter(signature.begin(), signature.end() - 1);
    std::string otherByte = content;
    otherByte[100] = 'n';
    // The table points at the signatures above instead of copying them, so they must outlive it.
    const struct {
      std::string text;
      const TBytes* signature;
      bool holds;
    } cases[] = {
        {content, &signature, true},       {content + "m", &signature, false},
        {content.substr(1), &signature, false}, {otherByte, &signature, false},
        {"", &signature, false},           {content, &changed, false},
        {content, &shorter, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.text.size()) + " bytes");
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
      std::istringstream stream(c.text);
      // Both forms run on one verifier in turn and must agree, so neither may leave state behind
      // that changes the other's answer.
      EXPECT_EQ(verifier->VerifyFile(stream, *c.signature), c.holds);
      EXPECT_EQ(verifier->VerifyBytes(bytes, *c.signature), c.holds);
    }
  }
  auto unloaded = verity::CVerifierFactory::Instance().Create("SHA256");
  try {
    // The missing key is noticed before the signature's length is compared, so this throws instead
    // of returning false. The logic_error inside is rethrown as a runtime_error with the suffix.
    unloaded->VerifyBytes({}, TBytes(128));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("(in VerifyFile)")) << e.what();
  }
}

TEST(HashMethods, SealsFollowTheKeyStream) {
  const CKeys& keys = TestKeys();
  auto signer = verity::CSignerFactory::Instance().Create("SHA256");
  signer->SetSealKey(Buf(keys.sealKey));
  TBytes first, second, empty;
  signer->SignPath("/etc/x", first);
  // The same text gives another seal because the key stream has moved on: the first call used
  // bytes 0 to 31, this one 32 to 63. The empty text still has a 32-byte digest and takes 64 to
  // 95.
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
  // Opened with stream bytes 0 to 31 though it was sealed with 32 to 63. The failed check uses up
  // its 32 bytes all the same, so the next one is out of step too.
  EXPECT_FALSE(reversed->VerifyPath("/etc/x", second));
  EXPECT_FALSE(reversed->VerifyPath("/etc/x", first));

  // Setting the key again restarts the stream; a short seal never matches.
  reversed->SetSealKey(Buf(keys.sealKey));
  // The 31 bytes are deciphered before the size is compared, so the stream stands at 31 afterwards
  // and the key must be set again before the next check can match.
  EXPECT_FALSE(reversed->VerifyPath("/etc/x", TBytes(first.begin(), first.end() - 1)));
  reversed->SetSealKey(Buf(keys.sealKey));
  EXPECT_TRUE(reversed->VerifyPath("/etc/x", first));
}

TEST(HashMethods, FailuresNameTheirStep) {
  auto verifier = verity::CVerifierFactory::Instance().Create("SHA256");
  // Five bytes are no AES key length (16, 24 or 32), nor a DER public key.
  const std::vector<std::uint8_t> badKey(5, 1);
  EXPECT_THROW(verifier->SetSealKey(Buf(badKey)), std::exception);
  EXPECT_THROW(verifier->LoadPubKey(Buf(badKey)), std::exception);
  try {
    // The refused seal key left the verifier without a cipher, so even a seal of the right length
    // throws here instead of returning false.
    verifier->VerifyPath("x", TBytes(32));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with("(in VerifyPath)")) << e.what();
  }
}

}  // namespace
