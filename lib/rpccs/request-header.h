// The frame of the link between the authentication service and its server: a
// 20-byte header of five big-endian 32-bit words (version, METHOD, USER_ID,
// COOKIE, DATA_SIZE) followed by exactly DATA_SIZE payload bytes.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr std::uint32_t kProtocolVersion = 4;
inline constexpr std::size_t kRequestHeaderSize = 20;
// The largest payload a frame may announce; a larger DATA_SIZE is refused as
// invalid data instead of growing a buffer until it arrives.
inline constexpr std::uint32_t kMaxFrameDataSize = 16u * 1024u * 1024u;

struct RequestHeader {
  std::uint32_t version = kProtocolVersion;
  std::uint32_t method = 0;
  std::uint32_t userId = 0;
  std::uint32_t cookie = 0;
  std::uint32_t dataSize = 0;
};

// Header words in network order, then the payload.
std::vector<std::uint8_t> BuildFrame(std::uint32_t method, std::uint32_t userId, std::uint32_t cookie,
                                     const std::vector<std::uint8_t>& payload);
// Takes the header from the front of the bytes (consumed); fewer than 20 bytes
// throw CObError 38 (ERROR_HANDLE_EOF).
RequestHeader ReadRequestHeader(std::vector<std::uint8_t>& bytes);
// DATA_SIZE of a header held in the first 20 bytes at `data`.
std::uint32_t PeekDataSize(const std::uint8_t* header);
