/*
 * Runs the command line of an administration tool. The arguments are first offered to the registry
 * of modes, and if no mode takes them they are parsed as flat switches. One table feeds both the
 * usage listing and the lookup of the mode command behind a switch, while a second one decides
 * which switch wins when several are given. Standard exceptions from either path are logged,
 * printed and turned into -1, and the daemon connection is dropped on the way out.
 */
#include "admcli/admcli.h"

#include <sstream>
#include <string>
#include <vector>

#include "admcli/cfg.h"
#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"
#include "commonlib/log/error-line.h"
#include "commonlib/scope-guard.h"
#include "commonlib/sys/crash-dump.h"
#include "commonlib/winres.h"

namespace admcli {

namespace {

// One flat switch. The mode and word fields are either both set, naming a registered command to
// run, or both null, in which case RunFlat must handle the switch in a branch of its own.
struct SSwitch {
  const char* declaration;
  const char* help;
  // The mode command that carries a deprecated command switch out.
  const char* mode;
  // The command's name within that mode.
  const char* word;
};

// In the order of the listing.
const SSwitch kSwitches[] = {
    {"help", "print this message", nullptr, nullptr},
    {"cmd-help,H", "print argument list for concrete command", nullptr, nullptr},
    {"version,V", "print version", nullptr, nullptr},
    {"write-cfg,Y", "write config to <path>", nullptr, nullptr},
    {"cfg-sample,Z", "print config sample", nullptr, nullptr},
    {"enum-users,N", "print principal list (deprecated)", "users", "enum"},
    {"add-user,A", "add principal (deprecated)", "users", "add"},
    {"del-user,L", "delete principal (deprecated)", "users", "del"},
    {"set-pwd,T", "change user password (deprecated)", "users", "set-pwd"},
    {"set-user-props,P",
     "sets principal`s expire policy, locked\\unlocked state, administrative rights and is password change not "
     "required at first logon option (deprecated)",
     "users", "set-props"},
    {"get-user-props,M",
     "gets principal`s expire policy, locked\\unlocked state, administrative rights and is password change not "
     "required at first logon option (deprecated)",
     "users", "get-props"},
    {"get-pwd-pol", "Print default password policies (deprecated)", "users", "get-pwd-pol"},
    {"set-pwd-pol", "Set default password policy (deprecated)", "users", "set-pwd-pol"},
    {"deploy,D", "deploy (deprecated)", "vagent", "deploy"},
    {"undeploy,U", "undeploy (deprecated)", "vagent", "undeploy"},
    {"enum-vm,J", "print virtual server list (deprecated)", "partakers", "enum-vms"},
    {"rechecksum,R", "refresh VM's files checksums (deprecated)", "vagent", "calc-vm-chsum"},
    {"cfg-chsum,Q", "refresh ESX's configuration files checksums (deprecated)", nullptr, nullptr},
    {"enum-esx,E", "print ESX list (deprecated)", "partakers", "enum-esx"},
    {"enum-targets,K", "print target server list (deprecated)", "targets", "enum"},
    {"add-target,F", "add target to list (deprecated)", "targets", "add"},
    {"del-target,O", "remove target from list (deprecated)", "targets", "del"},
    {"change-target,C", "change target name (deprecated)", "targets", "change"},
    {"add-vlan", "Add VLAN (deprecated)", "vlans", "add"},
    {"enum-rules,S", "print rules for selected ESX (deprecated)", "rules", "enum"},
    {"add-rule,W", "add new rule (deprecated)", "rules", "add"},
    {"del-rule,X", "delete rule (deprecated)", "rules", "del"},
    {"change-rule,G", "change rule (deprecated)", "rules", "change"},
    {"vc-creds,B", "set Virtual Center creds", nullptr, nullptr},
    {"audit,I", "print audit records", "audit", "list"},
    {"import-servers", "imports server list (from file) with rule list (from file, optional)", nullptr, nullptr},
    {"import-users", "imports user list from file (deprecated)", "users", "import"},
};

// The order in which a switch is chosen.
const char* const kCheckOrder[] = {
    "help",        "version",      "cfg-sample",     "write-cfg",    "enum-users",    "add-user",   "del-user",
    "set-pwd",     "get-pwd-pol",  "set-pwd-pol",    "deploy",       "undeploy",      "rechecksum", "cfg-chsum",
    "enum-vm",     "enum-esx",     "enum-targets",   "add-target",   "del-target",    "change-target",
    "add-vlan",    "enum-rules",   "add-rule",       "del-rule",     "change-rule",   "vc-creds",   "audit",
    "import-servers", "import-users", "set-user-props", "get-user-props",
};

// Takes the part before the comma: "write-cfg,Y" gives "write-cfg". A declaration without a short
// letter has no comma, so find returns npos and the whole text is kept.
std::string LongName(const char* declaration) {
  std::string name = declaration;
  return name.substr(0, name.find(','));
}

const SSwitch& FindSwitch(const std::string& name) {
  for (const auto& entry : kSwitches) {
    if (LongName(entry.declaration) == name) return entry;
  }
  // Reached only if the two tables disagree. A new switch needs an entry in both: one that stands
  // in kSwitches alone is parsed and listed but never chosen.
  throw std::logic_error("no switch " + name);
}

po::options_description UnmodedOptions() {
  po::options_description options = Options("Unmoded options");
  auto add = options.add_options();
  // Each switch is registered as a plain flag without a value. The words after it belong to the
  // command's own parser, which reads the arguments again later.
  for (const auto& entry : kSwitches) add(entry.declaration, entry.help);
  return options;
}

void PrintUsage(const po::options_description& unmoded) {
  CConsoleModeGuard mode(kTextMode);
  CModeRegistry::Instance().PrintModes();
  std::ostringstream listing;
  listing << unmoded << "\n";
  Out() << listing.str();
  // Flushed while the mode guard is still alive, so the listing does not stay buffered past the
  // change of mode.
  Out().Flush();
}

void PrintVersion() {
  std::wstring description, version, copyright;
  ob_res::GetVersionInfoVals(nullptr, &description, &version, &copyright);
  Out() << description << L".\nVersion: " << version << L"\n" << copyright << Endl;
}

void PrintCfgSample() {
  Out() << "config sample:\n8<---------------------------\n[rarod]\nhost=<Remote HUman Interface Daemon host>\n"
           "port=<Remote HUman Interface Daemon port (default: 3802)>\n"
           "timeout=<Remote HUman Interface Daemon calls timeout (default: "
        << CCfgImpl::GetDefaultTimeout()
        << " sec)>\n[kerberos]\nprincipal=<kerberos user name>\npassword=<kerberos user password>\n"
           "8<---------------------------"
        << Endl;
}

int WriteCfg(int argc, wchar_t** argv) {
  po::options_description options = Options("Write config arguments");
  // The switch is declared again because this parser sees the whole command line, including the
  // switch that led here.
  options.add_options()("write-cfg,Y", "write config to <path>");
  AddAuthOptions(options);
  // "-Y <path>": the word after the switch is the file to write (and the one
  // whose values are kept), as the switch's help text says; "-f <path>" names
  // it too, and both together are a mistake.
  std::vector<std::wstring> words(argv, argv + argc);
  // Turns "-Y a.cfg" into "-Y --read-cfg a.cfg", so the path arrives as the value of read-cfg. A
  // switch at the very end, or one followed by a word that starts with a dash, is left alone, and
  // only the first match is changed.
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if ((words[i] == L"-Y" || words[i] == L"--write-cfg") && !words[i + 1].empty() && words[i + 1][0] != L'-') {
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, L"--read-cfg");
      break;
    }
  }
  // The pointers are collected after the insertion, which may move the strings, and words must
  // outlive the parsing. The closing null follows the argv convention and is not counted in the
  // size passed on.
  std::vector<wchar_t*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  po::variables_map map;
  if (!ParseCommandArgs(static_cast<int>(words.size()), pointers.data(), options, map)) return 0;
  CCfgImpl& cfg = CCfgImpl::Instance();
  // Only options typed by the user replace values here; a defaulted one leaves what the
  // configuration object already holds. The same test guards the principal and the password below.
  if (!map["rarod"].defaulted()) {
    std::wstring host, port;
    ExtractHostPort(map, "rarod", L"3802", host, port);
    cfg.SetHost(host);
    cfg.SetPort(port);
  }
  if (!map["kerb-login"].defaulted()) cfg.SetPrincipal(map["kerb-login"].as<std::wstring>());
  if (!map["kerb-pwd"].defaulted()) {
    const Password& password = map["kerb-pwd"].as<Password>();
    cfg.SetPassword(std::wstring(password.begin(), password.end()));
  }
  cfg.Write(map["read-cfg"].as<std::wstring>());
  return 0;
}

