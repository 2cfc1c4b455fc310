// The service tool of the system folder ("sc.exe"): reads and changes the
// service table and the services' states through the service control manager,
// with the Windows tool's commands, output and exit codes. Options are pairs
// "name= value" (the name ends with "="; names compare without regard to case).
//
//   sc query [<name>] [state= active|inactive|all]   (no name: every service)
//   sc queryex [<name>] [state= ...]                  (with the process id)
//   sc start <name> [arguments...]                   (waits while the service is
//                                                     start-pending: a start that
//                                                     ends STOPPED with an error fails)
//   sc stop <name>
//   sc delete <name>
//   sc qc <name>
//   sc create <name> [type= own|share] [start= auto|demand|disabled|boot|system]
//             [error= normal|ignore|severe|critical] binPath= <command line>
//             [DisplayName= <text>] [depend= <a/b/...>]
//   sc config <name> (the same options; those not given stay unchanged)
//   sc description <name> <text>
//   sc failure <name> reset= <seconds> actions= <restart|none>/<ms>[/...]
//
// Exit code: 0 on success, else the Windows error of the failing call (for a
// start the service ended with an error, the service's WIN32_EXIT_CODE, or its
// SERVICE_EXIT_CODE when that is ERROR_SERVICE_SPECIFIC_ERROR), or 1639
// (ERROR_INVALID_COMMAND_LINE) for a command line it cannot take, cut to the
// low byte a process exit status holds here (255 when that byte is 0). The full
// code and its text are printed on standard output, as Windows prints them:
// "[SC] OpenService FAILED 1060:", a blank line, the text, a blank line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/program-info.h"
#include "platform/service/service.h"

