/*
 * Decodes the bytes of a response without a peer. DecodeResponse picks a function from a table by
 * index, and that function runs the bytes through the ordinary call channel, over a stream that
 * drops the request and reads the response from memory. The decoded value is discarded, so what a
 * caller sees is whether decoding throws.
 */
#include "rarod/response-decoders.h"

#include <array>
#include <stdexcept>

#include "rarod/calls.h"

namespace rarod {

namespace {

// A stream that takes the request from nowhere and the response from the bytes.
class CResponseOnly final : public IWireStream {
 public:
  explicit CResponseOnly(Bytes& bytes) : m_in(bytes) {}
  void WriteInt32(std::uint32_t) override {}
  void WriteInt64(std::uint64_t) override {}
  void WriteBuffer(const std::string&) override {}
  void WriteBuffer(const Bytes&) override {}
  std::uint32_t ReadInt32() override { return m_in.ReadInt32(); }
  std::uint64_t ReadInt64() override { return m_in.ReadInt64(); }
  void ReadBuffer(Bytes& buffer) override { m_in.ReadBuffer(buffer); }
  std::optional<std::size_t> Remaining() const override { return m_in.Remaining(); }

 private:
  CBytesStream m_in;
};

template <CallId Id>
void Decode(Bytes bytes) {
  CResponseOnly stream(bytes);
  CStreamCallChannel channel(stream);
  typename CallTraits<Id>::Response response{};
  channel.Exchange(
      static_cast<std::int32_t>(Id), [](CWireWriter&) {}, [&](CWireReader& reader) { reader.Get(response); });
}

// One entry for each call, in the order of RAROD_CALLS, so an index is a position in that list and
// not a CallId.
constexpr auto kDecoders = std::to_array<void (*)(Bytes)>({
#define RAROD_DECODER(id, name, request, response) &Decode<CallId::name>,
    RAROD_CALLS(RAROD_DECODER)
#undef RAROD_DECODER
});

}  // namespace

std::size_t DecodableCallCount() { return kDecoders.size(); }

// An index of DecodableCallCount() or more makes at() throw std::out_of_range.
void DecodeResponse(std::size_t callIndex, Bytes bytes) { kDecoders.at(callIndex)(std::move(bytes)); }

}  // namespace rarod
