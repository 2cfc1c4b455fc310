// A stand-in of the authentication server, for tests of the service's side of
// the link. It listens on a loopback port, takes connections, reads frames (a
// 20-byte header and DATA_SIZE payload bytes, stored as they arrive) and, for
// every request (COOKIE not 0 and METHOD not 0; a frame with METHOD 0 is an
// answer and is only recorded), behaves as its reply mode says. It can also push raw bytes (notifications,
// malformed frames) to the current connection and drop it.
//
// A client that does not read its answers is not read from either once the
// answers it has not taken (with the held ones, for the current connection)
// pass kMaxUnsentBytes; reading goes on as they leave. The answer that passes
// the bound is still queued, so one frame of any size is answered. The same
// holds for the answers of all connections together (kMaxTotalUnsentBytes), and
// connections are capped in all and per client address: one past a cap is
// closed at once, unread.
//
// It runs its own I/O thread; every public operation may be called from any test
// thread. Destruction stops the thread and closes every socket.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rpccs/request-header.h"

namespace authserver_standin {

using Bytes = std::vector<std::uint8_t>;

enum class Reply {
  Answer,        // answer at once: METHOD 0, the request's USER_ID and COOKIE, payload = status 0 + request payload
  Silent,        // read and record, never answer
  Late,          // hold the answer until ReleaseHeld()
  Drop,          // close the connection when a request arrives
  WrongVersion,  // answer with version 5
  Malformed,     // send the bytes given by SetMalformed instead of an answer
};

struct Frame {
  RequestHeader header;
  Bytes payload;
};

// What a request handler decides for one request: answer it (METHOD 0, the
// request's USER_ID and COOKIE, `payload` as the data) at once or when
// ReleaseHeld() is called, leave it unanswered, or close the connection.
struct Decision {
  enum class Kind { Answer, Hold, Silent, Drop };
  Kind kind = Kind::Answer;
  Bytes payload;
};
// Runs on the stand-in's I/O thread, one request at a time. An exception out of
// it closes the connection, as a broken server would.
using RequestHandler = std::function<Decision(const Frame& request)>;

class CStandin {
 public:
  static constexpr std::size_t kMaxUnsentBytes = 8 * 1024 * 1024;
  static constexpr std::size_t kMaxTotalUnsentBytes = 64 * 1024 * 1024;
  static constexpr std::size_t kMaxConnections = 96;
  static constexpr std::size_t kMaxConnectionsPerPeer = 8;

  // Listens on `address` (127.0.0.1 unless given) at `port` (0: a free port
  // chosen by the system).
  explicit CStandin(std::uint16_t port = 0, Reply reply = Reply::Answer, const std::string& address = "127.0.0.1");
  ~CStandin();
  CStandin(const CStandin&) = delete;
  CStandin& operator=(const CStandin&) = delete;

  std::uint16_t Port() const;
  void SetReply(Reply reply);
  void SetMalformed(Bytes bytes);
  // From now on every request goes to `handler` and the reply mode is not used;
  // an empty handler gives the requests back to the reply mode.
  void SetRequestHandler(RequestHandler handler);

  // Sends the answers held in Late mode, in the order the requests came.
  void ReleaseHeld();
  // Writes raw bytes on the current connection.
  void Send(const Bytes& bytes);
  // Closes the current connection.
  void DropConnection();
  // Stops accepting (the port is closed; connects are refused).
  void StopListening();

  // Waits (up to 30 s) until at least n connections were accepted / n frames read
  // in all.
  bool WaitForConnections(int n);
  bool WaitForFrames(std::size_t n);
  // Waits until the current connection has been closed by the client.
  bool WaitForClientClose(int n);
  int Connections() const;
  // Connections closed unread for a cap.
  int Refused() const;
  // The latest frames read (at most 512, and within 32 MiB of data unless one frame
  // alone is larger), oldest first.
  std::vector<Frame> Frames() const;
  // Frames read in all.
  std::size_t FramesRead() const;
  // Waits (up to 30 s) until reading from a client was paused n times in all,
  // for answers it did not take.
  bool WaitForReadingPaused(std::size_t n);
  // The most answer bytes ever waiting for one client.
  std::size_t PeakUnsentBytes() const;
  // The client's address and port of the latest 256 accepted connections,
  // "a.b.c.d:port", oldest first.
  std::vector<std::string> ClientEndpoints() const;

  // A frame as the server writes it.
  static Bytes MakeFrame(std::uint32_t version, std::uint32_t method, std::uint32_t userId, std::uint32_t cookie,
                         const Bytes& payload);

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace authserver_standin
