/*
 * Writes and parses the frame header one word at a time. The order of the statements is the layout
 * on the wire, so a change of field order has to be made in the writer, the reader and the fixed
 * offsets of PeekDataSize together.
 */
#include "rpccs/request-header.h"

#include "commonlib/stream-ops-bin.h"

std::vector<std::uint8_t> BuildFrame(std::uint32_t method, std::uint32_t userId, std::uint32_t cookie,
                                     const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> frame;
  frame.reserve(kRequestHeaderSize + payload.size());
  for (const std::uint32_t word : {kProtocolVersion, method, userId, cookie, static_cast<std::uint32_t>(payload.size())}) {
    ob_asio::WriteNetInt32(frame, word);
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

RequestHeader ReadRequestHeader(std::vector<std::uint8_t>& bytes) {
  RequestHeader header;
  // Each read takes four bytes off the front, so after the fifth the vector holds only what
  // followed the header.
  header.version = ob_asio::ReadNetInt32(bytes);
  header.method = ob_asio::ReadNetInt32(bytes);
  header.userId = ob_asio::ReadNetInt32(bytes);
  header.cookie = ob_asio::ReadNetInt32(bytes);
  header.dataSize = ob_asio::ReadNetInt32(bytes);
  return header;
}

std::uint32_t PeekDataSize(const std::uint8_t* header) {
  // DATA_SIZE is the fifth word, at offsets 16 to 19: bytes 0, 0, 1, 2 give 258. Each byte is
  // widened to unsigned before the shift, so a top byte of 0x80 or more does not overflow a signed
  // int.
  return (std::uint32_t{header[16]} << 24) | (std::uint32_t{header[17]} << 16) | (std::uint32_t{header[18]} << 8) |
         std::uint32_t{header[19]};
}
