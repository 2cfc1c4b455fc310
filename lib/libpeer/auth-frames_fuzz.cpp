// libFuzzer entry for what arrives from the authentication server: every input
// goes, each time on its own copy, through
//   - the frame header decoder (ReadRequestHeader, PeekDataSize),
//   - the request handler's OnData with a dispatcher that only reads the payload,
//   - the stream readers (integers, length-prefixed strings, string lists),
//   - the user-management answer record (status, error text, and the service
//     principal list: count, then name and packed keys per principal), read
//     by the user-management client's own reader.
// CObError is the decoders' refusal; any other exception, a sanitizer report or
// a leak is a fault. OnData lets nothing escape at all.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "libpeer/request-handler.h"
#include "rpccs/protocol.h"
#include "rpccs/publisher.h"
#include "rpccs/request-header.h"
#include "commonlib/stream-ops-bin.h"

namespace {

// Lines are formatted (the handler's format arguments come from the wire) and
// then dropped, so a run writes no log file.
class CDiscardingWriter final : public ob_log::ILogWriter {
 public:
  void Write(int, const char* format, va_list args) override {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
  }
  void Reload() override {}
};

// Reads the payload as a host's handler would start to: touches every byte and
// takes a leading word when there is one.
class CReadingDispatcher final : public RequestDispatcher {
 public:
  void OnNotification(const RequestHeader&, Bytes& payload) override { Read(payload); }
  void OnRequest(const RequestHeader&, const DataMessage& message, Bytes& payload) override {
    Read(payload);
    Touch(message.Data());
  }
  void OnResponse(const RequestHeader&, const DataMessage& message, Bytes& payload) override {
    Read(payload);
    Touch(message.Data());
  }
  unsigned sum = 0;

 private:
  void Touch(const Bytes& bytes) {
    for (const std::uint8_t b : bytes) sum += b;
  }
  void Read(Bytes& payload) {
    Touch(payload);
    if (payload.size() >= 4) sum += ob_asio::ReadNetInt32(payload);
  }
};

template <typename Decode>
void Refusable(const Bytes& input, Decode decode) {
  Bytes bytes = input;
  try {
    decode(bytes);
  } catch (const CObError&) {
  }
}

struct CHarness {
  CHarness() { ob_log::SetLogWriter(std::make_shared<CDiscardingWriter>()); }
  CPublisher publisher;
  SubscriberIds ids;
  CReadingDispatcher dispatcher;
  RequestHandler handler{publisher, dispatcher, ids};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CHarness& harness = *new CHarness;
  const Bytes input(data, data + size);

  Refusable(input, [](Bytes& b) {
    if (b.size() >= kRequestHeaderSize) (void)PeekDataSize(b.data());
    (void)ReadRequestHeader(b);
  });

  harness.handler.OnData(DataMessage(harness.ids.ServerPeerId(), CEndpointInfo::Default(), input));

  Refusable(input, [](Bytes& b) { (void)ob_asio::ReadStringList(b); });
  Refusable(input, [](Bytes& b) {
    std::uint16_t w16;
    std::uint64_t w64;
    ob_asio::OB_READ_INT(b, &w16);
    ob_asio::OB_READ_INT(b, &w64);
    Bytes raw;
    ob_asio::OB_READ_STRING(b, raw);
    Bytes fixed(b.size() / 2);
    ob_asio::OB_READ_BUFF(b, fixed);
  });
  Refusable(input, [](Bytes& b) { (void)ReadServicePrincipalsRecord(b); });
  return 0;
}
