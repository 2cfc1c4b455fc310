// Test support: a message cipher that needs no Kerberos (a tag byte and the
// bytes turned around), so a test can see what was sealed and tell a sealed
// form from a plain one; and a server caller that keeps what was sent and
// answers when the test says.
#pragma once

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "authproto/auth-protocol.h"

namespace authsvc::testing {

class CFakeCipher : public IMessageCipher {
 public:
  static constexpr std::uint8_t kTag = 0xA5;
  std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& plain) override {
    std::vector<std::uint8_t> sealed{kTag};
    sealed.insert(sealed.end(), plain.rbegin(), plain.rend());
    return sealed;
  }
  std::vector<std::uint8_t> Decrypt(const std::vector<std::uint8_t>& sealed) override {
    if (sealed.empty() || sealed[0] != kTag) throw std::runtime_error("not sealed by this cipher");
    return {sealed.rbegin(), sealed.rend() - 1};
  }
};

class CRecordingCaller : public IServerCaller {
 public:
  struct Sent {
    std::uint32_t method = 0;
    std::uint32_t userId = 0;
    std::uint32_t timeout = 0;
    Bytes data;
    std::function<void(const Bytes&)> onAnswer;
  };
  void Call(std::uint32_t method, std::uint32_t userId, std::uint32_t timeoutSeconds, const Bytes& data,
            std::function<void(const Bytes& answer)> onAnswer) override {
    if (failWith) std::rethrow_exception(failWith);
    sent.push_back({method, userId, timeoutSeconds, data, std::move(onAnswer)});
  }
  std::vector<Sent> sent;
  std::exception_ptr failWith;
};

}  // namespace authsvc::testing
