// The remote transport over SSH (libssh): a real host reached on its SSH port.
//
// The host's key must be in the known-hosts file <machine root>/ssh/known_hosts
// (OpenSSH format; a port other than 22 is written "[host]:port"): an unknown or
// changed key refuses the connection with a text that names the key's SHA256
// fingerprint and the file. The account logs in with its user part (the domain
// of "domain\user" or "user@domain" is not used by SSH) and its password, or
// with a private key file when the setting KeyFile names one.
//
// The host keeps what a Windows host would have under a folder of its own (the
// setting HostFolder): drive/<letter>/... holds its drives ("C:\x" is
// drive/C/x, the system folder C:\Windows) and registry.txt its HKLM string
// values, one a line: sub key <TAB> value name <TAB> data.
//
// A command line of the form cmd.exe /c "<program> <arguments>" [with
// " || exit 1" inside the quotes] runs on the host as its program with those
// arguments, in the system folder, %SystemRoot% expanded and every argument that
// is a Windows path turned into the host's path. No argument reaches a shell
// unquoted: the exec request carries a fixed script and each argument quoted.
// The process runs apart from the connection; its exit status is left in a
// temporary file of the host that the stop events read (and remove) over the
// same or a later connection of the same transport.
//
// Settings, HKLM\SOFTWARE\Orbeline\Kelvo\RemoteExecution: "Port" (REG_DWORD,
// default 22), "KeyFile" (REG_SZ, default none: password), "HostFolder" (REG_SZ,
// default "/var/lib/kelvo/host"). Read at every connection.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmid/local/remote-session.h"

namespace cmid_local {

struct SSshSettings {
  unsigned port = 22;
  std::filesystem::path key_file;
  std::string host_folder = "/var/lib/kelvo/host";
  std::filesystem::path known_hosts;
};

// The settings of this machine, defaults where missing.
SSshSettings ReadSshSettings();

// A transport that reads the settings at each connection, or uses the ones given.
std::shared_ptr<IRemoteTransport> MakeSshTransport();
std::shared_ptr<IRemoteTransport> MakeSshTransport(SSshSettings settings);

// One argument for a POSIX shell: in single quotes, each "'" as '\''.
std::string ShellQuote(const std::string& text);

// A command line of the accepted form taken apart: the program and its
// arguments (Windows paths mapped below host_folder, %SystemRoot% expanded) and
// whether " || exit 1" ends it. Returns the provider's answer: 0, 21 for another
// form, 9 for a path that leaves the host folder.
std::uint32_t ParseCommandLine(const std::wstring& command_line, const std::string& host_folder,
                               std::vector<std::string>* args, bool* or_exit);

// "X:\a\b" as the path below host_folder/drive/X; none for other forms and for a
// path with a ".." part.
std::optional<std::string> MapWindowsPath(const std::string& host_folder, const std::wstring& path);

}  // namespace cmid_local
