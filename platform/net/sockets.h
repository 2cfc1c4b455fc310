// Socket helpers that Windows' Winsock gives and a plain socket here does not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

namespace platform::net {

enum class SocketWait { kReadable, kWritable };

// Waits until the socket can be read (a peer that closed counts) or written, at
// most `timeoutMs` (0: no bound); an interrupted wait goes on with the time left.
// 0 when it can, WSAETIMEDOUT when the time passed, else the Winsock code.
int WaitForSocket(int fd, SocketWait what, DWORD timeoutMs);

// Waits until `first` or `second` can be read (a peer that closed counts), at
// most `timeoutMs` (0: no bound): the index of the first one ready (0 or 1), -1
// when the time passed, -2 on a failure (the last error's Winsock code in
// `error`). Serves a socket watched together with the pipe that stops its loop.
int WaitForEither(int first, int second, DWORD timeoutMs, int* error = nullptr);

// Sends one UDP datagram from the local IPv4 address `source` (network order,
// on a port the system chooses) to `destination`:`port` (network order). Port 0
// is allowed as Winsock allows it; such a datagram leaves through a raw socket,
// which needs the right to open one. 0 or the Winsock code of the failure.
int SendUdpDatagram(std::uint32_t source, std::uint32_t destination, std::uint16_t port, const void* payload,
                    std::size_t size);

}  // namespace platform::net
