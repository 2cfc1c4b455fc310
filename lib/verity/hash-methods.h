// The hash methods of integrity templates: RSASSA-PKCS1-v1_5 file signatures and
// seals (a digest XOR the next bytes of an AES-CTR key stream under the seal key
// and a fixed initialisation vector). The key stream runs on from one seal to the
// next of the same object until the seal key is set again, so the signing and
// the checking side must seal the same texts in the same order.
//
// One object per use and thread; the registries are filled at load and then
// only read. Failures are Crypto++'s and the standard library's exceptions.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/file-reader.h"
#include "verity/factory-registry.h"
#include "verity/verity.h"

namespace verity {

using TBytes = std::vector<std::uint8_t>;

class ISigner {
 public:
  virtual ~ISigner() = default;
  // PKCS#8 DER.
  virtual void LoadPrivKey(const VerityBuffer& key) = 0;
  // The signature of the stream's whole content (as long as the modulus).
  virtual void SignFile(std::istream& input, TBytes& signature) = 0;
  // A new seal cipher; its key stream starts from the beginning.
  virtual void SetSealKey(const VerityBuffer& key) = 0;
  virtual void SignPath(const std::string& text, TBytes& seal) = 0;
};

class IVerifier {
 public:
  virtual ~IVerifier() = default;
  // X.509 subject public key info, DER.
  virtual void LoadPubKey(const VerityBuffer& key) = 0;
  // False at once for a signature of the wrong length. Failures come out as
  // std::runtime_error with "(in VerifyFile)" appended.
  virtual bool VerifyFile(std::istream& input, const TBytes& signature) = 0;
  virtual void SetSealKey(const VerityBuffer& key) = 0;
  // Consumes as many key-stream bytes as the seal is long. Failures come out
  // with "(in VerifyPath)" appended.
  virtual bool VerifyPath(const std::string& text, const TBytes& seal) = 0;
  // VerifyFile over the rest of a file open in the reader, read through the
  // reader's own buffer; the same results and failures.
  virtual bool VerifyFile(platform::CFileReader& input, const TBytes& signature) = 0;
  // VerifyFile over bytes in memory, read where they lie; the same results and
  // failures.
  virtual bool VerifyBytes(std::span<const std::uint8_t> message, const TBytes& signature) = 0;
};

class CSignerFactory : public TFactoryRegistry<std::string, ISigner> {
 public:
  static CSignerFactory& Instance() { return InstanceOf<CSignerFactory>(); }
};

class CVerifierFactory : public TFactoryRegistry<std::string, IVerifier> {
 public:
  static CVerifierFactory& Instance() { return InstanceOf<CVerifierFactory>(); }
};

// The seal cipher's fixed initialisation vector (shared by every maker and
// checker of templates).
extern const std::uint8_t SEAL_IV[16];

}  // namespace verity
