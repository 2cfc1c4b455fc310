// vdiskclean: overwrites every sector of a virtual machine's disk with one byte
// value through the virtual-disk library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/system/error_category.hpp>

namespace vdiskclean {

// The pattern byte from its text: a decimal number, or a hexadecimal one after
// "0x", with an optional "+", 0 to 255. Empty for anything else (a text with
// other characters, a sign, a value out of range): such a pattern is refused,
// never read as some other byte.
std::optional<std::uint8_t> ParsePattern(const std::string& text);

// The error category of the virtual-disk library's error values: its texts come
// from the library.
const boost::system::error_category& VixCategory();

// The process exit status of a failure code: Linux keeps 8 bits of it, so a code
// whose low byte is 0 would read as success; those exit with 255.
int ExitStatus(std::int32_t code);

// The whole program.
int Main(int argc, char** argv);

}  // namespace vdiskclean
