/*
 * Finds the version resource of a module file on disk and answers queries on a copy of it in
 * memory. Both file calls go through ReadVersion, which checks the block's header and copies the
 * block out. VerQueryValueW does not touch the file: it walks the caller's copy with
 * CVersionReader and returns pointers into it, so that buffer must outlive the results. A caller
 * asks for the size, fetches the block, then queries it. Static initialization enters the three
 * calls as exports of version.dll.
 */
#include "platform/resource/version.h"

#include <cstring>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/module/module.h"
#include "platform/module/module_internal.h"
#include "platform/resource/blob.h"
#include "platform/resource/resource.h"

namespace format = platform::resource::format;

namespace {

// VerQueryValueW hands out a pointer into the block as this struct, so its size must match the
// stored words: 13 DWORDs, 52 bytes.
static_assert(sizeof(VS_FIXEDFILEINFO) == format::kFixedInfoWords * 4);

// The version resource of a module file, copied out; false with the last error set.
bool ReadVersion(LPCWSTR fileName, std::vector<std::uint8_t>& out) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string path = platform::module::NarrowFromWide(fileName);
  std::error_code ec;
  // An existing file is used as named; only otherwise is the name mapped as a module name.
  if (!std::filesystem::is_regular_file(path, ec)) path = platform::module::MapFileName(path);
  std::vector<std::uint8_t> storage;
  auto blob = platform::resource::FileBlob(path, storage);
  if (!blob) return false;
  const format::Entry* e = platform::resource::FindEntry(*blob, RT_VERSION, MAKEINTRESOURCEW(1), 0, false);
  if (e == nullptr) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  format::VersionHeader h{};
  // The last 4 bytes are the table count, which must be there even when it is zero.
  if (e->size < sizeof h + sizeof(VS_FIXEDFILEINFO) + 4) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  std::memcpy(&h, blob->Data(*e), sizeof h);
  // CVersionReader takes its limit from the recorded length; a length above the entry's size would
  // let it walk past the copy.
  if (h.magic != format::kVersionMagic || h.length != e->size) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  out.assign(blob->Data(*e), blob->Data(*e) + e->size);
  return true;
}

// Walks the texts of a version block checked against its recorded length.
class CVersionReader {
 public:
  explicit CVersionReader(const std::uint8_t* block) : m_p(block) {
    std::memcpy(&m_end, block + 4, 4);
    m_pos = sizeof(format::VersionHeader) + sizeof(VS_FIXEDFILEINFO);
  }
  bool U32(std::uint32_t& v) {
    // Testing m_end first keeps m_end - 4 from wrapping.
    if (m_end < 4 || m_pos > m_end - 4) return false;
    std::memcpy(&v, m_p + m_pos, 4);
    m_pos += 4;
    return true;
  }
  // A counted, zero-terminated text in place.
  const wchar_t* Text(std::uint32_t& units) {
    // Dividing the bytes left avoids an overflow in units * 4: with 8 bytes left, 2 units pass and
    // 3 fail. Zero units would leave no terminator to test.
    if (!U32(units) || units == 0 || units > (m_end - m_pos) / 4) return nullptr;
    const auto* text = reinterpret_cast<const wchar_t*>(m_p + m_pos);
    m_pos += units * 4;
    return text[units - 1] == L'\0' ? text : nullptr;
  }

 private:
  const std::uint8_t* m_p;
  std::uint32_t m_end = 0;
  std::uint32_t m_pos = 0;
};

// Here a is zero-terminated and b is counted; the final test refuses an a that is longer than b.
bool EqualNoCase(const wchar_t* a, std::wstring_view b) {
  for (std::size_t i = 0; i < b.size(); ++i, ++a) {
    if (*a == L'\0' || std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return *a == L'\0';
}

[[maybe_unused]] const bool registered = [] {
  platform::RegisterSystemExport("version.dll", "GetFileVersionInfoSizeW",
                                 reinterpret_cast<FARPROC>(&GetFileVersionInfoSizeW));
  platform::RegisterSystemExport("version.dll", "GetFileVersionInfoW", reinterpret_cast<FARPROC>(&GetFileVersionInfoW));
  platform::RegisterSystemExport("version.dll", "VerQueryValueW", reinterpret_cast<FARPROC>(&VerQueryValueW));
  return true;
}();

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  std::vector<std::uint8_t> block;
  if (!ReadVersion(fileName, block)) return 0;
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, LPVOID data) {
  std::vector<std::uint8_t> block;
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ReadVersion(fileName, block)) return FALSE;
  if (size < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (block == nullptr || subBlock == nullptr || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* p = static_cast<const std::uint8_t*>(block);
  // No block size is passed in, so the block must be whole, as GetFileVersionInfoW fills it.
  format::VersionHeader h;
  std::memcpy(&h, p, sizeof h);
  if (h.magic != format::kVersionMagic) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::wstring_view path(subBlock);
  if (path == L"\\") {
    *buffer = const_cast<std::uint8_t*>(p + sizeof h);
    if (length) *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  static constexpr std::wstring_view prefix = L"\\StringFileInfo\\";
  // The prefix is copied because EqualNoCase needs a terminator on its first argument.
  if (path.size() > prefix.size() && EqualNoCase(std::wstring(path.substr(0, prefix.size())).c_str(), prefix)) {
    const std::wstring_view rest = path.substr(prefix.size());
    const auto slash = rest.find(L'\\');
    if (slash != std::wstring_view::npos) {
      const std::wstring_view key = rest.substr(0, slash);
      const std::wstring_view name = rest.substr(slash + 1);
      CVersionReader r(p);
      std::uint32_t tables = 0;
      // A failed read leaves tables at 0, which skips the loop.
      r.U32(tables);
      for (std::uint32_t t = 0; t < tables; ++t) {
        std::uint32_t units = 0, pairs = 0;
        const wchar_t* tableKey = r.Text(units);
        if (tableKey == nullptr || !r.U32(pairs)) break;
        for (std::uint32_t i = 0; i < pairs; ++i) {
          std::uint32_t nameUnits = 0, valueUnits = 0;
          const wchar_t* valueName = r.Text(nameUnits);
          const wchar_t* value = valueName ? r.Text(valueUnits) : nullptr;
          if (value == nullptr) break;
          // Pairs of other tables are read as well, since the reader reaches later entries only by
          // passing the earlier ones.
          if (EqualNoCase(tableKey, key) && EqualNoCase(valueName, name)) {
            *buffer = const_cast<wchar_t*>(value);
            if (length) *length = valueUnits;
            return TRUE;
          }
        }
      }
    }
  }
  *buffer = nullptr;
  if (length) *length = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}
