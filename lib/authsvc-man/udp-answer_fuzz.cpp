// libFuzzer entry for the registration's configuration answer: one UDP datagram
// from whoever answers the request, unauthenticated, read by the UDP client's
// reader (status and text, or the settings record's prefix) and then checked
// field by field before anything of it reaches a Kerberos configuration file.
// CObError is a refusal, and so is the length error of a text length of 2^31 or
// more (an answer of another layout); anything else escaping, a sanitizer
// report or a leak is a fault.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "authsvc-man/server-config.h"
#include "commonlib/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto settings = CUdpClient::ReadAnswer(CUdpClient::Bytes(data, data + size));
    (void)Atoms::server_config_from(*settings);
  } catch (const CObError&) {
  } catch (const std::length_error&) {
  }
  return 0;
}