namespace {

// Carries out one command against the service control manager and turns its result into an exit
// status. main lets the help or version request go first, then Run converts the arguments to wide
// strings, picks a command function and hands it the service name and parsed options. Each command
// function opens its own handles, held by a local Handles that closes them on return, and reports
// through Fail or Usage, whose return value travels back up as the full code. Only main narrows
// that code to a byte. The functions share no mutable state, so data passes through arguments and
// return values.
constexpr int kInvalidCommandLine = 1639;
// How long "sc start" waits for a start-pending service: twice its wait hint
// (at least a second) without a new check point, so a loaded machine does not
// cut a start short, and never longer than the second in all.
constexpr DWORD kLeastStartWait = 1000;
constexpr auto kLongestStartWait = std::chrono::seconds(120);

// Arguments are taken as UTF-8, and Narrow goes the other way for printing, so a service name
// keeps its characters on the way through.
std::wstring Wide(const char* text) { return platform::WideFromUtf8(text); }

// Folds one character at a time with towlower, which follows the current C locale. It is applied
// to commands, option names and option keywords, while service names, paths and texts go on as
// typed.
std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::string Narrow(const std::wstring& text) {
  // The first call has no output buffer and returns the byte count needed. Since the length is
  // passed explicitly, no terminator is counted, and an embedded zero would be converted like
  // other characters. An empty text gives 0, which skips the second call and yields an empty
  // string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// "[SC] <call> FAILED <code>:", a blank line, the system's text and a blank line.
int Fail(const char* what, DWORD error) {
  // The line breaks at the end of the system's text are dropped because the format below adds its
  // own two. Without this, the number of blank lines after the text would depend on the message.
  std::string text = platform::SystemMessage(error);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::printf("[SC] %s FAILED %u:\n\n%s\n\n", what, static_cast<unsigned>(error), text.c_str());
  // Hands the code back so that a caller can print and leave in one statement, as in "return
  // Fail(...)".
  return static_cast<int>(error);
}

// The counterpart of Fail for a command line that cannot be taken: it prints the reason without a
// code or system text, and the caller returns 1639 unchanged.
int Usage(const char* why) {
  std::printf("[SC] %s\n", why);
  return kInvalidCommandLine;
}

// "name=" value pairs; false for a name without its value or a text that is no
// option.
bool ParseOptions(const std::vector<std::wstring>& args, std::size_t from, std::map<std::wstring, std::wstring>& out) {
  // Steps over two arguments at a time, so a value is never checked as a name. In "binPath= x=
  // start= auto" the text "x=" is simply the value of binPath=.
  for (std::size_t i = from; i < args.size(); i += 2) {
    const std::wstring& name = args[i];
    // A lone "=" is refused by the length check. The test for i + 1 must come before the value is
    // read below, since an odd number of arguments leaves the last name without one.
    if (name.size() < 2 || name.back() != L'=' || i + 1 >= args.size()) return false;
    // Keys are stored in lower case with their "=", so lookups elsewhere must use that form, such
    // as "binpath=". A name given twice keeps its last value.
    out[Lower(name)] = args[i + 1];
  }
  return true;
}

// Translates an option's keyword to its number through the given table. An empty result has two
// meanings, told apart by bad: the option is absent (bad untouched) or its keyword is unknown (bad
// set). Because bad is never cleared here, one flag can collect the outcome of several calls.
std::optional<DWORD> Pick(const std::map<std::wstring, std::wstring>& options, const wchar_t* name,
                          const std::map<std::wstring, DWORD>& values, bool& bad) {
  const auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  const auto v = values.find(Lower(it->second));
  if (v == values.end()) {
    bad = true;
    return std::nullopt;
  }
  return v->second;
}

// Owns the manager and service handles of one command, so each early return closes whatever was
// opened so far. Keep it a local that is not copied: a copy would close the same handles a second
// time.
struct Handles {
  SC_HANDLE scm = nullptr, service = nullptr;
  ~Handles() {
    // The service handle goes first, in the reverse order of opening. Either may still be null
    // when an open failed, and is then skipped.
    if (service) CloseServiceHandle(service);
    if (scm) CloseServiceHandle(scm);
  }
};

// Creating and changing share the option checks. They differ in what a missing option means: a
// default for create, "leave as it is" for config.
int CreateOrConfig(bool create, const std::wstring& name, const std::map<std::wstring, std::wstring>& options) {
  // Unknown names are refused before any handle is opened, so a mistyped option cannot lead to a
  // partly applied change.
  for (const auto& [key, value] : options) {
    if (key != L"type=" && key != L"start=" && key != L"error=" && key != L"binpath=" && key != L"displayname=" &&
        key != L"depend=") {
      return Usage("unknown option");
    }
  }
  bool bad = false;
  const auto type = Pick(options, L"type=", {{L"own", SERVICE_WIN32_OWN_PROCESS}, {L"share", SERVICE_WIN32_SHARE_PROCESS}}, bad);
  const auto start = Pick(options, L"start=",
                          {{L"auto", SERVICE_AUTO_START},
                           {L"demand", SERVICE_DEMAND_START},
                           {L"disabled", SERVICE_DISABLED},
                           {L"boot", SERVICE_BOOT_START},
                           {L"system", SERVICE_SYSTEM_START}},
                          bad);
  const auto error = Pick(options, L"error=",
                          {{L"normal", SERVICE_ERROR_NORMAL},
                           {L"ignore", SERVICE_ERROR_IGNORE},
                           {L"severe", SERVICE_ERROR_SEVERE},
                           {L"critical", SERVICE_ERROR_CRITICAL}},
                          bad);
  // One check is enough for the three lookups above, as any of them may have set the flag. Without
  // it, a misspelt keyword would look like an option not given and silently become the default.
  if (bad) return Usage("invalid option value");
  const auto path = options.find(L"binpath=");
  const auto display = options.find(L"displayname=");
  std::optional<std::wstring> depend;
  if (const auto d = options.find(L"depend="); d != options.end()) {
    std::wstring list;
    // The service API takes dependencies as strings that each end in a zero, with an empty string
    // closing the list. "a/b" becomes a, 0, b and then two more zeros from the line below. The
    // explicit zeros matter because the list is passed as a bare pointer without a length.
    for (wchar_t c : d->second) list += c == L'/' ? L'\0' : c;
    // Kept as an optional so that "depend=" with an empty value stays distinct from no option: the
    // first passes an empty list, the second a null pointer.
    depend = list + L'\0' + L'\0';
  }
  Handles h;
  h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // GetLastError is evaluated as an argument, before Fail prints and before the destructor of h
  // closes anything, so later calls cannot overwrite the code. The other failure returns rely on
  // the same order.
  if (!h.scm) return Fail("OpenSCManager", GetLastError());
  if (create) {
    // Required for create alone; config accepts a missing path and passes null for it.
    if (path == options.end()) return Usage("binPath= is needed");
    // Without DisplayName= the service name doubles as the display name. The other defaults are
    // own process, start on demand and normal error control.
    h.service = CreateServiceW(h.scm, name.c_str(), display == options.end() ? name.c_str() : display->second.c_str(),
                               SERVICE_ALL_ACCESS, type.value_or(SERVICE_WIN32_OWN_PROCESS),
                               start.value_or(SERVICE_DEMAND_START), error.value_or(SERVICE_ERROR_NORMAL),
                               path->second.c_str(), nullptr, nullptr, depend ? depend->c_str() : nullptr, nullptr,
                               nullptr);
    if (!h.service) return Fail("CreateService", GetLastError());
    std::printf("[SC] CreateService SUCCESS\n");
    return 0;
  }
  h.service = OpenServiceW(h.scm, name.c_str(), SERVICE_ALL_ACCESS);
  if (!h.service) return Fail("OpenService", GetLastError());
  // Options not given are passed as SERVICE_NO_CHANGE for numbers and null for strings, which is
  // how this call is told to keep the stored value. With "start= disabled" alone, the start type
  // is the one setting that changes.
  if (!ChangeServiceConfigW(h.service, type.value_or(SERVICE_NO_CHANGE), start.value_or(SERVICE_NO_CHANGE),
                            error.value_or(SERVICE_NO_CHANGE), path == options.end() ? nullptr : path->second.c_str(),
                            nullptr, nullptr, depend ? depend->c_str() : nullptr, nullptr, nullptr,
                            display == options.end() ? nullptr : display->second.c_str())) {
    return Fail("ChangeServiceConfig", GetLastError());
  }
  std::printf("[SC] ChangeServiceConfig SUCCESS\n");
  return 0;
}

// The text is taken by value because the structure below holds a pointer to writable characters.
// That pointer refers to this copy, which lives until the call is done.
int Description(const std::wstring& name, std::wstring text) {
  Handles h;
  h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!h.scm) return Fail("OpenSCManager", GetLastError());
  h.service = OpenServiceW(h.scm, name.c_str(), SERVICE_ALL_ACCESS);
  if (!h.service) return Fail("OpenService", GetLastError());
  SERVICE_DESCRIPTIONW d{text.data()};
  if (!ChangeServiceConfig2W(h.service, SERVICE_CONFIG_DESCRIPTION, &d)) {
    return Fail("ChangeServiceConfig2", GetLastError());
  }
  std::printf("[SC] ChangeServiceConfig2 SUCCESS\n");
  return 0;
}

int Failure(const std::wstring& name, const std::map<std::wstring, std::wstring>& options) {
  const auto reset = options.find(L"reset=");
  const auto actions = options.find(L"actions=");
  // Both options are needed, and the size check refuses any third one. Repeated names were already
  // merged by the map, so they do not count twice.
  if (reset == options.end() || actions == options.end() || options.size() != 2) return Usage("reset= and actions=");
  std::vector<SC_ACTION> list;
  std::vector<std::wstring> parts;
  std::wstring part;
  // The added "/" flushes the last piece through the same branch as the others.
  // "restart/60000/none/0" gives four pieces, while a trailing "/" in the input adds an empty
  // fifth and fails the pair check.
  for (wchar_t c : actions->second + L"/") {
    if (c == L'/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (parts.size() % 2 != 0) return Usage("actions= takes pairs");
  // std::stoul throws on a text that does not start with a number and on one out of range. The
  // block also covers the reset= value, which is converted after the handles are open; unwinding
  // closes them before the catch returns.
  try {
    for (std::size_t i = 0; i < parts.size(); i += 2) {
      const std::wstring kind = Lower(parts[i]);
      SC_ACTION_TYPE type = SC_ACTION_NONE;
      if (kind == L"restart") {
        type = SC_ACTION_RESTART;
      } else if (kind != L"none" && kind != L"\"\"" && !kind.empty()) {
        return Usage("unknown action");
      }
      // Even positions hold the kind and odd ones the delay, so the earlier check for an even
      // count keeps i + 1 in range. "restart/60000" becomes one restart action after 60000
      // milliseconds.
      list.push_back({type, static_cast<DWORD>(std::stoul(parts[i + 1]))});
    }
    Handles h;
    h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h.scm) return Fail("OpenSCManager", GetLastError());
    h.service = OpenServiceW(h.scm, name.c_str(), SERVICE_ALL_ACCESS);
    if (!h.service) return Fail("OpenService", GetLastError());
    // The action array is borrowed from list, which must stay alive and unchanged until the call
    // below returns.
    SERVICE_FAILURE_ACTIONSW f{static_cast<DWORD>(std::stoul(reset->second)), nullptr, nullptr,
                               static_cast<DWORD>(list.size()), list.data()};
    if (!ChangeServiceConfig2W(h.service, SERVICE_CONFIG_FAILURE_ACTIONS, &f)) {
      return Fail("ChangeServiceConfig2", GetLastError());
    }
  } catch (const std::exception&) {
    return Usage("a number is expected");
  }
  std::printf("[SC] ChangeServiceConfig2 SUCCESS\n");
  return 0;
}

// The names Windows' tool prints for a service type, state, start type and
// error control.
std::string TypeText(DWORD type) {
  std::string text;
  // The interactive flag is masked off so that it does not hide the base type, then added again as
  // a suffix. The number printed keeps all bits: an interactive own-process service shows as "110
  // WIN32_OWN_PROCESS  (interactive)".
  switch (type & ~SERVICE_INTERACTIVE_PROCESS) {
    case SERVICE_KERNEL_DRIVER: text = "KERNEL_DRIVER"; break;
    case SERVICE_FILE_SYSTEM_DRIVER: text = "FILE_SYSTEM_DRIVER"; break;
    case SERVICE_WIN32_OWN_PROCESS: text = "WIN32_OWN_PROCESS"; break;
    case SERVICE_WIN32_SHARE_PROCESS: text = "WIN32_SHARE_PROCESS"; break;
    default: text = "WIN32"; break;
  }
  if (type & SERVICE_INTERACTIVE_PROCESS) text += "  (interactive)";
  char line[96];
  std::snprintf(line, sizeof line, "%x  %s", static_cast<unsigned>(type), text.c_str());
  return line;
}

const char* StateText(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

const char* StartText(DWORD start) {
  switch (start) {
    case SERVICE_BOOT_START: return "BOOT_START";
    case SERVICE_SYSTEM_START: return "SYSTEM_START";
    case SERVICE_AUTO_START: return "AUTO_START";
    case SERVICE_DEMAND_START: return "DEMAND_START";
    case SERVICE_DISABLED: return "DISABLED";
    default: return "UNKNOWN";
  }
}

const char* ErrorControlText(DWORD error) {
  switch (error) {
    case SERVICE_ERROR_IGNORE: return "IGNORE";
    case SERVICE_ERROR_NORMAL: return "NORMAL";
    case SERVICE_ERROR_SEVERE: return "SEVERE";
    case SERVICE_ERROR_CRITICAL: return "CRITICAL";
    default: return "UNKNOWN";
  }
}

// A service's status block as "sc query" prints it; with the process, as
// "sc queryex" and "sc start" print it.
void PrintStatus(const SERVICE_STATUS_PROCESS& s, bool withProcess) {
  std::printf("        TYPE               : %s\n", TypeText(s.dwServiceType).c_str());
  std::printf("        STATE              : %u  %s\n", static_cast<unsigned>(s.dwCurrentState),
              StateText(s.dwCurrentState));
  // The line of accepted controls is left out for a stopped service, so the block is one line
  // shorter in that state.
  if (s.dwCurrentState != SERVICE_STOPPED) {
    std::printf("                                (%s, %s, %s)\n",
                (s.dwControlsAccepted & SERVICE_ACCEPT_STOP) ? "STOPPABLE" : "NOT_STOPPABLE",
                (s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) ? "PAUSABLE" : "NOT_PAUSABLE",
                (s.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN) ? "ACCEPTS_SHUTDOWN" : "IGNORES_SHUTDOWN");
  }
  std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", static_cast<unsigned>(s.dwWin32ExitCode),
              static_cast<unsigned>(s.dwWin32ExitCode));
  std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", static_cast<unsigned>(s.dwServiceSpecificExitCode),
              static_cast<unsigned>(s.dwServiceSpecificExitCode));
  std::printf("        CHECKPOINT         : 0x%x\n", static_cast<unsigned>(s.dwCheckPoint));
  std::printf("        WAIT_HINT          : 0x%x\n", static_cast<unsigned>(s.dwWaitHint));
  if (withProcess) {
    std::printf("        PID                : %u\n", static_cast<unsigned>(s.dwProcessId));
    std::printf("        FLAGS              :\n");
  }
}

// Fills the caller's structure and leaves the last error in place on failure, so callers can pass
// GetLastError straight to Fail. The handle must have been opened with SERVICE_QUERY_STATUS.
bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed) != FALSE;
}

