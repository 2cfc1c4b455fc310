// vdiskclean: overwrites every sector of a virtual machine's disk with one byte
// value through the virtual-disk library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/system/error_category.hpp>

namespace vdiskclean {

// The pattern text read as a decimal number from its start: an optional sign, then
// digits; reading stops at the first other character, and a text that does not
// begin that way reads as 0. Empty when the value lies outside 0-255.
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
