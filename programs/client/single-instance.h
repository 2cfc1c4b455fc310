// One client per user and logon session. The first process creates the
// session's instance event (a named object of the user's logon session, so a
// console started from the client finds the same session) and serves a Unix
// socket, "pipe", in a folder of its own: per user, logon session and machine
// root, mode 0700, where no other user can make an entry (or, for an account
// without a folder of its own, passing over what another user made under its
// name), made by the first instance and removed when it ends; both ends check
// the other's uid. Later processes with arguments hand their command line over the socket
// and end with the answer; without arguments they only set the event, which
// brings the main window up.
//
// The bytes: the whole line as UTF-16LE code units without a terminator, at most
// 4096 bytes (a longer line is cut after 2048 code units), the writer's end of
// the connection shut after it; then 4 bytes back, the int32 result,
// little-endian. While a line is being served, a further connection is answered
// -1 at once (the pipe is busy).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/types.h"
#include "platform/base/unique-fd.h"
#include "platform/net/local-socket.h"

namespace app {

inline constexpr const wchar_t* kInstanceEventName = L"{DD57DA88-16EF-4105-9B98-A44A0D666BC3}";
inline constexpr std::size_t kMaxLineBytes = 4096;

// The folder of the hand-over socket for this user, logon session and machine
// root (platform::net::FindLocalFolder), made when `make`. An entry of someone
// else's passed over on the way is told in the log once a process.
// The 64-bit FNV-1a hash of the bytes in hexadecimal, as the instance's names
// carry it (of the machine root's path).
std::string name_hash(const std::string& bytes);

std::filesystem::path instance_folder(bool make = false);

std::vector<std::uint8_t> encode_line(const std::wstring& line);
// Up to the first zero code unit; a lone surrogate stays one wide character.
std::wstring decode_line(const std::uint8_t* bytes, std::size_t size);

// A second instance's hand-over: the main instance's answer; -1 when the socket
// cannot be reached or its owner is another user; 0 when no answer came.
std::int32_t hand_over(const std::filesystem::path& folder, const std::wstring& line);

class instance_server {
 public:
  struct callbacks {
    // Serves a handed-over line; sets exit_requested for a quit. Returns the
    // answer. `bring_up` is asked for when the line did not parse.
    std::function<std::int32_t(const std::wstring& line, bool& exit_requested, bool& bring_up)> handle;
    std::function<void()> bring_up;  // posted to the window thread by the caller
    std::function<void()> quit;
  };

  // Makes the folder and listens; `instance_event` (not owned) is waited on for
  // wake-ups without a line. Throws CObError when the socket cannot be served.
  instance_server(std::filesystem::path folder, HANDLE instance_event, callbacks calls);
  ~instance_server();
  instance_server(const instance_server&) = delete;
  instance_server& operator=(const instance_server&) = delete;

  // Stops accepting and waiting, and joins the threads (a line being served is
  // finished first).
  void stop();
  // Connections refused for another user's uid (tests look).
  int refused() const { return m_refused.load(); }

 private:
  void accept_loop();
  void accept_connections();
  void serve(int fd);
  void wake_loop();

  std::filesystem::path m_folder;
  HANDLE m_instanceEvent;
  HANDLE m_stopEvent = nullptr;
  callbacks m_calls;
  platform::CUniqueFd m_listen;
  std::optional<platform::net::CWakePipe> m_stop;
  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_ended{false};
  std::atomic<int> m_refused{0};
  std::mutex m_lock;
  std::thread m_acceptor;
  std::thread m_server;
  std::thread m_waker;
};

}  // namespace app