// Asks for connect and query rights alone, unlike the commands that change configuration. The name
// printed is the one typed, not one read back from the service table.
int QueryOne(const std::wstring& name, bool withProcess) {
  Handles h;
  h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!h.scm) return Fail("OpenSCManager", GetLastError());
  h.service = OpenServiceW(h.scm, name.c_str(), SERVICE_QUERY_STATUS);
  if (!h.service) return Fail("EnumQueryServicesStatus:OpenService", GetLastError());
  SERVICE_STATUS_PROCESS status{};
  if (!QueryStatus(h.service, status)) return Fail("EnumQueryServicesStatus:QueryServiceStatus", GetLastError());
  std::printf("\nSERVICE_NAME: %s\n", Narrow(name).c_str());
  PrintStatus(status, withProcess);
  return 0;
}

// Every service in the chosen states, by name, each with its display name.
int QueryAll(const std::map<std::wstring, std::wstring>& options, bool withProcess) {
  // Without state= the active services are listed, so stopped ones need "inactive" or "all".
  DWORD state = SERVICE_ACTIVE;
  for (const auto& [key, value] : options) {
    if (key == L"state=") {
      const std::wstring v = Lower(value);
      if (v == L"active") state = SERVICE_ACTIVE;
      else if (v == L"inactive") state = SERVICE_INACTIVE;
      else if (v == L"all") state = SERVICE_STATE_ALL;
      else return Usage("state= takes active, inactive or all");
    } else if (key != L"type=") {
      return Usage("unknown option");
    }
  }
  Handles h;
  h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  if (!h.scm) return Fail("OpenSCManager", GetLastError());
  std::vector<std::pair<std::wstring, std::wstring>> names;
  DWORD resume = 0;
  // Elements of eight bytes give the buffer the alignment that the records, which contain
  // pointers, require. 8192 of them make 65536 bytes.
  std::vector<std::uint64_t> buffer(8192);
  for (;;) {
    DWORD needed = 0, count = 0;
    const BOOL ok = EnumServicesStatusW(h.scm, SERVICE_WIN32, state, reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.data()),
                                        static_cast<DWORD>(buffer.size() * sizeof buffer[0]), &needed, &count, &resume);
    // The last error is meaningful after a failed call only, so success is mapped to 0 here.
    // ERROR_MORE_DATA is not treated as a failure: the records already delivered are still used.
    const DWORD error = ok ? 0 : GetLastError();
    if (!ok && error != ERROR_MORE_DATA) return Fail("EnumServicesStatus", error);
    const auto* records = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
    // The strings are copied because the records point into the buffer, which the next pass
    // overwrites.
    for (DWORD i = 0; i < count; ++i) names.emplace_back(records[i].lpServiceName, records[i].lpDisplayName);
    if (ok || resume == 0) break;
    if (count == 0) buffer.resize(needed / sizeof buffer[0] + 1);
  }
  // Status is read afresh for each name rather than taken from the enumeration, whose records lack
  // the process id. A service may therefore print a state it entered after it was listed.
  for (const auto& [name, display] : names) {
    Handles s;
    s.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (s.scm) s.service = OpenServiceW(s.scm, name.c_str(), SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status{};
    if (!s.service || !QueryStatus(s.service, status)) continue;  // deleted meanwhile
    std::printf("\nSERVICE_NAME: %s\nDISPLAY_NAME: %s\n", Narrow(name).c_str(), Narrow(display).c_str());
    PrintStatus(status, withProcess);
  }
  return 0;
}

