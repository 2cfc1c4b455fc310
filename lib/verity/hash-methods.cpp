#include "verity/hash-methods.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <optional>
#include <stdexcept>

namespace verity {

const std::uint8_t SEAL_IV[16] = {0x4B, 0x76, 0x6C, 0x2D, 0x73, 0x65, 0x61, 0x6C,
                                  0x2D, 0x69, 0x76, 0x2D, 0x30, 0x30, 0x30, 0x31};

namespace {

// Files are read in blocks this large, so the hash runs over long spans.
constexpr std::size_t READ_BLOCK = 256 * 1024;

CryptoPP::ByteQueue QueueOf(const VerityBuffer& key) {
  CryptoPP::ByteQueue queue;
  queue.Put(static_cast<const CryptoPP::byte*>(key.data), key.length);
  queue.MessageEnd();
  return queue;
}

// Feeds the stream to the accumulator; a stream that fails before its end is a
// read failure.
void Accumulate(std::istream& input, CryptoPP::PK_MessageAccumulator& accumulator) {
  // One block per thread, reused: a fresh one per file costs more than a small
  // file's whole hash.
  thread_local std::vector<char> block(READ_BLOCK);
  while (input) {
    input.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = input.gcount();
    if (got > 0) accumulator.Update(reinterpret_cast<const CryptoPP::byte*>(block.data()), static_cast<std::size_t>(got));
  }
  if (input.bad() || !input.eof()) throw CryptoPP::Exception(CryptoPP::Exception::IO_ERROR, "FileStore: error reading file");
}

template <class THash>
class TSealCipher {
 public:
  void SetKey(const VerityBuffer& key) {
    // A key AES refuses leaves no cipher behind, not a half-keyed one.
    m_cipher.reset();
    auto cipher = std::make_unique<CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption>();
    cipher->SetKeyWithIV(static_cast<const CryptoPP::byte*>(key.data), key.length, SEAL_IV, sizeof SEAL_IV);
    m_cipher = std::move(cipher);
  }
  TBytes Digest(const std::string& text) const {
    TBytes digest(THash::DIGESTSIZE);
    THash().CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    return digest;
  }
  // XORs the next bytes of the key stream into `bytes`.
  void Apply(TBytes& bytes) {
    if (!m_cipher) throw std::logic_error("The seal key is not set");
    m_cipher->ProcessData(bytes.data(), bytes.data(), bytes.size());
  }

 private:
  std::unique_ptr<CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption> m_cipher;
};

template <class THash>
class TSigner final : public ISigner {
 public:
  void LoadPrivKey(const VerityBuffer& key) override {
    CryptoPP::ByteQueue queue = QueueOf(key);
    CryptoPP::RSA::PrivateKey privateKey;
    privateKey.Load(queue);
    m_signer.emplace(privateKey);
  }
  void SignFile(std::istream& input, TBytes& signature) override {
    if (!m_signer) throw std::logic_error("The private key is not loaded");
    std::unique_ptr<CryptoPP::PK_MessageAccumulator> accumulator(m_signer->NewSignatureAccumulator(m_random));
    Accumulate(input, *accumulator);
    TBytes result(m_signer->MaxSignatureLength());
    result.resize(m_signer->Sign(m_random, accumulator.release(), result.data()));
    signature = std::move(result);
  }
  void SetSealKey(const VerityBuffer& key) override { m_seal.SetKey(key); }
  void SignPath(const std::string& text, TBytes& seal) override {
    TBytes result = m_seal.Digest(text);
    m_seal.Apply(result);
    seal = std::move(result);
  }

 private:
  CryptoPP::AutoSeededRandomPool m_random;
  std::optional<typename CryptoPP::RSASS<CryptoPP::PKCS1v15, THash>::Signer> m_signer;
  TSealCipher<THash> m_seal;
};

template <class THash>
class TVerifier final : public IVerifier {
 public:
  void LoadPubKey(const VerityBuffer& key) override {
    CryptoPP::ByteQueue queue = QueueOf(key);
    CryptoPP::RSA::PublicKey publicKey;
    publicKey.Load(queue);
    m_verifier.emplace(publicKey);
  }
  bool VerifyFile(std::istream& input, const TBytes& signature) override {
    try {
      if (!m_verifier) throw std::logic_error("The public key is not loaded");
      if (signature.size() != m_verifier->SignatureLength()) return false;
      std::unique_ptr<CryptoPP::PK_MessageAccumulator> accumulator(m_verifier->NewVerificationAccumulator());
      m_verifier->InputSignature(*accumulator, signature.data(), signature.size());
      Accumulate(input, *accumulator);
      return m_verifier->VerifyAndRestart(*accumulator);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(e.what()) + "(in VerifyFile)");
    }
  }
  void SetSealKey(const VerityBuffer& key) override { m_seal.SetKey(key); }
  bool VerifyPath(const std::string& text, const TBytes& seal) override {
    try {
      TBytes opened = seal;
      m_seal.Apply(opened);
      return opened == m_seal.Digest(text);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(e.what()) + "(in VerifyPath)");
    }
  }

 private:
  std::optional<typename CryptoPP::RSASS<CryptoPP::PKCS1v15, THash>::Verifier> m_verifier;
  TSealCipher<THash> m_seal;
};

template <class THash>
void RegisterMethod(const char* name) {
  CSignerFactory::Instance().Register(name, [] { return std::make_shared<TSigner<THash>>(); });
  CVerifierFactory::Instance().Register(name, [] { return std::make_shared<TVerifier<THash>>(); });
}

[[maybe_unused]] const bool g_registered = [] {
  RegisterMethod<CryptoPP::SHA256>("SHA256");
  RegisterMethod<CryptoPP::SHA384>("SHA384");
  RegisterMethod<CryptoPP::SHA512>("SHA512");
  return true;
}();

}  // namespace
}  // namespace verity
