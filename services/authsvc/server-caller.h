// The server caller of the authentication clients over the service's link to
// its authentication server: each call is one asynchronous call of the
// transport (its own cookie and time-out). Any thread; the answer handler runs
// where the transport delivers the answer or its time-out.
#pragma once

#include "authproto/auth-protocol.h"
#include "libpeer/async-call.h"

namespace authsvc {

class CAsyncServerCaller : public IServerCaller {
 public:
  explicit CAsyncServerCaller(const AsyncCallFactory& calls) : m_calls(calls) {}
  void Call(std::uint32_t method, std::uint32_t userId, std::uint32_t timeoutSeconds, const Bytes& data,
            std::function<void(const Bytes& answer)> onAnswer) override;

 private:
  const AsyncCallFactory& m_calls;
};

}  // namespace authsvc
