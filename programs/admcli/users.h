// What the user commands share: the role bits with their options and labels, the
// account flags, and the reader of the user list file of "import".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rarod/records.h"

namespace admcli {

// A principal record before it is filled: roles 0x7D60, account flags 0x80.
rarod::user_info_t DefaultUserInfo();

struct SRoleBit {
  std::uint32_t bit;
  const char* option;  // the long option of "add" and "set-props"; null for none
  const wchar_t* label;  // the label of "get-props"; null when it is not shown
};
// In the order "get-props" shows them.
const std::vector<SRoleBit>& RoleBits();
// The role switches of "add", in the order they are applied.
const std::vector<SRoleBit>& AddRoleSwitches();
// The role options of "set-props", in the order they are applied.
const std::vector<SRoleBit>& SetRoleOptions();

// The names of a user list: UTF-16LE, a header line, then one name per line (the
// first field of a line split at tabs and commas, spaces removed; empty names
// skipped). A file that cannot be opened, that is no UTF-16 text, or that has a
// line over 511 characters is refused with CObError naming the line: nothing is
// taken from it.
std::vector<std::wstring> ReadUserList(const std::wstring& path);

}  // namespace admcli
