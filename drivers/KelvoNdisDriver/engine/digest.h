// The digests of the integrity check value: GOST R 34.11-94 with the CryptoPro
// parameter set (our own, gost-hash.h), MD5 (OpenSSL) and CRC-32 (zlib).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kndis {

enum EAlgo : std::uint32_t { kAlgoNone = 0, kAlgoGost = 1, kAlgoMd5 = 2, kAlgoCrc32 = 3 };

// Bytes of the ICV field an algorithm fills: 32, 16, 4, or 0 for any other.
std::size_t IcvLength(std::uint32_t algo);

// Hashes the input parts one after the other into `out` (32 bytes, zeroed first;
// the digest takes its first IcvLength bytes, CRC-32 in the machine's byte order).
// Returns false with `error` set to the step that failed. No lock is needed:
// GOST keeps its state on the stack and overwrites it, MD5 runs in a context
// each thread keeps, which holds nothing of the input once a digest is made.
bool ComputeIcv(std::uint32_t algo, std::span<const std::span<const std::uint8_t>> parts, std::uint8_t out[32],
                std::string* error = nullptr);

// Overwrites memory so that the compiler keeps the writes.
void Wipe(void* data, std::size_t length);

}  // namespace kndis