int StoreVcCreds(int argc, wchar_t** argv) {
  po::options_description options = Options("Set Virtual Center arguments");
  options.add_options()("vc-creds,B", "set Virtual Center creds")("host,h", po::wvalue<std::wstring>(),
                                                                 "host as <name|ip>[:port]")(
      "user,u", po::wvalue<std::wstring>(), "user name")("pwd,w", po::wvalue<Password>(), "password");
  AddAuthOptions(options);
  po::variables_map map;
  // When the parser returns false nothing is stored and the exit code is still 0.
  if (!ParseCommandArgs(argc, argv, options, map)) return 0;
  ConnectToRarod(map);
  rarod::creds_t creds = ReadCredsArgs(map, "host", "user", "pwd");
  std::wstring host, port, taskPort, principal;
  // The call fills four values, but only the daemon's host is used. The credentials are named
  // after that host and not after the vCenter: with the daemon on srv1 the name is
  // "Kelvo-VC-srv1", whatever --host says.
  cmidGetRarod(L"", &host, &port, &taskPort, &principal);
  cmidSaveCreds(L"Kelvo-VC-" + host, creds);
  return 0;
}

// Needs an entry with mode and word set; RunFlat deals with the others before it gets here.
int RunDeprecated(const SSwitch& entry, int argc, wchar_t** argv) {
  const CMode* mode = CModeRegistry::Instance().Find(entry.mode);
  const auto* command = mode == nullptr ? nullptr : &mode->Commands();
  // With no such mode, found is just an empty iterator. It is never compared, because the null
  // test in the next condition comes first; a missing mode and a missing command end in the same
  // error.
  const auto found = command == nullptr ? decltype(command->end()){} : command->find(entry.word);
  if (command == nullptr || found == command->end()) {
    ob::ThrowMessage(std::string("Command '") + entry.mode + " " + entry.word + "' is not available", OB_WHERE);
  }
  CConsoleModeGuard wide(kWideTextMode);
  // Dropping the program name puts the switch where the command word would stand: "admcli -A bob"
  // reaches the handler as "-A bob" with a count of 2.
  found->second.second(argc - 1, argv + 1);
  return 0;
}

