/*
 * Finds a module's resource blob and looks entries up in it. ModuleBlob starts from a handle: one
 * with the low bit set leads to a data file record whose blob FileBlob read from disk, any other
 * to the note segments of a loaded module. Both paths use FindNote to pick the note and CBlobView
 * to check the header, and the views they return point into memory they do not own. FindEntry
 * turns a language into a ranked list and FindEntryIn scans the entries against it. The table of
 * live data files is shared by all threads under its lock.
 */
#include "platform/resource/blob.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/base/errors.h"
#include "platform/base/never-destroyed.h"
#include "platform/module/module_internal.h"
#include "platform/resource/ui-language.h"

namespace platform::resource {
namespace {

std::uint32_t ReadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Rounds up to a multiple of 4, as note names and descriptors are padded. The owner "Kelvo" with
// its zero takes 6 bytes and is padded to 8, so its descriptor starts 20 bytes into the note,
// after the 12-byte note header.
std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Walks the notes of one note segment for ours.
std::optional<std::pair<const std::uint8_t*, std::size_t>> FindNote(const std::uint8_t* p, std::size_t size) {
  std::size_t pos = 0;
  while (pos + 12 <= size) {
    const std::uint32_t nameSize = ReadU32(p + pos);
    const std::uint32_t descSize = ReadU32(p + pos + 4);
    const std::uint32_t type = ReadU32(p + pos + 8);
    const std::size_t nameAt = pos + 12;
    const std::size_t descAt = nameAt + Align4(nameSize);
    // The name's end is tested first, so the subtraction cannot wrap below zero. A note that runs
    // past the segment ends the walk, since the position of the next one would be unknown.
    if (descAt > size || descSize > size - descAt) return std::nullopt;
    if (type == format::kNoteType && nameSize == sizeof(format::kNoteOwner) &&
        std::memcmp(p + nameAt, format::kNoteOwner, nameSize) == 0) {
      return std::make_pair(p + descAt, static_cast<std::size_t>(descSize));
    }
    pos = descAt + Align4(descSize);
  }
  return std::nullopt;
}

}  // namespace

// The view stays invalid, with a count of 0, unless the whole header and entry table fit in the
// data. Dividing the space left avoids an overflowing product: 100 bytes less the 16-byte header
// leave room for 3 entries of 28 bytes. The entries' own offsets are checked later, in EntryAt.
CBlobView::CBlobView(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {
  if (size < sizeof(format::Header)) return;
  format::Header h;
  std::memcpy(&h, data, sizeof h);
  if (h.magic != format::kMagic || h.version != format::kVersion) return;
  if (h.count > (size - sizeof h) / sizeof(format::Entry)) return;
  m_valid = true;
}

std::uint32_t CBlobView::Count() const {
  return m_valid ? ReadU32(m_data + offsetof(format::Header, count)) : 0;
}

const format::Entry* CBlobView::EntryAt(std::uint32_t i) const {
  if (i >= Count()) return nullptr;
  const auto* e = reinterpret_cast<const format::Entry*>(m_data + sizeof(format::Header) + i * sizeof(format::Entry));
  // The offset is compared before it is subtracted, so the size test cannot wrap. The multiple of
  // 4 lets callers read the data in place as 32-bit units.
  if (e->offset > m_size || e->size > m_size - e->offset || e->offset % 4 != 0) return nullptr;
  return e;
}

// A wanted value below 0x10000 is a number and must not be dereferenced. An integer id matches
// only when the entry has no name offset, so "#12" and the value 12 find the same entry, while a
// named one fails both.
bool CBlobView::Matches(std::uint32_t id, std::uint32_t nameOffset, LPCWSTR wanted) const {
  const auto value = reinterpret_cast<std::uintptr_t>(wanted);
  if (value < 0x10000) return nameOffset == 0 && id == value;
  if (wanted[0] == L'#') {
    std::uint32_t n = 0;
    const wchar_t* p = wanted + 1;
    if (*p == 0) return false;
    for (; *p; ++p) {
      // Testing n before it grows keeps a long row of digits from overflowing: n is at most 65535
      // here, so the next value stays below 655360.
      if (*p < L'0' || *p > L'9' || n > 0xFFFF) return false;
      n = n * 10 + static_cast<std::uint32_t>(*p - L'0');
    }
    return nameOffset == 0 && id == n;
  }
  if (nameOffset == 0 || nameOffset % 4 != 0 || nameOffset >= m_size) return false;
  const std::uint8_t* p = m_data + nameOffset;
  const std::uint8_t* end = m_data + m_size;
  for (const wchar_t* w = wanted;; ++w, p += 4) {
    // The stored text may lack its terminating zero, so each unit is checked against the blob's
    // end before it is read. Texts of different length differ at the shorter one's zero, so
    // reaching c == 0 means that both ended together.
    if (p + 4 > end) return false;
    const auto c = static_cast<wchar_t>(ReadU32(p));
    if (std::towupper(static_cast<wint_t>(*w)) != std::towupper(static_cast<wint_t>(c))) return false;
    if (c == 0) return true;
  }
}

bool CBlobView::TypeMatches(const format::Entry& e, LPCWSTR type) const { return Matches(e.typeId, e.typeName, type); }

bool CBlobView::NameMatches(const format::Entry& e, LPCWSTR name) const { return Matches(e.nameId, e.nameName, name); }

namespace {

// The blob points into storage, so the two live and die together, and storage must not change once
// blob is set.
struct DataFile {
  std::vector<std::uint8_t> storage;
  std::optional<CBlobView> blob;
};

// The modules loaded as data files and not freed yet, as the loader keeps its
// list of modules: a handle is a tagged address, so this table is what holds
// each one (and what a freed or made-up handle is checked against).
struct CDataFiles {
  std::mutex lock;
  std::set<const DataFile*> live;
};
CDataFiles& DataFiles() {
  static platform::TNeverDestroyed<CDataFiles> files;
  return *files;
}

// The address is only compared with the table, never read, until it is found there; a stale handle
// therefore gives null instead of touching freed memory.
const DataFile* LiveDataFile(HMODULE handle) {
  const auto* file = reinterpret_cast<const DataFile*>(reinterpret_cast<std::uintptr_t>(handle) & ~std::uintptr_t{1});
  auto& files = DataFiles();
  std::lock_guard guard(files.lock);
  return files.live.count(file) ? file : nullptr;
}

}  // namespace

HMODULE LoadDataFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto* file = new DataFile;
  file->blob = FileBlob(path, file->storage);
  // Only a file that is no 64-bit ELF module, or whose program headers cannot be read, fails here.
  // A module without resources still gets a handle, with blob left empty, and ModuleBlob reports
  // the missing data later.
  if (!file->blob && GetLastError() == ERROR_BAD_EXE_FORMAT) {
    delete file;
    return nullptr;
  }
  {
    auto& files = DataFiles();
    std::lock_guard guard(files.lock);
    files.live.insert(file);
  }
  // A DataFile is aligned to more than one byte, so the low bit of its address is free to serve as
  // the tag.
  return reinterpret_cast<HMODULE>(reinterpret_cast<std::uintptr_t>(file) | 1);
}

bool IsDataFile(HMODULE handle) { return (reinterpret_cast<std::uintptr_t>(handle) & 1) != 0; }

BOOL FreeDataFile(HMODULE handle) {
  auto* file = reinterpret_cast<DataFile*>(reinterpret_cast<std::uintptr_t>(handle) & ~std::uintptr_t{1});
  {
    auto& files = DataFiles();
    std::lock_guard guard(files.lock);
    // The erase is both the check and the claim: when two threads free the same handle, one of
    // them removes the record and deletes it, and the other gets the error.
    if (!files.live.erase(file)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
  }
  delete file;
  return TRUE;
}

std::optional<CBlobView> ModuleBlob(HMODULE handle) {
  if (IsDataFile(handle)) {
    const DataFile* file = LiveDataFile(handle);
    if (!file) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return std::nullopt;
    }
    if (!file->blob) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return file->blob;
  }
  auto m = platform::module::FindByHandle(handle);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return std::nullopt;
  }
  for (int i = 0; i < m->phnum; ++i) {
    const auto& ph = m->phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    // In a loaded module the segment lies at its virtual address plus the load bias, whereas
    // FileBlob has to use the file offset.
    auto note = FindNote(reinterpret_cast<const std::uint8_t*>(m->bias + ph.p_vaddr), ph.p_memsz);
    if (note) {
      CBlobView blob(note->first, note->second);
      if (blob.Valid()) return blob;
    }
  }
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return std::nullopt;
}

