// The service tool of the system folder ("sc.exe"): changes the service table
// through the service control manager, as the Windows tool does for the
// commands the system uses. Options are pairs "name= value" (the name ends with
// "="; names compare without regard to case).
//
//   sc create <name> [type= own|share] [start= auto|demand|disabled|boot|system]
//             [error= normal|ignore|severe|critical] binPath= <command line>
//             [DisplayName= <text>] [depend= <a/b/...>]
//   sc config <name> (the same options; those not given stay unchanged)
//   sc description <name> <text>
//   sc failure <name> reset= <seconds> actions= <restart|none>/<ms>[/...]
//
// Exit code: 0 on success, else the Windows error of the failing call, or 1639
// (ERROR_INVALID_COMMAND_LINE) for a command line it cannot take, cut to the
// low byte a process exit status holds here (255 when that byte is 0). The full
// code is printed on standard output.
#include <cstdio>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/service/service.h"

namespace {

constexpr int kInvalidCommandLine = 1639;

std::wstring Wide(const char* text) { return platform::WideFromUtf8(text); }

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

int Fail(const char* what, DWORD error) {
  std::printf("[SC] %s FAILED %u\n", what, static_cast<unsigned>(error));
  return static_cast<int>(error);
}

int Usage(const char* why) {
  std::printf("[SC] %s\n", why);
  return kInvalidCommandLine;
}

// "name=" value pairs; false for a name without its value or a text that is no
// option.
bool ParseOptions(const std::vector<std::wstring>& args, std::size_t from, std::map<std::wstring, std::wstring>& out) {
  for (std::size_t i = from; i < args.size(); i += 2) {
    const std::wstring& name = args[i];
    if (name.size() < 2 || name.back() != L'=' || i + 1 >= args.size()) return false;
    out[Lower(name)] = args[i + 1];
  }
  return true;
}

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

struct Handles {
  SC_HANDLE scm = nullptr, service = nullptr;
  ~Handles() {
    if (service) CloseServiceHandle(service);
    if (scm) CloseServiceHandle(scm);
  }
};

int CreateOrConfig(bool create, const std::wstring& name, const std::map<std::wstring, std::wstring>& options) {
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
  if (bad) return Usage("invalid option value");
  const auto path = options.find(L"binpath=");
  const auto display = options.find(L"displayname=");
  std::optional<std::wstring> depend;
  if (const auto d = options.find(L"depend="); d != options.end()) {
    std::wstring list;
    for (wchar_t c : d->second) list += c == L'/' ? L'\0' : c;
    depend = list + L'\0' + L'\0';
  }
  Handles h;
  h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!h.scm) return Fail("OpenSCManager", GetLastError());
  if (create) {
    if (path == options.end()) return Usage("binPath= is needed");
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
  if (!ChangeServiceConfigW(h.service, type.value_or(SERVICE_NO_CHANGE), start.value_or(SERVICE_NO_CHANGE),
                            error.value_or(SERVICE_NO_CHANGE), path == options.end() ? nullptr : path->second.c_str(),
                            nullptr, nullptr, depend ? depend->c_str() : nullptr, nullptr, nullptr,
                            display == options.end() ? nullptr : display->second.c_str())) {
    return Fail("ChangeServiceConfig", GetLastError());
  }
  std::printf("[SC] ChangeServiceConfig SUCCESS\n");
  return 0;
}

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
  if (reset == options.end() || actions == options.end() || options.size() != 2) return Usage("reset= and actions=");
  std::vector<SC_ACTION> list;
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t c : actions->second + L"/") {
    if (c == L'/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (parts.size() % 2 != 0) return Usage("actions= takes pairs");
  try {
    for (std::size_t i = 0; i < parts.size(); i += 2) {
      const std::wstring kind = Lower(parts[i]);
      SC_ACTION_TYPE type = SC_ACTION_NONE;
      if (kind == L"restart") {
        type = SC_ACTION_RESTART;
      } else if (kind != L"none" && kind != L"\"\"" && !kind.empty()) {
        return Usage("unknown action");
      }
      list.push_back({type, static_cast<DWORD>(std::stoul(parts[i + 1]))});
    }
    Handles h;
    h.scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h.scm) return Fail("OpenSCManager", GetLastError());
    h.service = OpenServiceW(h.scm, name.c_str(), SERVICE_ALL_ACCESS);
    if (!h.service) return Fail("OpenService", GetLastError());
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

}  // namespace

int Run(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(Wide(argv[i]));
  if (args.size() < 2) return Usage("a command and a service name are needed");
  const std::wstring command = Lower(args[0]);
  const std::wstring& name = args[1];
  std::map<std::wstring, std::wstring> options;
  if (command == L"description") {
    if (args.size() != 3) return Usage("description takes one text");
    return Description(name, args[2]);
  }
  if (!ParseOptions(args, 2, options)) return Usage("options are pairs of name= and value");
  if (command == L"create") return CreateOrConfig(true, name, options);
  if (command == L"config") return CreateOrConfig(false, name, options);
  if (command == L"failure") return Failure(name, options);
  return Usage("unknown command");
}

int main(int argc, char** argv) {
  const int code = Run(argc, argv);
  if (code == 0) return 0;
  return (code & 0xFF) != 0 ? (code & 0xFF) : 255;
}
