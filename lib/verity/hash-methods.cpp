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

#include <algorithm>
#include <cstring>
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
void Accumulate(std::istream& input, CryptoPP::HashTransformation& accumulator) {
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

// RSA's public operation (x^e mod n) on 64-bit limbs in Montgomery form, set up
// once per key. Crypto++'s own sets its modular arithmetic up again for every
// signature, which takes longer than the few products a small public exponent
// needs; a check of many small files does one a file. The key is public, so
// nothing here has to run in constant time.
class CRsaPublic {
 public:
  using TLimb = std::uint64_t;
  // Moduli up to this many limbs (8,192 bits); larger ones stay with Crypto++.
  static constexpr std::size_t kMostLimbs = 128;

  // Unusable (Usable() false) for a modulus this form does not take: even, or
  // too large, or an exponent below 2.
  void Load(const CryptoPP::Integer& modulus, const CryptoPP::Integer& exponent) {
    m_n.clear();
    m_bytes = modulus.ByteCount();
    const std::size_t limbs = (m_bytes + 7) / 8;
    if (modulus.IsEven() || limbs < 1 || limbs > kMostLimbs || exponent.BitCount() < 2) return;
    std::vector<std::uint8_t> bytes(limbs * 8);
    modulus.Encode(bytes.data(), bytes.size());
    m_n = LimbsOf(bytes.data(), bytes.size());
    const CryptoPP::Integer r2 = CryptoPP::Integer::Power2(2 * 64 * limbs) % modulus;
    r2.Encode(bytes.data(), bytes.size());
    m_r2 = LimbsOf(bytes.data(), bytes.size());
    // -1/n mod 2^64 by Newton's steps: an odd n is its own inverse to 3 bits,
    // and each step doubles the bits that hold.
    TLimb inverse = m_n[0];
    for (int i = 0; i < 6; ++i) inverse *= 2 - m_n[0] * inverse;
    m_n0 = ~inverse + 1;
    m_exponent = exponent;
  }
  bool Usable() const { return !m_n.empty(); }
  // The modulus's length in bytes (a signature's).
  std::size_t Bytes() const { return m_bytes; }

  // The image of the signature `s` (Bytes() big-endian bytes) into `image`
  // (as many); false when s is not below the modulus, which no signature is.
  bool Apply(const std::uint8_t* s, std::uint8_t* image) const {
    const std::size_t limbs = m_n.size();
    std::vector<std::uint8_t> padded(limbs * 8, 0);
    std::memcpy(padded.data() + padded.size() - m_bytes, s, m_bytes);
    const std::vector<TLimb> x = LimbsOf(padded.data(), padded.size());
    if (!Below(x.data(), m_n.data(), limbs)) return false;
    TLimb base[kMostLimbs], power[kMostLimbs];
    Multiply(x.data(), m_r2.data(), base);  // x R mod n
    std::copy(base, base + limbs, power);
    for (std::size_t bit = m_exponent.BitCount() - 1; bit-- > 0;) {
      Multiply(power, power, power);
      if (m_exponent.GetBit(bit)) Multiply(power, base, power);
    }
    TLimb one[kMostLimbs] = {1};
    Multiply(power, one, power);  // out of the Montgomery form
    for (std::size_t i = 0; i < limbs; ++i)
      for (std::size_t b = 0; b < 8; ++b) padded[padded.size() - 1 - (8 * i + b)] = static_cast<std::uint8_t>(power[i] >> (8 * b));
    std::memcpy(image, padded.data() + padded.size() - m_bytes, m_bytes);
    return true;
  }

 private:
  using TWide = unsigned __int128;

  static std::vector<TLimb> LimbsOf(const std::uint8_t* bigEndian, std::size_t size) {
    std::vector<TLimb> limbs(size / 8, 0);
    for (std::size_t i = 0; i < size; ++i) limbs[i / 8] |= static_cast<TLimb>(bigEndian[size - 1 - i]) << (8 * (i % 8));
    return limbs;
  }
  static bool Below(const TLimb* a, const TLimb* b, std::size_t limbs) {
    for (std::size_t i = limbs; i-- > 0;)
      if (a[i] != b[i]) return a[i] < b[i];
    return false;
  }
  // out = a b / R mod n (a, b below n; out may be either), on `kLimbs` limbs
  // (0: the modulus's, as many as it has; the common lengths are made with
  // their count known, so that their loops unroll).
  template <std::size_t kLimbs>
  void MultiplyOn(const TLimb* a, const TLimb* b, TLimb* out) const {
    const std::size_t limbs = kLimbs != 0 ? kLimbs : m_n.size();
    const TLimb* n = m_n.data();
    TLimb t[(kLimbs != 0 ? kLimbs : kMostLimbs) + 2];
    std::fill(t, t + limbs + 2, TLimb{0});
    for (std::size_t i = 0; i < limbs; ++i) {
      TWide carry = 0;
      for (std::size_t j = 0; j < limbs; ++j) {
        carry += static_cast<TWide>(a[j]) * b[i] + t[j];
        t[j] = static_cast<TLimb>(carry);
        carry >>= 64;
      }
      carry += t[limbs];
      t[limbs] = static_cast<TLimb>(carry);
      t[limbs + 1] = static_cast<TLimb>(carry >> 64);
      const TLimb m = t[0] * m_n0;
      carry = (static_cast<TWide>(m) * n[0] + t[0]) >> 64;
      for (std::size_t j = 1; j < limbs; ++j) {
        carry += static_cast<TWide>(m) * n[j] + t[j];
        t[j - 1] = static_cast<TLimb>(carry);
        carry >>= 64;
      }
      carry += t[limbs];
      t[limbs - 1] = static_cast<TLimb>(carry);
      t[limbs] = t[limbs + 1] + static_cast<TLimb>(carry >> 64);
    }
    // t < 2n: once n less when it is not below n.
    if (t[limbs] != 0 || !Below(t, n, limbs)) {
      TLimb borrow = 0;
      for (std::size_t j = 0; j < limbs; ++j) {
        const TWide d = static_cast<TWide>(t[j]) - n[j] - borrow;
        t[j] = static_cast<TLimb>(d);
        borrow = static_cast<TLimb>(d >> 64) & 1;
      }
    }
    std::copy(t, t + limbs, out);
  }
  void Multiply(const TLimb* a, const TLimb* b, TLimb* out) const {
    switch (m_n.size()) {
      case 16: return MultiplyOn<16>(a, b, out);  // 1,024 bits
      case 32: return MultiplyOn<32>(a, b, out);  // 2,048 bits
      default: return MultiplyOn<0>(a, b, out);
    }
  }

  std::vector<TLimb> m_n, m_r2;
  TLimb m_n0 = 0;
  std::size_t m_bytes = 0;
  CryptoPP::Integer m_exponent;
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
    m_public.Load(publicKey.GetModulus(), publicKey.GetPublicExponent());
    m_representativeBits = publicKey.GetModulus().BitCount() - 1;
  }
  bool VerifyFile(std::istream& input, const TBytes& signature) override {
    try {
      if (!m_verifier) throw std::logic_error("The public key is not loaded");
      if (signature.size() != m_verifier->SignatureLength()) return false;
      if (m_public.Usable() && signature.size() == m_public.Bytes()) return VerifyOwn(input, signature);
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
  // The signature holds when its image is the PKCS #1 v1.5 representative of
  // the content's digest, as Crypto++'s encoding makes it (a signature not
  // below the modulus never does).
  bool VerifyOwn(std::istream& input, const TBytes& signature) {
    THash hash;
    Accumulate(input, hash);
    TBytes image(signature.size());
    if (!m_public.Apply(signature.data(), image.data())) return false;
    TBytes representative(CryptoPP::BitsToBytes(m_representativeBits));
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
