// Reading a module's resource blob (format.h): found in a loaded module's note
// segments, or in the note segments of a module file on disk. Every offset is
// checked against the blob's size, since a file on disk may hold anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/resource/format.h"

namespace platform::resource {

class CBlobView {
 public:
  CBlobView() = default;
  CBlobView(const std::uint8_t* data, std::size_t size);

  bool Valid() const { return m_valid; }
  std::uint32_t Count() const;
  // Entry i, or null when it is out of range or points outside the blob.
  const format::Entry* EntryAt(std::uint32_t i) const;
  const std::uint8_t* Data(const format::Entry& e) const { return m_data + e.offset; }
  // Whether the entry's type (or name) matches an id or a name as Windows
  // passes them: a value below 0x10000 is an id, "#123" is id 123, other names
  // compare without regard to case.
  bool TypeMatches(const format::Entry& e, LPCWSTR type) const;
  bool NameMatches(const format::Entry& e, LPCWSTR name) const;

 private:
  bool Matches(std::uint32_t id, std::uint32_t nameOffset, LPCWSTR wanted) const;

  const std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
  bool m_valid = false;
};

// Modules loaded as data files: the file's blob read into memory; the handle is
// the record's address with the low bit set.
HMODULE LoadDataFile(const std::string& path);
bool IsDataFile(HMODULE handle);
BOOL FreeDataFile(HMODULE handle);

// The blob of a loaded module (null handle: the executable; a data file's too). nullopt with the
// last error set when the handle is no module or the module has no resources.
std::optional<CBlobView> ModuleBlob(HMODULE module);

// The blob read from a module file, into storage. nullopt with the last error
// set (file missing, not a module file, no resources).
std::optional<CBlobView> FileBlob(const std::string& path, std::vector<std::uint8_t>& storage);

// The languages a look-up of language 0 tries, in order: the process's UI
// language, the neutral language, Russian. An entry in any other language is
// never taken in their stead.
std::array<WORD, 3> LookupOrder();

// The entry for type and name in the first of `languages` it exists in (at
// most four are looked at; 0 is the neutral language itself). Sets
// ERROR_RESOURCE_TYPE_NOT_FOUND / NAME_NOT_FOUND, or LANG_NOT_FOUND when the
// resource exists only in other languages.
const format::Entry* FindEntryIn(const CBlobView& blob, LPCWSTR type, LPCWSTR name, std::span<const WORD> languages);

// The entry in `language`; language 0 takes LookupOrder(), as does a language
// the resource lacks when exactLanguage is false.
const format::Entry* FindEntry(const CBlobView& blob, LPCWSTR type, LPCWSTR name, WORD language, bool exactLanguage);

}  // namespace platform::resource
