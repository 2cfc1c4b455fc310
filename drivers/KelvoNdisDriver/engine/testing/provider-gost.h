// The GOST R 34.11-94 digest of OpenSSL's "gostprov" provider, the reference our
// own hash is compared with in the tests and the benchmark.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <span>

namespace kndis::testing {

// The provider's method, fetched once in a library context of its own; null
// where the provider does not load.
inline const EVP_MD* ProviderGost() {
  static const EVP_MD* md = [] {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (!context || !OSSL_PROVIDER_load(context, "gostprov") || !OSSL_PROVIDER_load(context, "default"))
      return static_cast<EVP_MD*>(nullptr);
    return EVP_MD_fetch(context, "md_gost94", nullptr);
  }();
  return md;
}

// The provider's digest of the input, in one call.
inline bool ProviderGostDigest(std::span<const std::uint8_t> input, std::uint8_t out[32]) {
  unsigned int length = 0;
  return ProviderGost() && EVP_Digest(input.data(), input.size(), out, &length, ProviderGost(), nullptr) == 1 &&
         length == 32;
}

}  // namespace kndis::testing
