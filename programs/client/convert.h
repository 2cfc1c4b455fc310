// Number formatting for the client's texts and logs, in any radix from 2 to 16.
// The most negative value is formatted from its unsigned magnitude, so it reads
// "-2147483648" in radix 10 rather than overflowing on negation.
#pragma once

#include <cstdint>
#include <string>

namespace client_app {

std::string IntToString(std::int32_t value, int radix = 10);
std::wstring IntToWString(std::int32_t value, int radix = 10);

}  // namespace client_app
