#include "client/single-instance.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/temp-path.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sockets.h"
#include "platform/security/accounts.h"

namespace app {
namespace {

constexpr const char* kSocketName = "pipe";
// The longest a connected peer may take to send its line.
constexpr int kLineBoundMs = 10000;

std::string logon_session() { return platform::CurrentLogonSession(); }


void write_answer(int fd, std::int32_t answer) {
  const auto u = static_cast<std::uint32_t>(answer);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                 static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
  platform::net::SendAll(fd, bytes, sizeof bytes);
}

// A refusal with an answer: -1, after which the peer's unread line is taken in,
// bounded, so that closing does not reset the connection before the answer is
// read.
void answer_busy(platform::CUniqueFd fd) {
  write_answer(fd.Get(), -1);
  platform::net::ShutdownWrite(fd.Get());
  platform::net::DrainInput(fd.Get(), 16);
}

std::filesystem::path socket_path(const std::filesystem::path& folder) { return folder / kSocketName; }

// The folder is this user's own: a real folder, not a link, nobody else's.
bool own_folder(const std::filesystem::path& folder) { return platform::IsOwnFolder(folder, true); }

}  // namespace

std::string name_hash(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::filesystem::path instance_folder(bool make) {
  // In a folder of the user's alone where the account has one; else in /tmp,
  // where what another user made under the name is passed over.
  const std::string name = "kelvo-client-" + std::to_string(::geteuid()) + "-" + logon_session() + "-" +
                           name_hash(platform::MachineRoot().native());
  platform::net::SLocalFolder found = platform::net::FindLocalFolder(name, make);
  {
    // Each planted entry is told once a process, however often the folder is asked for.
    static std::mutex lock;
    static std::set<std::filesystem::path> told;
    std::lock_guard guard(lock);
    for (const std::filesystem::path& entry : found.passedOver) {
      if (told.insert(entry).second) {
        ob_log::WarningFormat("Passed over %1%: it is not a folder of this user's alone", entry.native());
      }
    }
  }
  if (found.path.empty()) {
    ob_log::ErrorFormat("No instance folder could be had for %1%, GetLastError() returned: %2$#x", name,
                        ::GetLastError());
  }
  return found.path;
}

std::vector<std::uint8_t> encode_line(const std::wstring& line) {
  std::vector<std::uint8_t> out;
  const auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (const wchar_t c : line) {
    const auto v = static_cast<std::uint32_t>(c);
    if (v > 0xFFFF && v <= 0x10FFFF) {
      unit(0xD800 + ((v - 0x10000) >> 10));
      unit(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      unit(v > 0x10FFFF ? 0xFFFD : v);
    }
  }
  // A longer line is cut after its first 2048 code units.
  if (out.size() > kMaxLineBytes) out.resize(kMaxLineBytes);
  return out;
}

std::wstring decode_line(const std::uint8_t* bytes, std::size_t size) {
  std::wstring out;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint32_t u = bytes[i] | (bytes[i + 1] << 8);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < size) {
      const std::uint32_t next = bytes[i + 2] | (bytes[i + 3] << 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00)));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

std::int32_t hand_over(const std::filesystem::path& folder, const std::wstring& line) {
  platform::CUniqueFd fd;
  if (own_folder(folder)) fd = platform::net::ConnectLocal(socket_path(folder));
  if (!fd || platform::net::LocalPeerUid(fd.Get()) != ::geteuid()) {
    const DWORD error = fd ? static_cast<DWORD>(ERROR_ACCESS_DENIED) : ::GetLastError();
    ob_log::ErrorFormat("Error creating PIPE, command line will not be passed, GetLastError() returned: %1$#x",
                        error);
    return -1;
  }
  const auto bytes = encode_line(line);
  std::int32_t answer = 0;
  // A busy or ending first instance answers -1 before it reads the line, and
  // closes when the line is slow to come: the answer is read even when the line
  // could not be written.
  if (platform::net::SendAll(fd.Get(), bytes.data(), bytes.size())) platform::net::ShutdownWrite(fd.Get());
  std::uint8_t back[4];
  if (platform::net::ReceiveUpTo(fd.Get(), back, sizeof back, std::nullopt) == sizeof back) {
    answer = static_cast<std::int32_t>(back[0] | (back[1] << 8) | (back[2] << 16) |
                                       (static_cast<std::uint32_t>(back[3]) << 24));
  }
  fd.Reset();
  ob_log::InfoFormat("Command line passed successfully, main process returned: %1$#x",
                     static_cast<std::uint32_t>(answer));
  return answer;
}

instance_server::instance_server(std::filesystem::path folder, HANDLE instance_event, callbacks calls)
    : m_folder(std::move(folder)), m_instanceEvent(instance_event), m_calls(std::move(calls)) {
  std::error_code ec;
  if (!std::filesystem::create_directory(m_folder, ec) && ec) {
    ob::ThrowError(platform::Win32FromErrno(ec.value()), "Cannot make the instance folder " + m_folder.native(),
                   OB_WHERE);
  }
  // A folder left by an earlier first instance is reused only when it is ours.
  if (platform::FolderOwner(m_folder) != ::geteuid()) {
    ob::ThrowError(ERROR_ACCESS_DENIED, "The instance folder " + m_folder.native() + " is not this user's", OB_WHERE);
  }
  std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, ec);
  if (ec) ob::ThrowError(ERROR_ACCESS_DENIED, "Cannot restrict the instance folder " + m_folder.native(), OB_WHERE);
  if (!platform::net::FitsLocalAddress(socket_path(m_folder))) {
    ob::ThrowError(ERROR_FILENAME_EXCED_RANGE, "The instance folder's path is too long", OB_WHERE);
  }
  m_listen = platform::net::ListenLocal(socket_path(m_folder), 16);
  m_stop = platform::net::CWakePipe::Make();
  if (!m_listen || !m_stop) ob::ThrowError(::GetLastError(), "Cannot serve the instance socket", OB_WHERE);
  m_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ob_log::Info("Starting instance thread...");
  m_acceptor = std::thread([this] { accept_loop(); });
  if (m_instanceEvent) m_waker = std::thread([this] { wake_loop(); });
}

instance_server::~instance_server() {
  stop();
  if (m_stopEvent) ::CloseHandle(m_stopEvent);
}

void instance_server::stop() {
  std::lock_guard guard(m_lock);
  if (m_stop) m_stop->Wake();
  if (m_stopEvent) ::SetEvent(m_stopEvent);
  if (m_acceptor.joinable()) m_acceptor.join();
  if (m_server.joinable()) m_server.join();
  if (m_waker.joinable()) m_waker.join();
}

void instance_server::wake_loop() {
  const HANDLE handles[2] = {m_instanceEvent, m_stopEvent};
  for (;;) {
    const DWORD result = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1 || m_ended.load()) {
      ob_log::Info("Stopping main::instance_thread...");
      return;
    }
    if (result != WAIT_OBJECT_0) return;
    ob_log::Info("Received event, checking PIPE for command line");
    try {
      if (m_calls.bring_up) m_calls.bring_up();
    } catch (const std::exception& e) {
      ob_log::ErrorFormat("Exception in: app::main::instance_thread [Description: %1%]", ob::GetExceptionText(e));
    }
  }
}

