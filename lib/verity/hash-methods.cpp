#include "verity/hash-methods.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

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

CryptoPP::Exception ReadFailure() {
  return CryptoPP::Exception(CryptoPP::Exception::IO_ERROR, "FileStore: error reading file");
}

// Feeds the stream to the accumulator; a stream that fails before its end is a
// read failure.
void Accumulate(std::istream& input, CryptoPP::HashTransformation& accumulator) {
  // One block per thread, reused: a fresh one per file costs more than a small
  // file's whole hash.
  thread_local std::vector<char> block(READ_BLOCK);
  while (input) {
    input.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = input.gcount();
    if (got > 0) accumulator.Update(reinterpret_cast<const CryptoPP::byte*>(block.data()), static_cast<std::size_t>(got));
  }
  if (input.bad() || !input.eof()) throw ReadFailure();
}

void Accumulate(platform::CFileReader& input, CryptoPP::HashTransformation& accumulator) {
  std::span<const std::uint8_t> block;
  for (;;) {
    if (!input.Next(block)) throw ReadFailure();
    if (block.empty()) return;
    accumulator.Update(block.data(), block.size());
  }
}

void Accumulate(std::span<const std::uint8_t>& input, CryptoPP::HashTransformation& accumulator) {
  accumulator.Update(input.data(), input.size());
}

// RSA's public operation (x^e mod n) through OpenSSL's, on a key made once per
// verifier: OpenSSL keeps the key's modular arithmetic between signatures,
// where Crypto++'s verifier sets it up again for every one, which costs more
// than the few products a small public exponent needs; a check of many small
// files does one a file. The operation is the raw one (no padding): the caller
// compares the whole image with the representative it makes itself.
class CRsaPublic {
 public:
  CRsaPublic() = default;
  CRsaPublic(const CRsaPublic&) = delete;
  CRsaPublic& operator=(const CRsaPublic&) = delete;
  ~CRsaPublic() {
    EVP_PKEY_CTX_free(m_ctx);
    EVP_PKEY_free(m_key);
  }

