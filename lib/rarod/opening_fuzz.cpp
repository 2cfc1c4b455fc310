// libFuzzer entry for the management protocol's opening exchange as the client
// runs it on a fresh connection: the introduce call's and the authentication
// call's answers (status, and the daemon's text when it is not 0) come from the
// input, through the call channel's framing of a call after them. CObError and
// the daemon's refusal (std::runtime_error) are expected outcomes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "commonlib/error.h"
#include "rarod/call-channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rarod::Bytes out, in(data, data + size);
  rarod::CBytesStream stream(out, in);
  try {
    rarod::RunPlainOpening(stream);
    // A call after the opening: its status and an int32 answer.
    rarod::CStreamCallChannel channel(stream);
    std::int32_t answer = 0;
    channel.Exchange(7, [](rarod::CWireWriter& w) { w(std::int32_t{1}); },
                     [&](rarod::CWireReader& r) { r(answer); });
  } catch (const CObError&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
