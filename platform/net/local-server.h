// What every local server of the system (the RPC endpoints, the registry broker,
// the supervisor's socket) needs against a local user who connects and then
// sends slowly or not at all: a read of a whole message bounded by one
// deadline, storage that grows with the bytes that came (never with the size a
// peer announced), and a cap on connections in all and per user that is
// counted before a connection is given a thread.
//
// Thread-safe: a CConnectionCap is shared by a listener and its serving threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

using Clock = std::chrono::steady_clock;

// The time by which a whole message must have come; none: no bound.
using Deadline = std::optional<Clock::time_point>;
inline Deadline DeadlineIn(std::chrono::milliseconds span) { return Clock::now() + span; }

// Storage for a message is added in steps of at most this many bytes, each
// only once the bytes before it came.
inline constexpr std::size_t kReceiveStep = 64 * 1024;

// Reads exactly `size` bytes into `out` (replacing what it held). False at the
// end of the stream, on a failure, or when the deadline passes first.
bool ReceiveExactly(int fd, std::size_t size, const Deadline& deadline, std::string& out);
bool ReceiveExactly(int fd, std::size_t size, const Deadline& deadline, std::vector<std::uint8_t>& out);

// Waits until the socket has a byte (or its end) to read, at most until the
// deadline: false when it passed. The wait for a next request, before its
// message deadline starts.
bool WaitReadable(int fd, const Deadline& deadline);

class CConnectionCap {
  struct SState {
    SState(unsigned t, unsigned p) : total(t), perUser(p) {}
    const unsigned total, perUser;
    mutable std::mutex lock;
    unsigned all = 0;
    std::map<uid_t, unsigned> users;
  };

 public:
  CConnectionCap(unsigned total, unsigned perUser) : m_state(std::make_shared<SState>(total, perUser)) {}

  // One admitted connection; the count drops when it goes.
  class CTicket {
   public:
    CTicket(CTicket&&) noexcept = default;
    CTicket& operator=(CTicket&&) = delete;
    CTicket(const CTicket&) = delete;
    CTicket& operator=(const CTicket&) = delete;
    ~CTicket();

   private:
    friend class CConnectionCap;
    CTicket(std::shared_ptr<SState> state, uid_t uid) : m_state(std::move(state)), m_uid(uid) {}
    std::shared_ptr<SState> m_state;
    uid_t m_uid;
  };

  // A ticket when one more connection of `uid` fits both caps; none otherwise.
  std::optional<CTicket> Admit(uid_t uid);
  // Connections of `uid` (of all users when none) held now.
  unsigned Count(std::optional<uid_t> uid = std::nullopt) const;

 private:
  std::shared_ptr<SState> m_state;
};

}  // namespace platform::net