std::optional<CBlobView> FileBlob(const std::string& path, std::vector<std::uint8_t>& storage) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  Elf64_Ehdr eh{};
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return std::nullopt;
  }
  std::vector<Elf64_Phdr> phdrs(eh.e_phnum);
  in.seekg(static_cast<std::streamoff>(eh.e_phoff));
  if (!in.read(reinterpret_cast<char*>(phdrs.data()), static_cast<std::streamsize>(phdrs.size() * sizeof(Elf64_Phdr)))) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return std::nullopt;
  }
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<std::uint64_t>(in.tellg());
  for (const auto& ph : phdrs) {
    // A segment reaching past the file's end is skipped before its size is used to allocate the
    // buffer.
    if (ph.p_type != PT_NOTE || ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset) continue;
    std::vector<std::uint8_t> segment(ph.p_filesz);
    in.seekg(static_cast<std::streamoff>(ph.p_offset));
    if (!in.read(reinterpret_cast<char*>(segment.data()), static_cast<std::streamsize>(segment.size()))) continue;
    auto note = FindNote(segment.data(), segment.size());
    if (!note) continue;
    // The descriptor is copied out because segment is gone after this pass, and the view must
    // point at memory the caller keeps.
    storage.assign(note->first, note->first + note->second);
    CBlobView blob(storage.data(), storage.size());
    if (blob.Valid()) return blob;
  }
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return std::nullopt;
}

