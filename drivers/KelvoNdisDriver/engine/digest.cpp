#include "drivers/KelvoNdisDriver/engine/digest.h"

#include "drivers/KelvoNdisDriver/engine/gost-hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <memory>

namespace kndis {
namespace {

bool HashMd5(std::span<const std::span<const std::uint8_t>> parts, std::uint8_t out[32], std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  // Each thread keeps one context and starts it anew for every digest with the
  // method it was first started with: no method is looked up or counted again,
  // so the queue threads share no counter. MD5's finish overwrites its input
  // block; what stays in the context is the digest itself.
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{nullptr, EVP_MD_CTX_free};
  if (!context) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> fresh(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!fresh || !EVP_md5() || EVP_DigestInit_ex(fresh.get(), EVP_md5(), nullptr) != 1) return fail("MD5 not available");
    context = std::move(fresh);
  } else if (EVP_DigestInit_ex2(context.get(), nullptr, nullptr) != 1) {
    return fail("start_hash() failed");
  }
  for (auto part : parts)
    if (!part.empty() && EVP_DigestUpdate(context.get(), part.data(), part.size()) != 1) return fail("hash_block() failed");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return fail("hash_block() failed");
  std::memcpy(out, digest, std::min<unsigned>(length, 32));
  Wipe(digest, sizeof digest);
  return true;
}

}  // namespace

std::size_t IcvLength(std::uint32_t algo) {
  switch (algo) {
    case kAlgoGost: return 32;
    case kAlgoMd5: return 16;
    case kAlgoCrc32: return 4;
    default: return 0;
  }
}

void Wipe(void* data, std::size_t length) { OPENSSL_cleanse(data, length); }

bool ComputeIcv(std::uint32_t algo, std::span<const std::span<const std::uint8_t>> parts, std::uint8_t out[32],
                std::string* error) {
  std::memset(out, 0, 32);
  switch (algo) {
    case kAlgoGost: {
      CGostHash hash;
      for (auto part : parts) hash.Update(part);
      hash.Final(out);
      return true;
    }
    case kAlgoMd5:
      return HashMd5(parts, out, error);
    case kAlgoCrc32: {
      uLong crc = crc32(0L, Z_NULL, 0);
      for (auto part : parts) {
        const std::uint8_t* p = part.data();
        std::size_t left = part.size();
        while (left) {
          uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
          crc = crc32(crc, p, n);
          p += n;
          left -= n;
        }
      }
      std::uint32_t value = static_cast<std::uint32_t>(crc);
      std::memcpy(out, &value, 4);
      return true;
    }
    default:
      return true;
  }
}

}  // namespace kndis
