// The binary form of a module's resources, written by the resource compiler
// (tools/ob-rc) and read by the layer's resource calls. One blob per module,
// carried in an ELF note (owner "Kelvo", type kNoteType) in an allocated note
// section, so it is mapped with the module and also found in the file on disk.
//
// All integers are 32-bit little-endian and every part starts on a 4-byte
// boundary. Texts are code points in 32-bit units (the layer's wchar_t), so a
// string resource can be handed out in place, as Windows hands out its own.
//
//   Header   magic "KRES", version, entry count, 0
//   Entry[]  type id or name, name id or name, language, data offset and size
//   data     referenced by the entries; names as zero-terminated 32-bit texts
//
// A string table block (type 6, name = id / 16 + 1) holds 16 strings, each a
// length followed by that many units. A version resource (type 16, name 1) is
// described under VersionHeader. A message table (type 11, name 1) holds a count
// and that many messages, each an id, a unit count and the units.
#pragma once

#include <cstdint>

namespace platform::resource::format {

inline constexpr char kNoteOwner[] = "Kelvo";
inline constexpr std::uint32_t kNoteType = 0x4B524553;  // "KRES"
inline constexpr std::uint32_t kMagic = 0x5345524B;     // "KRES" as bytes in the file
inline constexpr std::uint32_t kVersion = 1;

inline constexpr std::uint32_t kTypeDialog = 5;
inline constexpr std::uint32_t kTypeString = 6;
inline constexpr std::uint32_t kTypeVersion = 16;
inline constexpr std::uint32_t kTypeMessageTable = 11;
inline constexpr std::uint32_t kStringsPerBlock = 16;

struct Header {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t count;
  std::uint32_t reserved;
};

// typeName/nameName: offset of a zero-terminated upper-case text naming the type
// or resource, or 0 when the id field holds an integer id.
struct Entry {
  std::uint32_t typeId;
  std::uint32_t typeName;
  std::uint32_t nameId;
  std::uint32_t nameName;
  std::uint32_t language;
  std::uint32_t offset;
  std::uint32_t size;
};

// Version resource: VersionHeader, the fixed information (13 words, the layout
// of VS_FIXEDFILEINFO), then `tables` string tables. A table is a text (its key,
// such as "080904b0"), a pair count, and that many pairs of texts (name, value).
// A text is a unit count including the terminating zero, then the units.
// `length` is the size of the whole resource in bytes.
struct VersionHeader {
  std::uint32_t magic;  // kVersionMagic
  std::uint32_t length;
};
inline constexpr std::uint32_t kVersionMagic = 0x5245564B;  // "KVER"
inline constexpr std::uint32_t kFixedInfoWords = 13;

}  // namespace platform::resource::format
