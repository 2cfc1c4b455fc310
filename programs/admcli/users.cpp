/*
 * Keeps the role tables and the starting principal record, and turns a UTF-16LE file into a list
 * of names. ReadUserList loads the whole file, looks for signs of 8-bit text, then walks the lines
 * and hands each one after the header to FirstField. Its checks fail through Refuse, which throws,
 * so a caller gets the full list or nothing. The tables are function-local statics built on first
 * call, and SetRoleOptions is cut from AddRoleSwitches, so it depends on that table's order.
 */
#include "admcli/users.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "admcli/console.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "platform/base/utf16.h"

namespace admcli {

// 0x7D60 is 0x4000, 0x2000, 0x1000, 0x800, 0x400, 0x100, 0x40 and 0x20 together: by RoleBits the
// storage, host, network and VM roles plus cluster editing, scheduled tasks and file download. The
// bits for rarod-admin, acc-op and ro-admin start clear.
rarod::user_info_t DefaultUserInfo() {
  rarod::user_info_t info;
  info.roles = 0x7D60;
  info.account_flags = 0x80;
  info.password_never_expires = 0;
  return info;
}

// Bits and option names are spelled out again in AddRoleSwitches, so a change to a shared entry
// must be made in both tables. 0x4 and 0x2 appear only here.
const std::vector<SRoleBit>& RoleBits() {
  static const std::vector<SRoleBit> bits = {
      {0x4, "ad-user", L"Is integrated AD user: "},
      {0x1, "rarod-admin", L"Is security administrator: "},
      {0x80, "acc-op", L"Is account operator: "},
      {0x2, nullptr, L"Is root security administrator: "},
      {0x20, "allow-download-vm-files", L"Allowed to download vm files: "},
      {0x40, "allow-create-scheduled-tasks", L"Allowed to create scheduled tasks: "},
      {0x400, "vm-admin", L"Vm administrator: "},
      {0x800, "vm-user", L"Vm user : "},
      {0x1000, "network-admin", L"Network administrator: "},
      {0x2000, "host-admin", L"Host administrator: "},
      {0x4000, "storage-admin", L"Storage administrator: "},
      {0x100, "allow-edit-cluster", L"Allowed to edit cluster settings: "},
      {0x200, "ro-admin", L"Readonly admin: "},
      {0x8, "comp", nullptr},
  };
  return bits;
}

const std::vector<SRoleBit>& AddRoleSwitches() {
  static const std::vector<SRoleBit> bits = {
      {0x8, "comp", nullptr},
      {0x1, "rarod-admin", nullptr},
      {0x80, "acc-op", nullptr},
      {0x20, "allow-download-vm-files", nullptr},
      {0x40, "allow-create-scheduled-tasks", nullptr},
      {0x400, "vm-admin", nullptr},
      {0x800, "vm-user", nullptr},
      {0x1000, "network-admin", nullptr},
      {0x2000, "host-admin", nullptr},
      {0x4000, "storage-admin", nullptr},
      {0x100, "allow-edit-cluster", nullptr},
      {0x200, "ro-admin", nullptr},
  };
  return bits;
}

const std::vector<SRoleBit>& SetRoleOptions() {
  // Drops the first entry, "comp", by position: another entry placed ahead of it would be dropped
  // in its stead.
  static const std::vector<SRoleBit> bits(AddRoleSwitches().begin() + 1, AddRoleSwitches().end());
  return bits;
}

namespace {

constexpr std::size_t kMaxLine = 511;

[[noreturn]] void Refuse(const std::string& message) {
  ob::ThrowError(E_FAIL, message, OB_WHERE);
}

std::string Quoted(const std::wstring& path) { return "\"" + Utf8(path) + "\""; }

// The first field of a line, its spaces removed.
std::wstring FirstField(const std::wstring& line) {
  // An empty line, or one of separators alone, gives npos here, which also differs from 0 and so
  // yields an empty name.
  const std::size_t start = line.find_first_not_of(L"\t,");
  // A line that starts with a separator has an empty first field.
  if (start != 0) return {};
  const std::wstring field = line.substr(0, line.find_first_of(L"\t,"));
  std::wstring name;
  for (const wchar_t c : field) {
    if (c != L' ') name += c;
  }
  return name;
}

}  // namespace

std::vector<std::wstring> ReadUserList(const std::wstring& path) {
  std::ifstream file(Utf8(path), std::ios::binary);
  if (!file) Refuse("Cannot open " + Quoted(path));
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) Refuse("Cannot read " + Quoted(path));
  const std::size_t unitCount = bytes.size() / 2;
  std::u16string units(unitCount, u'\0');
  bool lineFeedUnit = false;
  for (std::size_t i = 0; i < unitCount; ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    // In "header\r\n" read as pairs, the last two bytes form the unit 0x0A0D, so no unit equals a
    // line feed although the byte is there.
    lineFeedUnit = lineFeedUnit || units[i] == u'\n';
  }
  // An 8-bit file read as UTF-16 has its line-feed bytes inside other units.
  if (!lineFeedUnit && bytes.find('\n') != std::string::npos) {
    Refuse("Line 1 of " + Quoted(path) +
           " ends with a line break that is not UTF-16LE: the user list must be UTF-16LE");
  }
  std::vector<std::wstring> names;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < unitCount) {
    std::size_t end = units.find(u'\n', start);
    if (end == std::u16string::npos) end = unitCount;
    ++lineNumber;
    std::u16string lineUnits = units.substr(start, end - start);
    // For a last line without a break, end is unitCount, so start moves past it and the loop
    // stops.
    start = end + 1;
    std::u16string content;
    for (const char16_t unit : lineUnits) {
      if (unit != u'\r') content += unit;
    }
    const std::string where = "Line " + std::to_string(lineNumber) + " of " + Quoted(path);
    // Carriage returns are already gone, and the count is in UTF-16 units, so a character above
    // U+FFFF takes two. The header is measured too, but its text is not checked further.
    if (content.size() > kMaxLine) Refuse(where + " is longer than 511 characters");
    if (lineNumber == 1) continue;  // the header, whatever it holds
    const std::wstring line = platform::utf16::Decode(content);
    for (const wchar_t c : line) {
      // A surrogate still present after decoding had no partner; a zero character is refused as
      // well.
      if (platform::utf16::IsSurrogate(static_cast<std::uint32_t>(c)) || c == L'\0') {
        Refuse(where + " is no UTF-16 text");
      }
    }
    const std::wstring name = FirstField(line);
    if (!name.empty()) names.push_back(name);
  }
  if (bytes.size() % 2 != 0) {
    // The half character starts the line after the last line break.
    const auto breaks = static_cast<std::size_t>(std::count(units.begin(), units.end(), u'\n'));
    Refuse("Line " + std::to_string(breaks + 1) + " of " + Quoted(path) +
           " ends with half a character: the user list must be UTF-16LE");
  }
  return names;
}

}  // namespace admcli
