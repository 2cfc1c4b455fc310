// The wire stream on a connected, blocking TCP socket: the record walk of
// rpccs/wire.h straight over the socket, for the few callers that hold one. Kept
// apart from rpccs/wire.h so that the many units that only encode and decode
// records do not read the socket library's headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rpccs/stream-ops-net.h"
#include "rpccs/wire.h"

namespace ob_wire {

// A stream on a connected blocking socket the caller owns.
class CSocketStream final : public IWireStream {
 public:
  explicit CSocketStream(ob_asio::TcpSocket& socket) : m_socket(socket) {}
  void WriteInt32(std::uint32_t value) override;
  void WriteInt64(std::uint64_t value) override;
  void WriteBuffer(const std::string& bytes) override;
  void WriteBuffer(const Bytes& bytes) override;
  std::uint32_t ReadInt32() override;
  std::uint64_t ReadInt64() override;
  void ReadBuffer(Bytes& buffer) override;
  std::optional<std::size_t> Remaining() const override { return std::nullopt; }

 private:
  ob_asio::TcpSocket& m_socket;
};

}  // namespace ob_wire
