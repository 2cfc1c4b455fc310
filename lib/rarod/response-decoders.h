// Decoding of untrusted call responses, for robustness checks: the status and the
// response fields of any call, read from bytes as the client reads them. Throws
// CObError for bytes that do not form a response and std::runtime_error for a
// refusal, like a real call; anything else escaping is a fault of the decoders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rarod/wire.h"

namespace rarod {

// The number of calls that can be decoded; index i is the i-th call of the table.
std::size_t DecodableCallCount();
void DecodeResponse(std::size_t callIndex, Bytes bytes);

}  // namespace rarod
