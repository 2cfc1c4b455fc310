#include "authsvc/server-caller.h"

namespace authsvc {

void CAsyncServerCaller::Call(std::uint32_t method, std::uint32_t userId, std::uint32_t timeoutSeconds,
                              const Bytes& data, std::function<void(const Bytes& answer)> onAnswer) {
  // The pending time-out keeps the response alive once it is executed.
  m_calls.Create()
      .MakeResponse([onAnswer = std::move(onAnswer)](const IEndpointInfo*, const Bytes& answer) { onAnswer(answer); })
      ->Execute(method, userId, timeoutSeconds, data);
}

}  // namespace authsvc
