// A stand-in of the server's local audit agent: a UDP socket on 127.0.0.1 (a
// free port) that records every datagram and, by its mode, answers each one,
// stays silent, or is closed (the port then refuses). Its own thread serves it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pantor_standin {

enum class Mode { Reply, Silent, ReplyFromElsewhere };

class CPantorStandin {
 public:
  explicit CPantorStandin(Mode mode = Mode::Reply);
  ~CPantorStandin();
  CPantorStandin(const CPantorStandin&) = delete;
  CPantorStandin& operator=(const CPantorStandin&) = delete;

  std::uint16_t Port() const { return m_port; }
  std::string PortText() const { return std::to_string(m_port); }
  void SetMode(Mode mode) { m_mode = mode; }
  // Closes the socket: the port then refuses datagrams.
  void Close();
  std::vector<std::vector<std::uint8_t>> Datagrams() const;

 private:
  void Serve();

  int m_fd = -1;
  int m_other = -1;
  std::uint16_t m_port = 0;
  std::atomic<Mode> m_mode;
  std::atomic<bool> m_closing{false};
  mutable std::mutex m_lock;
  std::vector<std::vector<std::uint8_t>> m_datagrams;
  std::thread m_thread;
};

}  // namespace pantor_standin