int Start(const std::wstring& name, const std::vector<std::wstring>& arguments) {
  Handles h;
  h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!h.scm) return Fail("OpenSCManager", GetLastError());
  h.service = OpenServiceW(h.scm, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
  if (!h.service) return Fail("OpenService", GetLastError());
  // These are borrowed pointers into the strings of arguments, which must outlive the
  // StartServiceW call. With no arguments, null is passed instead of the data of an empty vector.
  std::vector<LPCWSTR> vector;
  for (const auto& a : arguments) vector.push_back(a.c_str());
  if (!StartServiceW(h.service, static_cast<DWORD>(vector.size()), vector.empty() ? nullptr : vector.data())) {
    return Fail("StartService", GetLastError());
  }
  // The start has begun once the service's main routine runs; it has succeeded
  // once the service says RUNNING. Wait while it reports progress (a new check
  // point within its wait hint), as a start command on this system waits.
  SERVICE_STATUS_PROCESS status{};
  if (!QueryStatus(h.service, status)) return Fail("QueryServiceStatusEx", GetLastError());
  // Two clocks run from here: begun never moves and bounds the whole wait, while progressed
  // restarts at each new check point. The steady clock keeps changes of the system time out of
  // both.
  const auto begun = std::chrono::steady_clock::now();
  auto progressed = begun;
  DWORD checkpoint = status.dwCheckPoint;
  bool late = false;
  while (status.dwCurrentState == SERVICE_START_PENDING) {
    const auto now = std::chrono::steady_clock::now();
    // Worked out on every pass, since the service may report a new hint as it goes. A hint of 0 is
    // raised to 1000 and gives 2 seconds; a hint of 5000 gives 10 seconds.
    const auto hint = 2 * std::chrono::milliseconds(std::max<DWORD>(status.dwWaitHint, kLeastStartWait));
    if (now - progressed > hint || now - begun > kLongestStartWait) {
      late = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!QueryStatus(h.service, status)) return Fail("QueryServiceStatusEx", GetLastError());
    // Any change counts as progress, not just an increase. A service that stays pending with the
    // same check point lets progressed age until the test above ends the wait.
    if (status.dwCheckPoint != checkpoint) {
      checkpoint = status.dwCheckPoint;
      progressed = std::chrono::steady_clock::now();
    }
  }
  int code = 0;
  // Giving up does not stop the service: the command reports a timeout and the status block below
  // still shows the last state read.
  if (late) {
    code = Fail("StartService", ERROR_SERVICE_REQUEST_TIMEOUT);
  } else if (status.dwCurrentState == SERVICE_STOPPED && status.dwWin32ExitCode != ERROR_SUCCESS) {
    // The service ended its start with an error: its own code where it gives
    // one (under ERROR_SERVICE_SPECIFIC_ERROR), else the Windows error.
    Fail("StartService", status.dwWin32ExitCode);
    // The printed code and the returned one can differ. With ERROR_SERVICE_SPECIFIC_ERROR (1066)
    // and a service code of 5, the text above names 1066 and the function returns 5.
    code = static_cast<int>(status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                                ? status.dwServiceSpecificExitCode
                                : status.dwWin32ExitCode);
    // A service may announce a specific error and leave its own code at 0. Falling back to the
    // general code keeps the failed start from being returned as success.
    if (code == 0) code = static_cast<int>(status.dwWin32ExitCode);
  }
  std::printf("\nSERVICE_NAME: %s\n", Narrow(name).c_str());
  PrintStatus(status, true);
  return code;
}