void instance_server::accept_loop() {
  accept_connections();
  // Lines still queued are answered busy; then nobody is served any longer: later starts fail to connect rather than wait.
  std::error_code ec;
  std::filesystem::remove(socket_path(m_folder), ec);
  // A start that found the socket before the removal is either queued now and
  // answered below, or refused: none is queued after the last accept and reset.
  platform::net::ShutdownRead(m_listen.Get());
  for (platform::CUniqueFd fd; (fd = platform::net::AcceptLocal(m_listen.Get()));) answer_busy(std::move(fd));
  m_listen.Reset();
  // Nothing of the instance stays behind it.
  std::filesystem::remove(m_folder, ec);
}

void instance_server::accept_connections() {
  while (!m_ended.load()) {
    const int ready = platform::net::WaitForEither(m_listen.Get(), m_stop->read.Get(), 0);
    // A stop wins over a connection that came with it.
    if (ready != 0 || m_ended.load()) return;
    platform::CUniqueFd fd = platform::net::AcceptLocal(m_listen.Get());
    if (!fd) continue;
    if (platform::net::LocalPeerUid(fd.Get()) != ::geteuid()) {
      ++m_refused;
      ob_log::Warning("A connection of another user to the instance socket was refused");
      continue;
    }
    if (m_busy.load()) {
      answer_busy(std::move(fd));
      continue;
    }
    if (m_server.joinable()) m_server.join();
    m_busy = true;
    m_server = std::thread([this, taken = fd.Release()] { serve(taken); });
  }
}

void instance_server::serve(int taken) {
  platform::CUniqueFd fd(taken);
  std::vector<std::uint8_t> bytes(kMaxLineBytes);
  const std::size_t got = platform::net::ReceiveUpTo(
      fd.Get(), bytes.data(), bytes.size(), platform::net::DeadlineIn(std::chrono::milliseconds(kLineBoundMs)));
  bool exitRequested = false, bringUp = false;
  std::int32_t answer = 0;
  if (got > 0) {
    ob_log::Info("We have command line form secondary process...");
    try {
      answer = m_calls.handle(decode_line(bytes.data(), got), exitRequested, bringUp);
    } catch (const std::exception& e) {
      ob_log::ErrorFormat("Exception in: app::main::instance_thread while handling command line [Description: %1%]",
                          ob::GetExceptionText(e));
      answer = ob::GetExceptionCode(e);
    }
  } else {
    bringUp = true;
  }
  if (exitRequested) {
    // Ends serving before the answer goes out: the next start is not taken.
    m_ended = true;
    m_stop->Wake();
  }
  // Free for the next line once this one is answered (the acceptor joins this
  // thread before it starts the next).
  m_busy = false;
  write_answer(fd.Get(), answer);
  fd.Reset();
  try {
    if (exitRequested) {
      ob_log::InfoFormat("Commmand line handling forced exit process with code: %1$#x",
                         static_cast<std::uint32_t>(answer));
      if (m_calls.quit) m_calls.quit();
    } else if (bringUp && m_calls.bring_up) {
      m_calls.bring_up();
    }
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: app::main::instance_thread [Description: %1%]", ob::GetExceptionText(e));
  }
}

}  // namespace app
