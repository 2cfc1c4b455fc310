/*
 * Compares frames with byte sequences written out by hand, so that an error made alike in writing
 * and reading cannot cancel out. DataMessage builds each frame from its parts, then PeekDataSize
 * and ReadRequestHeader must get the same parts back from those bytes.
 */
#include "rpccs/request-header.h"

#include <gtest/gtest.h>

#include <array>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "rpccs/messages.h"

TEST(RequestHeader, FramesAreBuiltAndReadBackWordForWord) {
  struct Case {
    std::uint32_t method, user, cookie;
    Bytes payload;
    Bytes frame;
  };
  // The rows cover an ordinary frame (user 17 is 0x11), a bare header without payload, and words
  // with high bits set or four different bytes, where a wrong byte order would show.
  const auto cases = std::to_array<Case>({
      {3, 17, 1, {0xAA, 0xBB}, {0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 0x11, 0, 0, 0, 1, 0, 0, 0, 2, 0xAA, 0xBB}},
      {0, 0, 0, {}, {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0xFFFFFFFF, 0x01020304, 0x80000000, {7},
       {0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0x80, 0, 0, 0, 0, 0, 0, 1, 7}},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    DataMessage message(nullptr, c.method, c.user, c.cookie, c.payload);
    EXPECT_EQ(message.Data(), c.frame) << "row " << i;
    EXPECT_EQ(message.Endpoint().Text(), "0.0.0.0:0") << "row " << i;
    EXPECT_EQ(PeekDataSize(c.frame.data()), c.payload.size()) << "row " << i;
    // Reading consumes the header, so it works on a copy, and what is left must be exactly the
    // payload.
    Bytes bytes = c.frame;
    const RequestHeader h = ReadRequestHeader(bytes);
    EXPECT_EQ(h.version, 4u) << "row " << i;
    EXPECT_EQ(h.method, c.method) << "row " << i;
    EXPECT_EQ(h.userId, c.user) << "row " << i;
    EXPECT_EQ(h.cookie, c.cookie) << "row " << i;
    EXPECT_EQ(h.dataSize, c.payload.size()) << "row " << i;
    EXPECT_EQ(bytes, c.payload) << "row " << i;
  }
}

TEST(RequestHeader, ATruncatedHeaderThrowsEndOfFile) {
  // Nothing at all, a broken first word, three whole words with the fourth absent, and one byte
  // short of a full header.
  for (std::size_t size : {0u, 3u, 12u, 19u}) {
    Bytes bytes(size, 0);
    try {
      ReadRequestHeader(bytes);
      ADD_FAILURE() << "size " << size;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<int>(ERROR_HANDLE_EOF)) << "size " << size;
    }
  }
}