// Sends the request and returns without waiting, so the state printed is what the service reported
// in reply and may well be STOP_PENDING.
int Stop(const std::wstring& name) {
  Handles h;
  h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!h.scm) return Fail("OpenSCManager", GetLastError());
  h.service = OpenServiceW(h.scm, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!h.service) return Fail("OpenService", GetLastError());
  SERVICE_STATUS status{};
  if (!ControlService(h.service, SERVICE_CONTROL_STOP, &status)) return Fail("ControlService", GetLastError());
  // ControlService fills the older structure without process fields. The values are copied in
  // member order to suit PrintStatus; the two zeros stand for process id and flags, which the
  // false below keeps out of the output.
  SERVICE_STATUS_PROCESS shown{status.dwServiceType, status.dwCurrentState, status.dwControlsAccepted,
                               status.dwWin32ExitCode, status.dwServiceSpecificExitCode, status.dwCheckPoint,
                               status.dwWaitHint, 0, 0};
  std::printf("\nSERVICE_NAME: %s\n", Narrow(name).c_str());
  PrintStatus(shown, false);
  return 0;
}

int Delete(const std::wstring& name) {
  Handles h;
  h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!h.scm) return Fail("OpenSCManager", GetLastError());
  // DELETE is the one right that DeleteService needs, so no wider access is requested.
  h.service = OpenServiceW(h.scm, name.c_str(), DELETE);
  if (!h.service) return Fail("OpenService", GetLastError());
  if (!DeleteService(h.service)) return Fail("DeleteService", GetLastError());
  std::printf("[SC] DeleteService SUCCESS\n");
  return 0;
}

