// The records the supervisor exchanges with the programs that call the manager
// functions (over its socket under the machine root) and with the service programs
// it starts (over a private socket pair). Internal to the service family.
//
// A frame is a 32-bit little-endian length followed by that many bytes. Every
// record lists its fields once, in wire order, in Fields(); CWireWriter and
// CWireReader both walk that list. Integers are 32-bit little-endian; a wide text
// is a count and that many 32-bit code points (lone surrogates survive); bytes are
// a count and the bytes.
// CWireReader throws CWireError on a short or oversized record.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/service/service.h"

namespace platform::svc {

inline constexpr std::uint32_t kMaxFrame = 1u << 20;

struct CWireError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CWireWriter {
 public:
  void operator()(const DWORD& v) {
    for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void operator()(const std::wstring& v) {
    (*this)(static_cast<DWORD>(v.size()));
    for (wchar_t c : v) (*this)(static_cast<DWORD>(c));
  }
  // Bytes: a count and the bytes themselves.
  void operator()(const std::string& v) {
    (*this)(static_cast<DWORD>(v.size()));
    m_out += v;
  }
  template <typename T>
  void operator()(const std::vector<T>& v) {
    (*this)(static_cast<DWORD>(v.size()));
    for (const T& item : v) (*this)(item);
  }
  template <typename T>
    requires requires(T& t, CWireWriter& w) { t.Fields(w); }
  void operator()(const T& record) {
    const_cast<T&>(record).Fields(*this);
  }
  const std::string& Bytes() const { return m_out; }

 private:
  std::string m_out;
};

class CWireReader {
 public:
  explicit CWireReader(const std::string& in) : m_in(in) {}
  void operator()(DWORD& v) {
    Need(4);
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<DWORD>(static_cast<unsigned char>(m_in[m_pos + i])) << (8 * i);
    m_pos += 4;
  }
  void operator()(std::wstring& v) {
    DWORD n = 0;
    (*this)(n);
    Need(static_cast<std::size_t>(n) * 4);
    v.clear();
    v.reserve(n);
    for (DWORD i = 0; i < n; ++i) {
      DWORD c = 0;
      (*this)(c);
      v.push_back(static_cast<wchar_t>(c));
    }
  }
  void operator()(std::string& v) {
    DWORD n = 0;
    (*this)(n);
    Need(n);
    v.assign(m_in, m_pos, n);
    m_pos += n;
  }
  template <typename T>
  void operator()(std::vector<T>& v) {
    DWORD n = 0;
    (*this)(n);
    Need(n);  // every item takes at least one byte
    v.assign(n, T{});
    for (T& item : v) (*this)(item);
  }
  template <typename T>
    requires requires(T& t, CWireReader& r) { t.Fields(r); }
  void operator()(T& record) {
    record.Fields(*this);
  }
  // The record must use the whole frame.
  void End() const {
    if (m_pos != m_in.size()) throw CWireError("record longer than its fields");
  }