std::array<WORD, 3> LookupOrder() { return {UiLanguage(), WORD{0}, kLangRussian}; }

// One pass over the entries keeps the first match for each listed language, and the lowest rank
// then wins whatever the order in the blob. With languages {A, 0}, a neutral entry stored before
// the A entry still loses to it.
const format::Entry* FindEntryIn(const CBlobView& blob, LPCWSTR type, LPCWSTR name, std::span<const WORD> languages) {
  // The candidates by rank; an entry of a language not listed is never taken.
  std::array<const format::Entry*, 4> ranked{};
  const std::size_t count = std::min(languages.size(), ranked.size());
  bool typeSeen = false;
  bool nameSeen = false;
  for (std::uint32_t i = 0; i < blob.Count(); ++i) {
    const format::Entry* e = blob.EntryAt(i);
    if (e == nullptr || !blob.TypeMatches(*e, type)) continue;
    typeSeen = true;
    if (!blob.NameMatches(*e, name)) continue;
    nameSeen = true;
    for (std::size_t r = 0; r < count; ++r)
      if (e->language == languages[r] && ranked[r] == nullptr) ranked[r] = e;
  }
  if (!nameSeen) {
    // The flags tell how far the match got: no entry of the type, the type but not the name, or,
    // further down, both but in no listed language.
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  for (std::size_t r = 0; r < count; ++r)
    if (ranked[r] != nullptr) return ranked[r];
  SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
  return nullptr;
}

const format::Entry* FindEntry(const CBlobView& blob, LPCWSTR type, LPCWSTR name, WORD language, bool exactLanguage) {
  const auto order = LookupOrder();
  if (language == 0) return FindEntryIn(blob, type, name, order);
  if (exactLanguage) return FindEntryIn(blob, type, name, std::span<const WORD>(&language, 1));
  // The asked language comes first and the usual order follows. A language that appears twice does
  // no harm, as both ranks then hold the same entry.
  const std::array<WORD, 4> wanted{language, order[0], order[1], order[2]};
  return FindEntryIn(blob, type, name, wanted);
}

}  // namespace platform::resource