int QueryConfig(const std::wstring& name) {
  Handles h;
  h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!h.scm) return Fail("OpenSCManager", GetLastError());
  h.service = OpenServiceW(h.scm, name.c_str(), SERVICE_QUERY_CONFIG);
  if (!h.service) return Fail("OpenService", GetLastError());
  DWORD needed = 0;
  // This call is meant to fail: with no buffer it reports the size in needed. Any error other than
  // ERROR_INSUFFICIENT_BUFFER, such as a real query failure, ends the command on the next line.
  QueryServiceConfigW(h.service, nullptr, 0, &needed);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Fail("QueryServiceConfig", GetLastError());
  // Rounds up to whole eight-byte elements, which also aligns the structure placed there. For 300
  // bytes, 300 / 8 + 1 is 38 elements or 304 bytes; an exact multiple gets one spare element.
  std::vector<std::uint64_t> buffer(needed / sizeof(std::uint64_t) + 1);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
  if (!QueryServiceConfigW(h.service, config, static_cast<DWORD>(buffer.size() * sizeof buffer[0]), &needed)) {
    return Fail("QueryServiceConfig", GetLastError());
  }
  // Guards against null members, because building a std::wstring from a null pointer is undefined.
  // The strings belong to buffer, so it must outlive the printing.
  const auto text = [](LPCWSTR t) { return t ? Narrow(t) : std::string(); };
  std::printf("[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: %s\n", Narrow(name).c_str());
  std::printf("        TYPE               : %s\n", TypeText(config->dwServiceType).c_str());
  std::printf("        START_TYPE         : %-3u %s\n", static_cast<unsigned>(config->dwStartType),
              StartText(config->dwStartType));
  std::printf("        ERROR_CONTROL      : %-3u %s\n", static_cast<unsigned>(config->dwErrorControl),
              ErrorControlText(config->dwErrorControl));
  std::printf("        BINARY_PATH_NAME   : %s\n", text(config->lpBinaryPathName).c_str());
  std::printf("        LOAD_ORDER_GROUP   : %s\n", text(config->lpLoadOrderGroup).c_str());
  std::printf("        TAG                : %u\n", static_cast<unsigned>(config->dwTagId));
  std::printf("        DISPLAY_NAME       : %s\n", text(config->lpDisplayName).c_str());
  const wchar_t* dependency = config->lpDependencies;
  bool first = true;
  // Walks the zero-separated list until its closing empty string. For a, 0, b, 0, 0 it prints a,
  // moves on two characters to b, then two more to the final zero and stops.
  while (dependency && *dependency) {
    std::printf("        %s : %s\n", first ? "DEPENDENCIES      " : "                  ", Narrow(dependency).c_str());
    first = false;
    dependency += std::wcslen(dependency) + 1;
  }
  // If first is still true, nothing was printed in the loop, so the label appears with no value.
  if (first) std::printf("        DEPENDENCIES       :\n");
  std::printf("        SERVICE_START_NAME : %s\n", text(config->lpServiceStartName).c_str());
  return 0;
}

