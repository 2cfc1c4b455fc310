// The store's small pieces: the caller-buffer writer, the counted pointer, the
// reader/writer lock and the text conversions of keys and values.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "commonlib/str.h"
#include "controls/path-utils.h"
#include "nodestore/buffer-writer.h"
#include "nodestore/counted-ptr.h"
#include "nodestore/node-tree.h"
#include "nodestore/store-lock.h"
#include "platform/base/utf16.h"

namespace {

using nodestore::CBufferWriter;

TEST(BufferWriter, KeepsCountingOnceFull) {
  std::uint8_t buffer[10] = {};
  const std::uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  const std::uint8_t eight[8] = {};
  CBufferWriter writer(buffer, sizeof buffer);
  EXPECT_EQ(writer.Append(six, 6), buffer);
  EXPECT_EQ(writer.Append(eight, 8), nullptr);
  EXPECT_EQ(writer.GetSize(), 14u);
  EXPECT_EQ(writer.Append(six, 2), nullptr);  // would fit after the first, but not now
  EXPECT_EQ(writer.GetSize(), 16u);
  EXPECT_EQ(buffer[6], 0);

  CBufferWriter measure(nullptr, 0);
  EXPECT_EQ(measure.AppendText(u""), nullptr);
  EXPECT_EQ(measure.AppendText(u"abc"), nullptr);
  EXPECT_EQ(measure.GetSize(), 2u + 8u);

  // A null buffer is never written, whatever capacity comes with it.
  CBufferWriter nothing(nullptr, 100);
  EXPECT_EQ(nothing.Append(six, 6), nullptr);
  EXPECT_EQ(nothing.GetSize(), 6u);
}

struct SCounted {
  explicit SCounted(int* d) : destroyed(d) {}
  ~SCounted() { ++*destroyed; }
  int* destroyed;
};

TEST(CountedPtr, HoldersAndOwnership) {
  int destroyed = 0;
  using Ptr = nodestore::CCountedPtr<SCounted>;
  Ptr empty(nullptr, true);
  EXPECT_EQ(empty.Get(), nullptr);
  EXPECT_EQ(empty.Reset(), 0);

  auto* object = new SCounted(&destroyed);
  Ptr a(object, true);
  Ptr b = a;
  EXPECT_EQ(b.Reset(), 1);
  // The same object through a second, non-owning holder: assignment changes nothing.
  Ptr other(object, false);
  a.Assign(other);
  EXPECT_EQ(a.Get(), object);
  EXPECT_EQ(other.Reset(), 0);  // its holder goes, the object stays
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(a.Reset(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(ResourceLock, ReentrantOwnerAndRefusedUpgrade) {
  nodestore::CResourceLock lock;
  ASSERT_TRUE(lock.AcquireExclusive());
  lock.AcquireShared();
  ASSERT_TRUE(lock.AcquireExclusive());
  lock.Release();
  lock.Release();

  // Still held exclusively: another thread's shared request waits.
  std::atomic<bool> got{false};
  std::thread reader([&] {
    lock.AcquireShared();
    got = true;
    // A shared holder asking for more is refused, not hung.
    EXPECT_FALSE(lock.AcquireExclusive());
    lock.AcquireShared();
    lock.Release();
    lock.Release();
  });
  std::this_thread::yield();
  EXPECT_FALSE(got.load());
  lock.Release();
  reader.join();
  EXPECT_TRUE(got.load());

  // Two readers at once: the second does not wait for the first to leave.
  lock.AcquireShared();
  std::thread second([&] {
    lock.AcquireShared();
    lock.Release();
  });
  second.join();
  lock.Release();
}

// Readers take their share without the mutex while no writer holds or waits:
// threads mixing nested shared and exclusive holds never see a writer beside
// anyone else, and every one of them gets through.
TEST(ResourceLock, WritersStayAloneAmongManyReaders) {
  nodestore::CResourceLock lock;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> faults{0};
  std::atomic<int> done{0};
  const auto work = [&](int seed) {
    for (int i = 0; i < 3000; ++i) {
      if ((i + seed) % 7 == 0) {
        ASSERT_TRUE(lock.AcquireExclusive());
        if (writers.fetch_add(1) != 0 || readers.load() != 0) ++faults;
        lock.AcquireShared();  // the owner nests
        if (writers.load() != 1 || readers.load() != 0) ++faults;
        lock.Release();
        writers.fetch_sub(1);
        lock.Release();
      } else {
        lock.AcquireShared();
        readers.fetch_add(1);
        if (writers.load() != 0) ++faults;
        if (i % 3 == 0) {
          lock.AcquireShared();  // a reader nests, even behind a waiting writer
          if (writers.load() != 0) ++faults;
          lock.Release();
        }
        readers.fetch_sub(1);
        lock.Release();
      }
    }
    ++done;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(faults.load(), 0);
  // Nothing is left held: a writer gets in at once.
  ASSERT_TRUE(lock.AcquireExclusive());
  lock.Release();
}

// ASCII text is copied byte for unit; the rest goes through the platform's
// conversion. Both must give what the platform's conversion gives, up to the
// first NUL, around every switch between the two.
TEST(KeyText, ShortcutsGiveThePlatformConversion) {
  const std::vector<std::u16string> wide = {
      u"",
      u"\\panels\\paneldata\\entry 12\\",
      std::u16string(u"ab\0cd", 5),
      std::u16string(u"ab\0\u0416", 4),                 // non-ASCII only after the NUL
      std::u16string(u"\u0416\0ab", 4),
      u"caf\u00E9 \u0416\u0436 \uFF61",
      u"a\xD83D\xDE00z",
      {u'a', static_cast<char16_t>(0xD800), u'b'},      // lone surrogates
      {static_cast<char16_t>(0xDC00)},
      std::u16string(u"\u0065\u0301 \u00E9"),            // two normal forms of one letter
      {0x7F, 0x80, 0},
  };
  for (std::size_t i = 0; i < wide.size(); ++i) {
    EXPECT_EQ(nodestore::Utf16ToUtf8(wide[i]), ob_str::ToNarrow(platform::utf16::Decode(wide[i]), CP_UTF8))
        << "row " << i;
  }
  const std::vector<std::string> narrow = {
      "",
      "\\panels\\paneldata\\",
      std::string("ab\0cd", 5),
      std::string("ab\0\xD0\x96", 4),
      std::string("\xD0\x96\0ab", 5),
      "caf\xC3\xA9 \xF0\x9F\x98\x80",
      "bad \xC0\xAF \xED\xA0\x80 \xFF end",               // overlong, a surrogate, a stray byte
      "cut \xE2\x82",                                  // a sequence cut short
      "\x7F\x80",
  };
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    EXPECT_EQ(nodestore::Utf8ToUtf16(narrow[i]), platform::utf16::Encode(ob_str::ToWide(narrow[i], CP_UTF8)))
        << "row " << i;
  }
  // Plain ASCII is written into a caller's buffer byte for unit, as its
  // conversion would be, whether it fits or not.
  for (const std::string& text : {std::string(), std::string("a"), std::string("\\panels\\entry 7\\text\x7F")}) {
    ASSERT_TRUE(nodestore::IsPlainAscii(text));
    for (const std::uint32_t capacity : {0u, 3u, 64u}) {
      std::array<std::uint8_t, 64> direct{};
      std::array<std::uint8_t, 64> converted{};
      CBufferWriter a(direct.data(), capacity);
      CBufferWriter b(converted.data(), capacity);
      EXPECT_EQ(a.AppendAscii(text) != nullptr, b.AppendText(nodestore::Utf8ToUtf16(text)) != nullptr);
      EXPECT_EQ(a.GetSize(), b.GetSize());
      EXPECT_EQ(direct, converted);
    }
  }
  for (const std::string& text : {std::string("caf\xC3\xA9"), std::string("a\0b", 3), std::string("\x80")}) {
    EXPECT_FALSE(nodestore::IsPlainAscii(text));
  }
  EXPECT_EQ(nodestore::Utf16ToUtf8(std::u16string(u"ab\0\u0416", 4)), "ab");
}

// A path already in normal form skips the normalising: only paths that it gives
// back unchanged may, and what it gives back always does.
TEST(KeyText, PathsInNormalFormAreTheirOwnNormalForm) {
  const std::vector<std::u16string> paths = {
      u"\\",         u"\\a\\",      u"\\a\\b c\\", u"\\a \\",   u"\\\u0416\u00C0\\", u"\\a\\\\b\\",
      u"\\A\\",      u"a\\",       u"\\a",       u" \\a\\",  u"\\a\\ ",       u"\\\\",
      u"\\z[@]\\",   u"\\Z\\",      u"",          u"   ",    u"\\\xD800\\",     std::u16string(u"\\a\0\\", 4),
  };
  int normalForms = 0;
  for (const std::u16string& path : paths) {
    const std::u16string normal = ob_ctl::NormalizePath(path);
    if (nodestore::IsNormalPath(path)) {
      EXPECT_EQ(normal, path) << nodestore::Utf16ToUtf8(path);
      ++normalForms;
    }
    if (!normal.empty()) {
      EXPECT_TRUE(nodestore::IsNormalPath(normal)) << nodestore::Utf16ToUtf8(path);
    }
  }
  EXPECT_EQ(normalForms, 8);
  EXPECT_EQ(nodestore::Utf8ToUtf16("caf\xC3\xA9"), u"caf\u00E9");
}

// The scans take texts in blocks: one odd unit or byte at each place of a long
// text, across the blocks' edges, answers as the platform's conversion and the
// normalising do.
TEST(KeyText, ShortcutsHoldAtEveryPlace) {
  const std::u16string base = u"\\panels\\paneldata\\entry 0001\\details\\";
  for (std::size_t at = 0; at < base.size(); ++at) {
    for (const char16_t odd : {u'\0', u'\x7F', u'\x80', u'\u0416', static_cast<char16_t>(0xD800), u'A', u'Z', u'\\'}) {
      std::u16string wide = base;
      wide[at] = odd;
      const std::string label = std::to_string(at) + "/" + std::to_string(static_cast<int>(odd));
      EXPECT_EQ(nodestore::Utf16ToUtf8(wide), ob_str::ToNarrow(platform::utf16::Decode(wide), CP_UTF8)) << label;
      if (nodestore::IsNormalPath(wide)) {
        EXPECT_EQ(ob_ctl::NormalizePath(wide), wide) << label;
      }
      if (odd == u'A' || odd == u'Z' || (odd == u'\\' && at > 0 && base[at - 1] == u'\\') ||
          (odd == u'\\' && at + 1 < base.size() && base[at + 1] == u'\\')) {
        EXPECT_FALSE(nodestore::IsNormalPath(wide)) << label;
      }
    }
    for (const char odd : {'\0', '\x7F', '\x80', '\xC3', '\xFF'}) {
      std::string narrow = nodestore::Utf16ToUtf8(base);
      narrow[at] = odd;
      const std::string label = std::to_string(at) + "/" + std::to_string(static_cast<int>(odd));
      EXPECT_EQ(nodestore::Utf8ToUtf16(narrow), platform::utf16::Encode(ob_str::ToWide(narrow, CP_UTF8))) << label;
      EXPECT_EQ(nodestore::IsPlainAscii(narrow), odd == '\x7F') << label;
    }
  }
  EXPECT_TRUE(nodestore::IsNormalPath(base));
}

}  // namespace
