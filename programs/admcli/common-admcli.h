// What every command shares: its option list with the connection options, the
// parsing (which answers -H and loads the configuration file), taking values out
// of the parsed map, the login prompts and the principal names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "commonlib/error.h"
#include "commonlib/shredder.h"
#include "rarod/records.h"

namespace ob_str {
// Lets a password option's value go straight into wiping memory.
void validate(boost::any& value, const std::vector<std::wstring>& values, shredded_wstring*, int);
}  // namespace ob_str

namespace admcli {

namespace po = boost::program_options;

using Password = ob_str::shredded_wstring;

// An option list of a command: its caption, line length 80, description width 40.
inline po::options_description Options(const std::string& caption) { return po::options_description(caption, 80, 40); }

// Appends rarod,i / kerb-login,k / kerb-pwd,s / read-cfg,f / cmd-help,H.
po::options_description_easy_init AddAuthOptions(po::options_description& options);

// Parses the arguments (argv[0] skipped); prints the list and returns false for
// -H; loads the configuration file -f names, warning when it cannot.
bool ParseCommandArgs(int argc, wchar_t** argv, const po::options_description& options, po::variables_map& map);

[[noreturn]] void ThrowRequired(const std::string& name);

// The option's value, else the default; a missing option without a default throws
// "<name> required. Try -H flag for this command help".
template <typename T>
void ExtractArg(const po::variables_map& map, const std::string& name, T& value) {
  if (map.count(name) == 0) ThrowRequired(name);
  value = map[name].as<T>();
}
template <typename T, typename D>
void ExtractArg(const po::variables_map& map, const std::string& name, T& value, const D& fallback) {
  if (map.count(name) != 0) {
    value = map[name].as<T>();
  } else {
    value = fallback;
  }
}

// A required address option.
std::uint32_t ExtractIpArg(const po::variables_map& map, const std::string& name);

// Host and port of an option "host[:port]".
void ExtractHostPort(const po::variables_map& map, const std::string& name, const std::wstring& defaultPort,
                     std::wstring& host, std::wstring& port);

// prefix + "-login" and prefix + "-pwd": given values win; with keep, values the
// caller holds stay; otherwise prompts.
void ReadLoginArgs(const po::variables_map& map, const std::string& prefix, std::wstring& login, Password& password,
                   bool keep);

// user and password (and host) of a credential record; the password is prompted
// for when the option is absent.
rarod::creds_t ReadCredsArgs(const po::variables_map& map, const std::string& login, const std::string& password);
rarod::creds_t ReadCredsArgs(const po::variables_map& map, const std::string& host, const std::string& login,
                             const std::string& password);

// An optional password option: its value, else a prompt (a line of standard input
// when it is no terminal). Passwords need not travel on the command line.
Password ReadPasswordArg(const po::variables_map& map, const std::string& name, const std::wstring& prompt);

// name@REALM with a lower-case name and an upper-case realm; REALM\name as input.
std::wstring NormalizePrincipal(const std::wstring& name, const std::wstring& defaultRealm);
std::wstring NormalizePrincipalDefault(const std::wstring& name);
// The principal as rules name it: name@DEFAULT, or the account's SID for another realm.
std::wstring ResolvePrincipal(const std::wstring& name);

}  // namespace admcli