  // Unusable (Usable() false) for a key OpenSSL does not take: the verifier
  // then keeps to Crypto++'s own.
  void Load(const CryptoPP::Integer& modulus, const CryptoPP::Integer& exponent) {
    EVP_PKEY_CTX_free(std::exchange(m_ctx, nullptr));
    EVP_PKEY_free(std::exchange(m_key, nullptr));
    m_bytes = modulus.ByteCount();
    if (m_bytes == 0 || modulus.IsEven() || exponent.BitCount() < 2) return;
    std::vector<std::uint8_t> n(m_bytes), e(exponent.ByteCount());
    modulus.Encode(n.data(), n.size());
    exponent.Encode(e.data(), e.size());
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    if (bn && be && build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, bn) == 1 &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, be) == 1)
      params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* make = params ? EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr) : nullptr;
    if (make == nullptr || EVP_PKEY_fromdata_init(make) != 1 ||
        EVP_PKEY_fromdata(make, &m_key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
      EVP_PKEY_free(std::exchange(m_key, nullptr));
    }
    EVP_PKEY_CTX_free(make);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(be);
    BN_free(bn);
  }
  bool Usable() const { return m_key != nullptr; }
  // The modulus's length in bytes (a signature's).
  std::size_t Bytes() const { return m_bytes; }

  // The image of the signature `s` (Bytes() big-endian bytes) into `image`
  // (as many); false when s is not below the modulus, which no signature is,
  // or when OpenSSL refuses the operation. One thread at a time: the
  // operation's context is made once and kept.
  bool Apply(const std::uint8_t* s, std::uint8_t* image) {
    if (m_ctx == nullptr) {
      m_ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr);
      if (m_ctx == nullptr || EVP_PKEY_verify_recover_init(m_ctx) != 1 ||
          EVP_PKEY_CTX_set_rsa_padding(m_ctx, RSA_NO_PADDING) != 1) {
        EVP_PKEY_CTX_free(std::exchange(m_ctx, nullptr));
        ERR_clear_error();
        return false;
      }
    }
    std::size_t length = m_bytes;
    const bool done = EVP_PKEY_verify_recover(m_ctx, image, &length, s, m_bytes) == 1 && length == m_bytes;
    if (!done) ERR_clear_error();
    return done;
  }

 private:
  EVP_PKEY* m_key = nullptr;
  EVP_PKEY_CTX* m_ctx = nullptr;
  std::size_t m_bytes = 0;
};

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
  // Whether the seal opens to the text's digest, through buffers kept between
  // calls.
  bool Opens(const std::string& text, const TBytes& seal) {
    m_opened.assign(seal.begin(), seal.end());
    Apply(m_opened);
    if (m_opened.size() != THash::DIGESTSIZE) return false;
    m_hash.CalculateDigest(m_digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    return std::equal(m_opened.begin(), m_opened.end(), m_digest);
  }
  // XORs the next bytes of the key stream into `bytes`.
  void Apply(TBytes& bytes) {
    if (!m_cipher) throw std::logic_error("The seal key is not set");
    m_cipher->ProcessData(bytes.data(), bytes.data(), bytes.size());
  }

 private:
  std::unique_ptr<CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption> m_cipher;
  THash m_hash;
  TBytes m_opened;
  CryptoPP::byte m_digest[THash::DIGESTSIZE] = {};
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
    m_public.Load(publicKey.GetModulus(), publicKey.GetPublicExponent());
    m_representativeBits = publicKey.GetModulus().BitCount() - 1;
    m_signatureLength = m_verifier->SignatureLength();
  }
  bool VerifyFile(std::istream& input, const TBytes& signature) override { return Verify(input, signature); }
  bool VerifyFile(platform::CFileReader& input, const TBytes& signature) override { return Verify(input, signature); }
  bool VerifyBytes(std::span<const std::uint8_t> message, const TBytes& signature) override {
    return Verify(message, signature);
  }
  void SetSealKey(const VerityBuffer& key) override { m_seal.SetKey(key); }
  bool VerifyPath(const std::string& text, const TBytes& seal) override {
    try {
      return m_seal.Opens(text, seal);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(e.what()) + "(in VerifyPath)");
    }
  }

 private:
  template <class TInput>
  bool Verify(TInput& input, const TBytes& signature) {
    try {
      if (!m_verifier) throw std::logic_error("The public key is not loaded");
      if (signature.size() != m_signatureLength) return false;
      if (m_public.Usable() && signature.size() == m_public.Bytes()) return VerifyOwn(input, signature);
      std::unique_ptr<CryptoPP::PK_MessageAccumulator> accumulator(m_verifier->NewVerificationAccumulator());
      m_verifier->InputSignature(*accumulator, signature.data(), signature.size());
      Accumulate(input, *accumulator);
      return m_verifier->VerifyAndRestart(*accumulator);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(e.what()) + "(in VerifyFile)");
    }
  }

  // The signature holds when its image is the PKCS #1 v1.5 representative of
  // the content's digest, as Crypto++'s encoding makes it (a signature not
  // below the modulus never does).
  template <class TInput>
  bool VerifyOwn(TInput& input, const TBytes& signature) {
    THash hash;
    Accumulate(input, hash);
    TBytes& image = m_image;
    image.resize(signature.size());
    if (!m_public.Apply(signature.data(), image.data())) return false;
    TBytes& representative = m_representative;
    representative.resize(CryptoPP::BitsToBytes(m_representativeBits));
    if (representative.size() > image.size()) return false;
    using TDecoration = CryptoPP::PKCS_DigestDecoration<THash>;
    CryptoPP::PKCS1v15_SignatureMessageEncodingMethod().ComputeMessageRepresentative(
        CryptoPP::NullRNG(), nullptr, 0, hash, CryptoPP::HashIdentifier(TDecoration::decoration, TDecoration::length),
        false, representative.data(), m_representativeBits);
    const std::size_t pad = image.size() - representative.size();
    return std::all_of(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(pad), [](std::uint8_t b) { return b == 0; }) &&
           std::equal(representative.begin(), representative.end(), image.begin() + static_cast<std::ptrdiff_t>(pad));
  }

  std::optional<typename CryptoPP::RSASS<CryptoPP::PKCS1v15, THash>::Verifier> m_verifier;
  CRsaPublic m_public;
  std::size_t m_representativeBits = 0;
  // The key's, asked once: Crypto++ works it out of the modulus each time.
  std::size_t m_signatureLength = 0;
  // Kept between files: a small file's check costs less than fresh buffers.
  TBytes m_image, m_representative;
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
