// The audit-agent client: one event is one UDP datagram to the agent on
// 127.0.0.1 (MessagePack: the unsigned 1, then [host, 32, time, code, params]),
// followed by a bounded wait for the agent's answer. Only a datagram from the
// agent's own address and port counts as an answer (the socket is connected to
// it); a refused port, a time-out or any other failure is logged.
//
// Any thread may send; calls share only the host name, taken once per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace verityd {

struct AuditEvent {
  std::string host;
  std::uint32_t tag = 32;
  std::uint64_t time = 0;
  std::uint32_t code = 0;
  std::vector<std::string> params;
};

// The datagram's bytes, every value in its shortest form.
std::vector<std::uint8_t> EncodeAuditEvent(const AuditEvent& event);

// "%%" and the number's decimal digits.
std::string ParamRef(std::uint32_t number);

// The computer's host name, taken once ("<N/A>" when the query fails).
const std::string& AuditHostName();

// Sends the event and waits up to `timeoutSeconds` for the answer. Never
// throws: a failure is logged at ERROR and the result is false (the event did
// not reach the agent as far as the client can tell).
bool SendEvent(const std::string& port, int timeoutSeconds, std::uint32_t code, const std::vector<std::string>& params);

// The Windows socket error number the log names for a socket error.
int WindowsSocketError(int posixError, bool cancelled);

}  // namespace verityd
