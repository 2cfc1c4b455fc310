#include "rarod/response-decoders.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "rarod/calls.h"
#include "rarod/sample-filler.h"

namespace rarod {
namespace {

template <CallId Id>
Bytes SampleResponse() {
  Bytes bytes = Encode(std::int32_t{0});
  const Bytes fields = Encode(Sample<typename CallTraits<Id>::Response>());
  bytes.insert(bytes.end(), fields.begin(), fields.end());
  return bytes;
}

const auto kSamples = std::to_array<Bytes (*)()>({
#define SAMPLE(id, name, request, response) &SampleResponse<CallId::name>,
    RAROD_CALLS(SAMPLE)
#undef SAMPLE
});

// Every call's response with each word in turn replaced by a hostile value, and cut
// at every length: the decoders end with a refusal or CObError, never with another
// exception (a failed allocation, a length error) or a crash.
TEST(ResponseDecoders, HostileWordsAndCutsEndCleanly) {
  ASSERT_EQ(kSamples.size(), DecodableCallCount());
  const std::uint32_t hostile[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x00400000, 0x000FFFFF, 0x000000FF};
  for (std::size_t call = 0; call < kSamples.size(); ++call) {
    const Bytes sample = kSamples[call]();
    EXPECT_NO_THROW(DecodeResponse(call, sample)) << "call row " << call;
    std::vector<Bytes> variants;
    for (std::size_t cut = 0; cut < sample.size(); ++cut) variants.emplace_back(sample.begin(), sample.begin() + cut);
    for (std::size_t at = 4; at + 4 <= sample.size(); at += 4) {
      for (const std::uint32_t value : hostile) {
        Bytes changed = sample;
        for (int b = 0; b < 4; ++b) changed[at + b] = static_cast<std::uint8_t>(value >> (24 - 8 * b));
        variants.push_back(std::move(changed));
      }
    }
    for (std::size_t v = 0; v < variants.size(); ++v) {
      try {
        DecodeResponse(call, variants[v]);
      } catch (const CObError&) {
      } catch (const std::runtime_error&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << "call row " << call << " variant " << v << ": " << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace rarod
