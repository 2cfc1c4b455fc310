// The wire words of the management protocol: the system's one record walk
// (rpccs/wire.h: CWireWriter, CWireReader, `Fields(TIo&)`) with the default
// limits, plus the protocol's own password word.
//
// Password (ob_str::shredded_wstring): pwd, a 255-byte enciphered block - a length
// byte and at most 254 bytes of UTF-8. Errors besides the walk's: CObError
// ERROR_INVALID_DATA for a malformed password block, ERROR_INVALID_PARAMETER for a
// password too long to send; ob_str::CInvalidUtf16 for a lone surrogate in one.
#pragma once

#include <cstdint>
#include <utility>

#include "commonlib/shredder.h"
#include "rpccs/wire.h"

namespace rarod {

using Bytes = ob_wire::Bytes;
using ob_wire::CBytesStream;
using ob_wire::CheckFullyRead;
using ob_wire::CWireProbe;
using ob_wire::IWireStream;
using ob_wire::kMaxWireCount;
using ob_wire::kMaxWireLength;
using ob_wire::WireEnum;
using ob_wire::WireRecord;

// A password field's text. Its whole buffer is wiped when it goes away, also a short
// text that lives inside the object and never reaches the wiping allocator.
class Password : public ob_str::shredded_wstring {
 public:
  using ob_str::shredded_wstring::shredded_wstring;
  Password() = default;
  Password(const ob_str::shredded_wstring& text) : ob_str::shredded_wstring(text) {}
  Password(const Password&) = default;
  Password(Password&&) noexcept = default;
  Password& operator=(const Password&) = default;
  Password& operator=(Password&&) noexcept = default;
  ~Password() { ob_str::Shred(*this); }
};

// A pwd field travels as this many enciphered bytes: a length byte and at most 254
// bytes of UTF-8.
inline constexpr std::uint32_t kPasswordBlockSize = 255;

// The protocol's own word: pwd for Password fields. An empty wstr or pwd leaves its
// destination as it was (records are read into default-constructed records, so a
// default such as "*" survives an empty field).
struct CPasswordWord {
  static constexpr bool kEmptyWideKeeps = true;
  static void Put(ob_wire::CWireWriterCore& writer, const Password& password);
  static void Get(ob_wire::CWireReaderCore& reader, Password& password);
};

using CWireWriter = ob_wire::CBasicWireWriter<CPasswordWord>;
using CWireReader = ob_wire::CBasicWireReader<CPasswordWord>;

// One value or record encoded on its own, and decoded from bytes that must hold
// exactly one: the helpers tests, the stand-in and the fuzz entry use.
template <typename T>
Bytes Encode(const T& value) {
  return ob_wire::Encode<CPasswordWord>(value);
}
template <typename T>
T Decode(Bytes bytes) {
  return ob_wire::Decode<T, CPasswordWord>(std::move(bytes));
}

}  // namespace rarod