 private:
  void Need(std::size_t n) const {
    if (m_in.size() - m_pos < n) throw CWireError("record shorter than its fields");
  }
  const std::string& m_in;
  std::size_t m_pos = 0;
};

// Operations, first field of every request frame.
enum class Op : DWORD {
  Hello = 1,
  OpenService,
  CreateService,
  DeleteService,
  ChangeConfig,
  SetDescription,
  SetFailureActions,
  StartService,
  ControlService,
  QueryStatus,
  EnumDependents,
  EnumServices,
  QueryConfig,
  // Service program and supervisor.
  DispatcherReady = 100,  // program -> supervisor
  RunService,             // supervisor -> program
  ServiceRunning,         // program -> supervisor: the main routine was called
  Control,                // supervisor -> program
  ControlDone,            // program -> supervisor
  Status,                 // program -> supervisor
};

struct CStatus {
  SERVICE_STATUS_PROCESS s{};
  template <typename Io>
  void Fields(Io& io) {
    io(s.dwServiceType), io(s.dwCurrentState), io(s.dwControlsAccepted), io(s.dwWin32ExitCode),
        io(s.dwServiceSpecificExitCode), io(s.dwCheckPoint), io(s.dwWaitHint), io(s.dwProcessId),
        io(s.dwServiceFlags);
  }
};

// A text that may be absent ("leave unchanged").
struct COptText {
  DWORD present = 0;
  std::wstring text;
  template <typename Io>
  void Fields(Io& io) {
    io(present), io(text);
  }
};

struct CAction {
  DWORD type = 0;
  DWORD delay = 0;
  template <typename Io>
  void Fields(Io& io) {
    io(type), io(delay);
  }
};

struct CName {
  std::wstring name;
  template <typename Io>
  void Fields(Io& io) {
    io(name);
  }
};

struct CCreate {
  std::wstring name, display, path;
  DWORD type = 0, start = 0, errorControl = 0;
  std::vector<std::wstring> dependencies;
  template <typename Io>
  void Fields(Io& io) {
    io(name), io(display), io(path), io(type), io(start), io(errorControl), io(dependencies);
  }
};

struct CChangeConfig {
  std::wstring name;
  DWORD type = SERVICE_NO_CHANGE, start = SERVICE_NO_CHANGE, errorControl = SERVICE_NO_CHANGE;
  COptText path, display;
  DWORD hasDependencies = 0;
  std::vector<std::wstring> dependencies;
  template <typename Io>
  void Fields(Io& io) {
    io(name), io(type), io(start), io(errorControl), io(path), io(display), io(hasDependencies), io(dependencies);
  }
};

struct CSetDescription {
  std::wstring name;
  COptText description;
  template <typename Io>
  void Fields(Io& io) {
    io(name), io(description);
  }
};

struct CSetFailureActions {
  std::wstring name;
  DWORD resetPeriod = 0;
  COptText rebootMessage, command;
  DWORD hasActions = 0;
  std::vector<CAction> actions;
  template <typename Io>
  void Fields(Io& io) {
    io(name), io(resetPeriod), io(rebootMessage), io(command), io(hasActions), io(actions);
  }
};

struct CStart {
  std::wstring name;
  std::vector<std::wstring> args;
  template <typename Io>
  void Fields(Io& io) {
    io(name), io(args);
  }
};

struct CControl {
  std::wstring name;
  DWORD code = 0;
  template <typename Io>
  void Fields(Io& io) {
    io(name), io(code);
  }
};

struct CEnumDependents {
  std::wstring name;
  DWORD state = 0;
  template <typename Io>
  void Fields(Io& io) {
    io(name), io(state);
  }
};

struct CDependent {
  std::wstring name, display;
  CStatus status;
  template <typename Io>
  void Fields(Io& io) {
    io(name), io(display), io(status);
  }
};

struct CEnumServices {
  DWORD type = 0, state = 0;
  template <typename Io>
  void Fields(Io& io) {
    io(type), io(state);
  }
};

// What QueryServiceConfigW reports of one service.
struct CConfig {
  DWORD type = 0, start = 0, errorControl = 0;
  std::wstring path, display, startName;
  std::vector<std::wstring> dependencies;
  template <typename Io>
  void Fields(Io& io) {
    io(type), io(start), io(errorControl), io(path), io(display), io(startName), io(dependencies);
  }
};

// Every reply: the Windows error (0 for success) and the operation's result
// (a status for control and query, the services for both enumerations, the
// configuration for its query).
struct CReply {
  DWORD error = 0;
  CStatus status;
  std::vector<CDependent> dependents;
  CConfig config;
  template <typename Io>
  void Fields(Io& io) {
    io(error), io(status), io(dependents), io(config);
  }
};

// Framing over a connected stream socket. Send returns false when the peer is
// gone; Receive returns false on end of stream or a broken frame.
bool SendFrame(int fd, const std::string& payload);
bool ReceiveFrame(int fd, std::string& payload);
// Starts the supervisor's program detached from this process (its own session,
// reparented), with `mode` as its one argument when given ("--registry-broker").
bool SpawnSupervisorProgram(const char* mode);

// A frame that must arrive whole within `timeoutMs` (a peer that stops in the
// middle of a message holds nobody longer); false at the time-out too.
bool ReceiveFrameWithin(int fd, std::string& payload, int timeoutMs);
// The next request of a served connection: its first byte within `idleMs`, then
// the whole frame within `timeoutMs`.
bool ReceiveFrameAfterIdle(int fd, std::string& payload, int idleMs, int timeoutMs);

template <typename T>
std::string Encode(Op op, const T& record) {
  CWireWriter w;
  w(static_cast<DWORD>(op));
  w(record);
  return w.Bytes();
}

}  // namespace platform::svc

namespace platform::svc {

// UTF-8 forms of wide texts for file names, command lines and the environment.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
// Service names compare without regard to case.
std::wstring FoldCase(const std::wstring& name);

// The supervisor's folder and socket under the machine root.
std::string SupervisorFolder();
std::string SupervisorSocketPath();
// The note a supervisor that cannot start leaves for the callers waiting on it:
// the Windows error that stopped it, in decimal. A caller removes it before it
// starts a supervisor, so a note it then finds is that supervisor's.
std::string SupervisorFailureNotePath();
// A supervisor that could not read its service table ends with this status.
inline constexpr int kSupervisorTableUnreadable = 3;

// The environment variable that hands a service program its control channel.
inline constexpr const char* kControlFdVariable = "KELVO_SERVICE_CONTROL_FD";

}  // namespace platform::svc