// Passed to AnswerHelpOrVersion by main. Run does not print it, but two of its messages send the
// user to "sc --help", so a command or option added there needs a line here too.
constexpr char kUsageText[] =
    "DESCRIPTION:\n"
    "        SC is a command line program used for communicating with the\n"
    "        Service Control Manager and services.\n"
    "USAGE:\n"
    "        sc <command> [service name] <option1> <option2>...\n"
    "\n"
    "        Commands:\n"
    "          query-----------Queries the status for a service, or\n"
    "                          enumerates the status for types of services.\n"
    "          queryex---------Queries the extended status for a service, or\n"
    "                          enumerates the status for types of services.\n"
    "          start-----------Starts a service and waits while it starts;\n"
    "                          fails when it stops with an error.\n"
    "          stop------------Sends a STOP request to a service.\n"
    "          config----------Changes the configuration of a service (persistent).\n"
    "          description-----Changes the description of a service.\n"
    "          failure---------Changes the actions taken by a service upon failure.\n"
    "          qc--------------Queries the configuration information for a service.\n"
    "          delete----------Deletes a service (from the registry).\n"
    "          create----------Creates a service. (adds it to the registry).\n"
    "\n"
    "        Options of query and queryex: state= active|inactive|all\n"
    "        Options of create and config: type= own|share start= auto|demand|disabled\n"
    "          error= normal|ignore|severe|critical binPath= <command line>\n"
    "          DisplayName= <text> depend= <name/name/...>\n"
    "        Options of failure: reset= <seconds> actions= restart/<ms>/none/<ms>...\n";

}  // namespace

