/*
 * Runs a call's normal exchange over given bytes in place of a connection, with an empty request
 * and the parsed response thrown away, so only the errors matter.
 */
#include "rarod/response-decoders.h"

#include <array>
#include <stdexcept>

#include "rarod/calls.h"

namespace rarod {

namespace {

template <CallId Id>
void Decode(Bytes bytes) {
  Bytes request;
  CBytesStream stream(request, bytes);
  CStreamCallChannel channel(stream);
  typename CallTraits<Id>::Response response{};
  channel.Exchange(
      static_cast<std::int32_t>(Id), [](CWireWriter&) {}, [&](CWireReader& reader) { reader.Get(response); });
}

constexpr auto kDecoders = std::to_array<void (*)(Bytes)>({
#define RAROD_DECODER(id, name, request, response) &Decode<CallId::name>,
    RAROD_CALLS(RAROD_DECODER)
#undef RAROD_DECODER
});

}  // namespace

std::size_t DecodableCallCount() { return kDecoders.size(); }

// An index past the table throws std::out_of_range, which is not a std::runtime_error.
void DecodeResponse(std::size_t callIndex, Bytes bytes) { kDecoders.at(callIndex)(std::move(bytes)); }

}  // namespace rarod
