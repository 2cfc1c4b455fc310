// libFuzzer entry for the records the authentication server sends in clear, and
// the sealed ones once opened: the first input byte picks the reader, the rest
// is the frame's data.
//   0 settings answer (call 2)          5 the authentication answer, and the
//   1 protected networks answer (6)       result sealed in it
//   2 networks changed (notification 7) 6 the disconnect answer
//   3 working mode changed (8)          7 the new level answer
//   4 Kerberos configuration (12), and  8 level changed (notification 9)
//     its check before any file         9 server message (notification 10)
// The sealed forms go through a cipher that opens nothing (the bytes as they
// are), so the records inside meet the input directly. CObError is the
// readers' refusal; anything else escaping, a sanitizer report or a leak is a
// fault.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "authproto/auth-protocol.h"
#include "authproto/cfg-records.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class CClearCipher final : public IMessageCipher {
 public:
  Bytes Encrypt(const Bytes& plain) override { return plain; }
  Bytes Decrypt(const Bytes& sealed) override { return sealed; }
};

// Log lines (the size warnings carry the input's hex) are made and dropped.
class CDiscardingWriter final : public ob_log::ILogWriter {
 public:
  void Write(int, const char* format, va_list args) override {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
  }
  void Reload() override {}
};

void Read(std::uint8_t which, Bytes data) {
  CClearCipher cipher;
  switch (which % 10) {
    case 0: (void)authproto::ReadAnswer<authproto::CServiceAndPrincipalSettings>(data); break;
    case 1: (void)authproto::ReadAnswer<authproto::NetworksAndRouting>(data); break;
    case 2: (void)authproto::ReadAnswer<authproto::NetworksAndRoutingFlags>(data); break;
    case 3: (void)authproto::ReadAnswer<authproto::WorkingMode>(data); break;
    case 4: authproto::ValidateKrb5Ini(*authproto::ReadAnswer<authproto::CKrb5Ini>(data)); break;
    case 5: {
      const auto answer = authsvc::ReadAuthenticateAnswer(data);
      (void)authsvc::OpenAuthenticationResult(answer->result, cipher);
      break;
    }
    case 6: (void)authsvc::ReadDisconnectAnswer(data, (which & 0x80) ? &cipher : nullptr); break;
    case 7: (void)authsvc::ReadNewLevelAnswer(data, (which & 0x80) ? &cipher : nullptr); break;
    case 8: (void)authsvc::ReadPrincipalLevelChanged(data, &cipher); break;
    case 9: (void)authsvc::ReadServerMessage(data, &cipher); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    ob_log::SetLogWriter(std::make_shared<CDiscardingWriter>());
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  try {
    Read(data[0], Bytes(data + 1, data + size));
  } catch (const CObError&) {
  }
  return 0;
}
