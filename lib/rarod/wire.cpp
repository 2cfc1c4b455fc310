#include "rarod/wire.h"

#include <array>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "rarod/field-cipher.h"

namespace rarod {

void CPasswordWord::Put(ob_wire::CWireWriterCore& writer, const Password& password) {
  // The clear block lives on the stack and is wiped on every path; only the
  // ciphertext reaches the heap.
  struct CWiped {
    std::array<std::uint8_t, kPasswordBlockSize> bytes{};
    ~CWiped() { ob_str::ShredBytes(bytes.data(), bytes.size()); }
  } block;
  std::size_t length = 0;
  auto append = [&](std::uint8_t b) {
    if (length + 1 >= kPasswordBlockSize) {
      throw CObError(static_cast<int>(ERROR_INVALID_PARAMETER),
                     ob_str::Format("a password may hold at most %1% bytes of UTF-8", kPasswordBlockSize - 1), OB_WHERE);
    }
    block.bytes[++length] = b;
  };
  for (const wchar_t wc : password) {
    const auto c = static_cast<std::uint32_t>(wc);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) throw ob_str::CInvalidUtf16(static_cast<std::uint16_t>(c));
    if (c < 0x80) {
      append(static_cast<std::uint8_t>(c));
    } else if (c < 0x800) {
      append(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
      append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      append(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
      append(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else {
      append(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
      append(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
      append(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      append(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    }
  }
  block.bytes[0] = static_cast<std::uint8_t>(length);
  ApplyFieldCipher(block.bytes.data(), block.bytes.size());
  writer.Stream().WriteInt32(kPasswordBlockSize);
  writer.Stream().WriteBuffer(Bytes(block.bytes.begin(), block.bytes.end()));
}

void CPasswordWord::Get(ob_wire::CWireReaderCore& reader, Password& password) {
  const std::uint32_t count = reader.Stream().ReadInt32();
  if (count == 0 || count > kPasswordBlockSize) {
    throw CObError(static_cast<int>(ERROR_INVALID_DATA),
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
    throw CObError(static_cast<int>(ERROR_INVALID_DATA),
                   ob_str::Format("malformed password field: length %1% in a block of %2% bytes", length, count),
                   OB_WHERE);
  }
  if (length == 0) return;
  password.clear();
  const auto* first = block.bytes.data() + 1;
  const auto* last = first + length;
  // At most one wide character per byte: reserved once, so no copy is left behind.
  password.reserve(length);
  if (ob_str::AppendValidUtf8(std::string_view(reinterpret_cast<const char*>(first), length), password)) return;
  // Not UTF-8: taken as ANSI text like any other wide text; the temporaries are wiped.
  std::string narrow(first, last);
  std::wstring wide = FromUtf8(narrow);
  password.assign(wide.begin(), wide.end());
  ob_str::Shred(narrow);
  ob_str::Shred(wide);
}

}  // namespace rarod
