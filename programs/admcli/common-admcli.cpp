/*
 * Turns a command line into the values a command works with. AddAuthOptions and ParseCommandArgs
 * come first: they complete the option list, fill the map and load the configuration, and the
 * reading functions then take values from that map. The login and password readers fall back to a
 * console prompt when they are left with an empty value. The principal functions bring account
 * names to one spelling and ask the platform for a SID when a name lies outside the default realm.
 */
#include "admcli/common-admcli.h"

#include <sys/stat.h>

#include <cwctype>

#include "admcli/cfg.h"
#include "admcli/console.h"
#include "admcli/util.h"
#include "cmid/cmid.h"
#include "platform/base/errors.h"
#include "platform/security/accounts.h"
#include "platform/security/sid-text.h"

namespace ob_str {

// The unnamed pointer carries no value; its type alone selects this overload. An option given
// twice, or with more than one value, throws before anything is stored.
void validate(boost::any& value, const std::vector<std::wstring>& values, shredded_wstring*, int) {
  boost::program_options::validators::check_first_occurrence(value);
  const std::wstring& text = boost::program_options::validators::get_single_string(values);
  value = boost::any(shredded_wstring(text.begin(), text.end()));
}

}  // namespace ob_str

namespace admcli {

po::options_description_easy_init AddAuthOptions(po::options_description& options) {
  auto add = options.add_options();
  // The defaults put these options in the map even when the user leaves them out, so their readers
  // test for an empty text, not for a missing option.
  add("rarod,i", po::wvalue<std::wstring>()->default_value(L"", "from config"),
      "authorization server as host[:port]");
  add("kerb-login,k", po::wvalue<std::wstring>()->default_value(L"", "from config"), "kerberos login");
  add("kerb-pwd,s", po::wvalue<Password>()->default_value(Password(), "from config"), "kerberos password");
  add("read-cfg,f", po::wvalue<std::wstring>()->default_value(L"admcli.cfg", "admcli.cfg"), "read config from <path>");
  add("cmd-help,H", "print argument list for this command");
  return add;
}

bool ParseCommandArgs(int argc, wchar_t** argv, const po::options_description& options, po::variables_map& map) {
  po::store(po::wcommand_line_parser(argc, argv).options(options).run(), map);
  if (map.count("cmd-help") != 0) {
    CConsoleModeGuard mode(kTextMode);
    std::ostringstream listing;
    listing << options << "\n";
    Out() << listing.str();
    Out().Flush();
    return false;
  }
  // Configuration trouble does not stop the command: a missing file gives a warning, and so does
  // an exception while reading it.
  try {
    const std::wstring path = map["read-cfg"].as<std::wstring>();
    struct stat status {};
    if (::stat(Utf8(path).c_str(), &status) == 0) {
      CCfgImpl::Instance().Read(path);
    } else {
      Err() << L"WARNING: Can not open file \"" << path << L"\"." << Endl;
    }
  } catch (const std::exception& e) {
    PrintError(L"WARNING", e);
  }
  po::notify(map);
  return true;
}

void ThrowRequired(const std::string& name) {
  ob::ThrowMessage("<" + name + "> required. Try -H flag for this command help", OB_WHERE);
}

std::uint32_t ExtractIpArg(const po::variables_map& map, const std::string& name) {
  std::string text;
  ExtractArg(map, name, text);
  return ParseIp(text, false);
}

void ExtractHostPort(const po::variables_map& map, const std::string& name, const std::wstring& defaultPort,
                     std::wstring& host, std::wstring& port) {
  // A host the caller already holds becomes the fallback; with an empty one the option must be in
  // the map, or ExtractArg throws.
  if (host.empty()) {
    ExtractArg(map, name, host);
  } else {
    ExtractArg(map, name, host, std::wstring(host));
  }
  // The port is copied before the host is cut, or it would be lost. "box:902" gives "box" and
  // "902"; "box" gives the default port; "box:" gives an empty port, as the default serves only a
  // text without a colon.
  const auto colon = host.find(L':');
  if (colon == std::wstring::npos) {
    port = defaultPort;
  } else {
    port = host.substr(colon + 1);
    host.erase(colon);
  }
}

void ReadLoginArgs(const po::variables_map& map, const std::string& prefix, std::wstring& login, Password& password,
                   bool keep) {
  std::wstring given;
  ExtractArg(map, prefix + "-login", given, std::wstring());
  if (!given.empty()) {
    // Without keep, a login the caller holds does not count and the prompt replaces it; the
    // password below follows the same rule.
    login = given;
  } else if (!keep || login.empty()) {
    Out() << L"Enter Username: ";
    login = ReadWord();
  }
  Password givenPassword;
  ExtractArg(map, prefix + "-pwd", givenPassword, Password());
  if (!givenPassword.empty()) {
    password = givenPassword;
  } else if (!keep || password.empty()) {
    Password typed;
    ReadPassword(L"Enter password: ", typed);
    password = typed;
  }
}

Password ReadPasswordArg(const po::variables_map& map, const std::string& name, const std::wstring& prompt) {
  Password password;
  // The empty fallback treats an option with an empty value like an absent one, so both lead to
  // the prompt.
  ExtractArg(map, name, password, Password());
  if (password.empty()) {
    ReadPassword(prompt, password);
    // Nothing typed (or standard input at its end): the option is still missing.
    if (password.empty()) ThrowRequired(name);
  }
  return password;
}

rarod::creds_t ReadCredsArgs(const po::variables_map& map, const std::string& login, const std::string& password) {
  rarod::creds_t creds;
  // Read before the password, so that a missing user name is refused before anyone is asked to
  // type.
  ExtractArg(map, login, creds.user);
  creds.password = ReadPasswordArg(map, password, L"Enter password: ");
  return creds;
}

rarod::creds_t ReadCredsArgs(const po::variables_map& map, const std::string& host, const std::string& login,
                             const std::string& password) {
  rarod::creds_t creds;
  ExtractArg(map, host, creds.host);
  ExtractArg(map, login, creds.user);
  creds.password = ReadPasswordArg(map, password, L"Enter password: ");
  return creds;
}

// The "@" form is tried before the backslash form. "Bob@corp" and "CORP\Bob" both give "bob@CORP";
// "Bob" or "Bob@" with the default realm "lab" gives "bob@LAB"; with no realm at all the result is
// just "bob".
std::wstring NormalizePrincipal(const std::wstring& name, const std::wstring& defaultRealm) {
  std::wstring user = name;
  std::wstring realm;
  if (const auto at = name.find(L'@'); at != std::wstring::npos) {
    user = name.substr(0, at);
    realm = name.substr(at + 1);
  } else if (const auto slash = name.find(L'\\'); slash != std::wstring::npos) {
    realm = name.substr(0, slash);
    user = name.substr(slash + 1);
  }
  if (realm.empty()) realm = defaultRealm;
  for (wchar_t& c : user) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  if (realm.empty()) return user;
  for (wchar_t& c : realm) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return user + L"@" + realm;
}

std::wstring NormalizePrincipalDefault(const std::wstring& name) {
  return NormalizePrincipal(name, cmidGetDefaultRealmSuffix());
}

namespace {

std::wstring Name2Sid(const std::wstring& account) {
  // The buffer has the largest size a SID can take, so no first call is needed to ask for the
  // length.
  std::uint8_t sid[SECURITY_MAX_SID_SIZE] = {};
  DWORD sidSize = sizeof sid;
  wchar_t domain[256] = {};
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sidSize, domain, &domainSize, &use)) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) ob::ThrowCode(GetLastError(), OB_WHERE);
  // The text is copied first because ConvertSidToStringSidW allocates it and the caller must
  // release it with LocalFree.
  std::wstring result = text;
  LocalFree(text);
  return result;
}

}  // namespace

std::wstring ResolvePrincipal(const std::wstring& name) {
  const std::wstring realm = cmidGetDefaultRealmSuffix();
  const std::wstring normalized = NormalizePrincipal(name, realm);
  if (normalized.size() >= realm.size() && normalized.compare(normalized.size() - realm.size(), realm.size(), realm) == 0) {
    return normalized;
  }
  // The lookup takes the name as it was given, not the normalized form; an account that cannot be
  // found throws the platform's error code.
  return Name2Sid(name);
}

}  // namespace admcli