// Returns the full code, not the exit status. The order of the checks decides which message a bad
// command line gets, because the command word itself is rejected last.
int Run(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(Wide(argv[i]));
  if (args.empty()) return Usage("a command is needed (sc --help lists them)");
  const std::wstring command = Lower(args[0]);
  std::map<std::wstring, std::wstring> options;
  if (command == L"query" || command == L"queryex") {
    const bool withProcess = command == L"queryex";
    // An argument longer than one character that ends in "=" starts the options and leads to the
    // full list. Anything else is a service name and must be the last argument.
    if (args.size() >= 2 && !(args[1].size() > 1 && args[1].back() == L'=')) {
      if (args.size() != 2) return Usage("query takes one service name");
      return QueryOne(args[1], withProcess);
    }
    if (!ParseOptions(args, 1, options)) return Usage("options are pairs of name= and value");
    return QueryAll(options, withProcess);
  }
  if (args.size() < 2) return Usage("a command and a service name are needed");
  const std::wstring& name = args[1];
  // Arguments after the name go to the service untouched. This must stay ahead of the ParseOptions
  // call below, which would refuse words that are not pairs.
  if (command == L"start") return Start(name, std::vector<std::wstring>(args.begin() + 2, args.end()));
  if (command == L"stop" || command == L"delete" || command == L"qc") {
    if (args.size() != 2) return Usage("the command takes a service name only");
    if (command == L"stop") return Stop(name);
    if (command == L"delete") return Delete(name);
    return QueryConfig(name);
  }
  if (command == L"description") {
    if (args.size() != 3) return Usage("description takes one text");
    return Description(name, args[2]);
  }
  // Reached by create, config, failure and unknown words alike. An unknown command followed by
  // stray words therefore gets the message about pairs, and the one about the command only if its
  // options parse.
  if (!ParseOptions(args, 2, options)) return Usage("options are pairs of name= and value");
  if (command == L"create") return CreateOrConfig(true, name, options);
  if (command == L"config") return CreateOrConfig(false, name, options);
  if (command == L"failure") return Failure(name, options);
  return Usage("unknown command (sc --help lists them)");
}

int main(int argc, char** argv) {
  // A value here means the request was already answered, so its status is returned and Run is not
  // called.
  if (const auto status = platform::AnswerHelpOrVersion(argc, argv, "sc", kUsageText)) return *status;
  const int code = Run(argc, argv);
  if (code == 0) return 0;
  // Error 1060 is 0x424 and leaves as 36, and 1639 is 0x667 and leaves as 103. A code such as 1024
  // has a zero low byte, which would read as success, so 255 takes its place.
  return (code & 0xFF) != 0 ? (code & 0xFF) : 255;
}
