// The elevation helper the client's tests give the client: a relay script that
// hands its arguments to the test over a local socket and ends with the exit
// status the test answers; the test listens on the socket, reads each request
// and answers it.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace client_test {

// Writes the relay at `relay`, runnable by every user, which connects to `socket`.
inline void WriteElevationRelay(const std::filesystem::path& relay, const std::filesystem::path& socket) {
  std::ofstream(relay) << "#!/bin/sh\n"
                          "python3 - \"$@\" <<'PY'\n"
                          "import socket, sys\n"
                          "s = socket.socket(socket.AF_UNIX)\n"
                          "s.connect('" + socket.string() + "')\n"
                          "s.sendall(b'\\0'.join(a.encode() for a in sys.argv[1:]))\n"
                          "s.shutdown(socket.SHUT_WR)\n"
                          "answer = b''\n"
                          "while True:\n"
                          "    part = s.recv(64)\n"
                          "    if not part: break\n"
                          "    answer += part\n"
                          "sys.exit(int(answer or b'1'))\n"
                          "PY\n";
  namespace fs = std::filesystem;
  fs::permissions(relay, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
}

// The socket the relay connects to, listening and open to every user; -1 when
// it could not be made.
inline int ListenForRelays(const std::filesystem::path& socket) {
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socket.c_str(), 0777) != 0 || ::listen(listening, 4) != 0) {
    if (listening >= 0) ::close(listening);
    return -1;
  }
  return listening;
}

// The arguments of the request a relay sends on `peer`, in order.
inline std::vector<std::string> ReadRelayRequest(int peer) {
  std::string bytes;
  char buffer[512];
  for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t at; (at = bytes.find('\0', start)) != std::string::npos; start = at + 1)
    args.push_back(bytes.substr(start, at - start));
  args.push_back(bytes.substr(start));
  return args;
}

// Answers the relay on `peer` with the exit status it is to end with, and closes it.
inline void AnswerRelay(int peer, int status) {
  const std::string answer = std::to_string(status);
  [[maybe_unused]] const auto sent = ::write(peer, answer.data(), answer.size());
  ::close(peer);
}

}  // namespace client_test
