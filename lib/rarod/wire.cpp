#include "rarod/wire.h"

#include <array>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/base/utf8.h"
#include "rarod/field-cipher.h"

namespace rarod {

namespace {

// The password block after its length byte, refusing more than it holds.
struct CBlockSink {
  using value_type = std::uint8_t;
  std::uint8_t* bytes;
  std::size_t length = 0;
  void push_back(std::uint8_t b) {
    if (length + 1 >= kPasswordBlockSize) {
      ob::ThrowError(ERROR_INVALID_PARAMETER,
                     ob_str::Format("a password may hold at most %1% bytes of UTF-8", kPasswordBlockSize - 1),
                     OB_WHERE);
    }
    bytes[++length] = b;
  }
};

}  // namespace

void CPasswordWord::Put(ob_wire::CWireWriterCore& writer, const Password& password) {
  // The clear block lives on the stack and is wiped on every path; only the
  // ciphertext reaches the heap.
  struct CWiped {
    std::array<std::uint8_t, kPasswordBlockSize> bytes{};
    ~CWiped() { ob_str::ShredBytes(bytes.data(), bytes.size()); }
  } block;
  // The UTF-8 goes straight into the block after its length byte; a lone
  // surrogate or a value beyond U+10FFFF is refused.
  CBlockSink sink{block.bytes.data()};
  const std::wstring_view text(password.data(), password.size());
  const std::size_t bad = platform::AppendUtf8(text, platform::LoneSurrogate::kStop, sink);
  if (bad != std::wstring_view::npos) throw ob_str::CInvalidUtf16(static_cast<std::uint16_t>(text[bad]));
  const std::size_t length = sink.length;
  block.bytes[0] = static_cast<std::uint8_t>(length);
  ApplyFieldCipher(block.bytes.data(), block.bytes.size());
  writer.Stream().WriteInt32(kPasswordBlockSize);
  writer.Stream().WriteBuffer(Bytes(block.bytes.begin(), block.bytes.end()));
}

void CPasswordWord::Get(ob_wire::CWireReaderCore& reader, Password& password) {
  const std::uint32_t count = reader.Stream().ReadInt32();
  if (count == 0 || count > kPasswordBlockSize) {
    ob::ThrowError(ERROR_INVALID_DATA,
                   ob_str::Format("malformed password field: block of %1% bytes", count), OB_WHERE);
  }
  struct CWiped {
    Bytes bytes;
    ~CWiped() { ob_str::ShredBytes(bytes.data(), bytes.size()); }
  } block{Bytes(count)};
  reader.Stream().ReadBuffer(block.bytes);
  ApplyFieldCipher(block.bytes.data(), block.bytes.size());
  const std::size_t length = block.bytes[0];
  if (length >= count) {
    ob::ThrowError(ERROR_INVALID_DATA,
                   ob_str::Format("malformed password field: length %1% in a block of %2% bytes", length, count),
                   OB_WHERE);
  }
  if (length == 0) return;
  password.clear();
  const auto* first = block.bytes.data() + 1;
  const auto* last = first + length;
  // At most one wide character per byte: reserved once, so no copy is left behind.
  password.reserve(length);
  const std::string_view bytes(reinterpret_cast<const char*>(first), length);
  if (platform::AppendDecodedUtf8(bytes, platform::InvalidUtf8::kStop, password) == std::string_view::npos) return;
  password.clear();
  // Not UTF-8: taken as ANSI text like any other wide text; the temporaries are wiped.
  std::string narrow(first, last);
  std::wstring wide = FromUtf8(narrow);
  password.assign(wide.begin(), wide.end());
  ob_str::Shred(narrow);
  ob_str::Shred(wide);
}

}  // namespace rarod
