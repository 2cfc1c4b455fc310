// libFuzzer entry for the response decoders: the first byte picks the call, the
// rest is its response. Refusals and CObError are expected outcomes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "commonlib/error.h"
#include "rarod/response-decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  try {
    rarod::DecodeResponse(data[0] % rarod::DecodableCallCount(), rarod::Bytes(data + 1, data + size));
  } catch (const CObError&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