int RunFlat(int argc, wchar_t** argv) {
  const po::options_description unmoded = UnmodedOptions();
  po::variables_map map;
  // Options that belong to a single command are unknown at this stage, so they must be let through
  // here instead of raising an error.
  const po::wparsed_options parsed = po::wcommand_line_parser(argc, argv).options(unmoded).allow_unregistered().run();
  po::store(parsed, map);
  po::notify(map);
  // "--vc", the import's vCenter option, is also a prefix of "--vc-creds": that
  // switch counts only when written as more than that prefix.
  bool vcCredsWritten = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    // The rfind test asks whether the argument is a beginning of the full spelling. "--vc-c" has
    // six characters and counts, "--vc" and "--vc-" are too short, and "--vc-credsx" is no
    // beginning of it.
    if (arg == L"-B" || (arg.size() > 5 && std::wstring(L"--vc-creds").rfind(arg, 0) == 0)) vcCredsWritten = true;
  }
  std::string chosen;
  for (const char* name : kCheckOrder) {
    // vc-creds stands before import-servers in the order, so without this skip an import given
    // with "--vc" would be taken for storing credentials.
    if (std::string(name) == "vc-creds" && !vcCredsWritten) continue;
    // The first name found wins, whatever the order on the command line: "-A --help" prints the
    // usage.
    if (map.count(name) != 0) {
      chosen = name;
      break;
    }
  }
  if (chosen.empty()) {
    // A word that is no mode and no switch is named before the usage.
    const std::vector<std::wstring> unknown = po::collect_unrecognized(parsed.options, po::include_positional);
    if (!unknown.empty()) {
      Err() << L"admcli: unknown mode or option '" << unknown.front() << L"'" << Endl;
      Err().Flush();
    }
  }
  if (chosen.empty() || chosen == "help") {
    PrintUsage(unmoded);
    return -1;
  }
  if (chosen == "version") {
    PrintVersion();
    return 0;
  }
  if (chosen == "cfg-sample") {
    PrintCfgSample();
    return -1;
  }
  if (chosen == "write-cfg") return WriteCfg(argc, argv);
  if (chosen == "vc-creds") return StoreVcCreds(argc, argv);
  if (chosen == "import-servers") return ImportServers(argc, argv);
  if (chosen == "cfg-chsum") {
    Out() << L"Done." << Endl;
    return 0;
  }
  // The switches without a mode have all returned by now, so the entry found here names a registry
  // command. A new switch with null fields needs its own branch above.
  return RunDeprecated(FindSwitch(chosen), argc, argv);
}

// Shared by both stages of Main, so a failing mode and a failing switch leave the same trace and
// exit code.
int Report(const std::exception& e) {
  ob_log::LogException(1, e, "main");
  PrintError(L"ERROR", e);
  return -1;
}

}  // namespace

int Main(int argc, wchar_t** argv) {
  ob::InstallSeTranslator();
  CConsoleModeGuard wide(kWideTextMode);
  // Declared after the console guard and so destroyed before it: the disconnection runs while the
  // wide mode is still set, on each return path, including the error ones.
  ob::ScopeGuard disconnect([] { DisconnectFromRarod(); });
  try {
    // True means that a mode took the arguments. Otherwise the same, unchanged arguments go on to
    // the flat switches.
    if (CModeRegistry::Instance().Run(argc, argv)) return 0;
  } catch (const std::exception& e) {
    return Report(e);
  }
  try {
    return RunFlat(argc, argv);
  } catch (const std::exception& e) {
    return Report(e);
  }
}

}  // namespace admcli
