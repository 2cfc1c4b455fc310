#include "drivers/KelvoNdisDriver/engine/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace kndis {
namespace {

struct SGost {
  OSSL_LIB_CTX* libctx = nullptr;
  EVP_MD* md = nullptr;
};

// One library context with the GOST provider, loaded once and kept for the
// process; the fetched method is shared read-only by every call.
const SGost& Gost() {
  static SGost gost = [] {
    SGost g;
    g.libctx = OSSL_LIB_CTX_new();
    if (g.libctx && OSSL_PROVIDER_load(g.libctx, "gostprov") && OSSL_PROVIDER_load(g.libctx, "default"))
      g.md = EVP_MD_fetch(g.libctx, "md_gost94", nullptr);
    return g;
  }();
  return gost;
}

bool HashEvp(const EVP_MD* md, std::span<const std::span<const std::uint8_t>> parts, std::uint8_t out[32],
             std::string* error, const char* initName) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  if (!md) return fail(initName);
  // Each thread keeps a context started once per method and starts every digest
  // as a copy of it: the GOST method builds its substitution tables when a
  // context starts, a good part of a short packet's digest.
  struct SStarted {
    const EVP_MD* md = nullptr;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{nullptr, EVP_MD_CTX_free};
  };
  thread_local SStarted started[2];
  SStarted* start = nullptr;
  for (SStarted& s : started) {
    if (s.md == md || (!s.md && !start)) start = &s;
    if (s.md == md) break;
  }
  if (start && start->md != md) {
    start->ctx.reset(EVP_MD_CTX_new());
    start->md = start->ctx && EVP_DigestInit_ex(start->ctx.get(), md, nullptr) == 1 ? md : nullptr;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) return fail(initName);
  const bool copied = start && start->md == md && EVP_MD_CTX_copy_ex(ctx.get(), start->ctx.get()) == 1;
  if (!copied && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return fail("start_hash() failed");
  for (auto part : parts)
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return fail("hash_block() failed");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return fail("hash_block() failed");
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

bool GostAvailable() { return Gost().md != nullptr; }

void Wipe(void* data, std::size_t length) { OPENSSL_cleanse(data, length); }

bool ComputeIcv(std::uint32_t algo, std::span<const std::span<const std::uint8_t>> parts, std::uint8_t out[32],
                std::string* error) {
  std::memset(out, 0, 32);
  switch (algo) {
    case kAlgoGost:
      return HashEvp(Gost().md, parts, out, error, "init_gost_hash_ctx() failed");
    case kAlgoMd5:
      return HashEvp(EVP_md5(), parts, out, error, "MD5 not available");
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
