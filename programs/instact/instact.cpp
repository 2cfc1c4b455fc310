/*
 * Carries out one installer action per process. Main wraps Run, which parses the options into a
 * Values, fetches a secret given as "-" from standard input, and then calls the first action asked
 * for in a fixed order. Keytab actions end by adding keys to the Kerberos keytab, while the
 * database action stores two passwords as credentials and in the registry. An action reports
 * failure either by returning a code or by throwing, and Main turns both into the exit status,
 * with an error line for exceptions only. KRB5_CONFIG has to be set before a client is made or a
 * keytab is saved.
 */
#include "instact/instact.h"

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include <boost/program_options.hpp>

#include "authsvc-man/computer-principal.h"
#include "authsvc-man/tracer.h"
#include "bidet/cred-mngr.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/shredder.h"
#include "commonlib/str.h"
#include "commonlib/sys/crash-dump.h"
#include "instact/setupaux.h"
#include "kerberos/keytab.h"
#include "platform/registry/secret-values.h"
#include "platform/base/errors.h"
#include "rpccs/protocol.h"

namespace instact {

namespace po = boost::program_options;

namespace {

// The two database accounts, held scrambled (ob_str::XorMask).
const char kConfigAccount[] = "\x35\x38\x39\x35\x34\x3C";
const char kAuditAccount[] = "\x35\x38\x3B\x2F\x3E\x2E";

const char kProductKey[] = "SOFTWARE\\Orbeline\\Kelvo\\";
const char kVirtualCenterKey[] = "SOFTWARE\\VMware, Inc.\\VMware VirtualCenter";

// Holds the parsed options for one run. The password has no option bound to it directly: it
// arrives in a plain string and Run copies it into the shredded one.
struct Values {
  std::wstring server, umgmtPort, admin, keytab, krbConfig, rarodSvcPrinc, kelvoRealm;
  ob_str::shredded_wstring pwd;
  std::wstring vcenterServer, httpsPort, keytabBin;
  bool useExisting = true;
  bool nat = false;
};

std::string Utf8(const std::wstring& text) { return ob_str::ToNarrow(text, CP_UTF8); }

void Wipe(std::wstring& text) {
  // Writes through a volatile reference count as visible effects, so the compiler cannot drop them
  // even though the string is not read again.
  for (auto& c : text) reinterpret_cast<volatile wchar_t&>(c) = 0;
}

void SetKrb5Config(const std::wstring& path) {
  // The setting holds for the whole process, and the last argument makes it replace a value
  // inherited from the environment.
  if (::setenv("KRB5_CONFIG", Utf8(path).c_str(), 1) != 0) {
    ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  }
}

// Standard input when the value is "-": the first line for a password, all of it
// for keytab bytes.
std::string ReadStandardInput() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

ob_str::shredded_string NarrowPassword(const ob_str::shredded_wstring& pwd) {
  std::string utf8 = ob_str::ToNarrow(pwd.c_str(), static_cast<int>(pwd.size()), CP_UTF8);
  ob_str::shredded_string out(utf8.begin(), utf8.end());
  // The conversion leaves a second, ordinary copy of the password, cleared here once the shredded
  // one is filled.
  for (auto& c : utf8) reinterpret_cast<volatile char&>(c) = 0;
  return out;
}

bool AnyEmpty(std::initializer_list<const std::wstring*> values) {
  for (const auto* v : values) {
    if (v->empty()) return true;
  }
  return false;
}

std::shared_ptr<CSetupClient> MakeClient(const Values& v) {
  return CSetupClient::Create(Utf8(v.server), Utf8(v.umgmtPort), Utf8(v.rarodSvcPrinc));
}

std::int32_t WriteKeytab(const Values& v) {
  // Without a configuration the library would write wherever its defaults
  // point; the installer always names the file.
  if (v.krbConfig.empty()) {
    ob::ThrowError(E_INVALIDARG, "write-keytab needs --krb_config",
                   OB_WHERE);
  }
  SetKrb5Config(v.krbConfig);
  std::vector<std::uint8_t> bytes = ob::HexDecode(Utf8(v.keytabBin));
  // No path is passed: the default keytab named by the configuration set above decides which file
  // receives the entries.
  SaveToKeytab(bytes);
  return 0;
}

std::int32_t Delete(const Values& v) {
  std::error_code ignored;
  // The overload with an error code does not throw, and the code is dropped, so a keytab that is
  // already gone still gives status 0.
  std::filesystem::remove(std::filesystem::path(Utf8(v.keytab)), ignored);
  return 0;
}

std::int32_t Create(const Values& v) {
  // A returned code, unlike a thrown one, prints nothing: E_INVALIDARG (0x80070057) shows only as
  // exit status 0x57.
  if (AnyEmpty({&v.server, &v.umgmtPort, &v.krbConfig, &v.rarodSvcPrinc})) return E_INVALIDARG;
  const auto tracer = std::make_shared<Core::Log_tracer>();
  Authsvc_man::create_computer_principal(v.server, v.umgmtPort, v.admin, v.pwd, v.krbConfig, v.rarodSvcPrinc,
                                         v.kelvoRealm, v.useExisting, v.nat, tracer);
  return 0;
}

std::int32_t GetVpxInfo(Values& v) {
  if (AnyEmpty({&v.server, &v.umgmtPort, &v.krbConfig, &v.rarodSvcPrinc, &v.vcenterServer})) return E_INVALIDARG;
  SetKrb5Config(v.krbConfig);
  const auto client = MakeClient(v);
  std::string httpsPort = Utf8(v.httpsPort);
  // The option defaults to 443, so it is empty only when the caller passes an empty value. That
  // asks for the port in vCenter's registry key instead.
  if (httpsPort.empty()) {
    const CRegistryKey key(kVirtualCenterKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | KEY_WOW64_64KEY, false);
    key.GetValue(std::string("HttpsProxyPort"), httpsPort);
    ob_log::DebugFormat("HttpsProxyPort=%s", httpsPort);
  }
  const std::string admin = Utf8(MakePrincipalName(v.admin, v.kelvoRealm));
  const auto settings = GetVpxAgentSettings(client, admin, NarrowPassword(v.pwd), Utf8(v.vcenterServer), httpsPort);
  std::wstring folder = std::filesystem::path(Utf8(v.krbConfig)).parent_path().wstring();
  folder += L"/";
  // The server encrypted the keys for vCenter's certificate, so the matching private key, rui.key,
  // opens them. The result has the same packed form that write-keytab takes.
  std::vector<std::uint8_t> bytes =
      ob::DecodeDataBySSLkey(folder, settings->encryptedData, ob::GetVCenterSslDir(), L"rui.key");
  SaveToKeytab(bytes);
  return 0;
}

std::int32_t GetDbInfo(const Values& v) {
  if (AnyEmpty({&v.server, &v.umgmtPort, &v.krbConfig, &v.rarodSvcPrinc})) return E_INVALIDARG;
  SetKrb5Config(v.krbConfig);
  const auto client = MakeClient(v);
  const std::string admin = Utf8(MakePrincipalName(v.admin, v.kelvoRealm));
  const auto settings = GetDatabaseSettings(client, admin, NarrowPassword(v.pwd));
  const std::string config = ob_str::XorMask(kConfigAccount);
  const std::string audit = ob_str::XorMask(kAuditAccount);
  // Both values of the product key hold secrets: they are on the one list of
  // such values (the registry broker refuses them to other users).
  for (const std::string* name : {&config, &audit}) {
    // Both names are checked before anything is stored, so a name missing from the list fails the
    // action with neither password written.
    if (!platform::registry::IsSecretValue(platform::registry::kProductKeyPath, std::wstring(name->begin(), name->end()))) {
      ob::ThrowError(E_FAIL, "the value " + *name + " is missing from the list of secret values",
                     OB_WHERE);
    }
  }
  // The credentials come before the registry. If the product key cannot be opened or written, the
  // credentials already stored stay in place.
  db_creds::WriteDbInfo(config, settings->configPassword);
  db_creds::WriteDbInfo(audit, settings->auditPassword);
  // The product key keeps the same passwords enciphered, never in clear.
  const CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_SET_VALUE, false);
  // The pairs hold pointers, so the loop makes no further copies of the passwords. SetValue
  // reports failure by its result, which is turned into an exception here so that it reaches
  // standard error.
  for (const auto& [name, password] :
       {std::make_pair(&config, &settings->configPassword), std::make_pair(&audit, &settings->auditPassword)}) {
    if (!key.SetValue(*name, db_creds::Encipher(*password))) {
      ob::ThrowError(E_FAIL, "cannot write the value " + *name + " of the product key",
                     OB_WHERE);
    }
  }
  return 0;
}

// The command line's options, bound to the values they set.
void AddOptions(po::options_description& desc, Values& v, std::wstring& pwd) {
  // Each variable is filled when po::notify runs, so v and pwd must outlive the parsing. A wide
  // default is given twice: the value itself and the narrow text that the usage shows for it.
  desc.add_options()
      ("server,s", po::wvalue(&v.server), "server")
      ("umgmt_port,p", po::wvalue(&v.umgmtPort)->default_value(L"3801", "3801"), "umgmt_port")
      ("create,c", "create account")
      ("delete,d", "delete account")
      ("get-vpx-info,x", "get vpx settings")
      ("get-db-info,b", "get database settings")
      ("write-keytab", "write keytab")
      ("vcenter-server", po::wvalue(&v.vcenterServer), "vCenter server name")
      ("admin,a", po::wvalue(&v.admin), "admin's login")
      ("pwd,w", po::wvalue(&pwd), "admin's password")
      ("keytab,k", po::wvalue(&v.keytab), "install path for keytab")
      ("krb_config,i", po::wvalue(&v.krbConfig), "kerberos config file")
      ("use_existing,u", po::value(&v.useExisting), "use existing account")
      ("rarod_svc_princ,r", po::wvalue(&v.rarodSvcPrinc), "rarod service principal name")
      ("kelvo_realm,v", po::wvalue(&v.kelvoRealm), "kelvo realm for admin's login")
      ("https-port", po::wvalue(&v.httpsPort)->default_value(L"443", "443"), "vCenter https port")
      ("nat,n", po::value(&v.nat), "proxy is over NAT")
      ("keytab-bin", po::wvalue(&v.keytabBin), "keytab binary");
}

std::int32_t Run(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(ob_str::ToWide(argv[i], CP_UTF8));

  Values v;
  std::wstring pwd;
  po::options_description desc("Allowed arguments", 80, 40);
  AddOptions(desc, v, pwd);
  po::variables_map vm;
  po::store(po::wcommand_line_parser(args).options(desc).run(), vm);
  po::notify(vm);
  // notify has copied the options into v and pwd by now, so these converted arguments are no
  // longer needed and can be cleared.
  for (auto& a : args) Wipe(a);

  // "-" takes the secret from standard input rather than the command line.
  if (pwd == L"-" && (vm.count("create") || vm.count("get-vpx-info") || vm.count("get-db-info"))) {
    std::string input = ReadStandardInput();
    const auto end = input.find_first_of("\r\n");
    // Only the first line counts: "secret\r\n" gives "secret". Without a line end the position is
    // npos and substr takes the whole input.
    const std::wstring line = ob_str::ToWide(input.substr(0, end), CP_UTF8);
    v.pwd.assign(line.begin(), line.end());
    for (auto& c : input) reinterpret_cast<volatile char&>(c) = 0;
  } else {
    v.pwd.assign(pwd.begin(), pwd.end());
  }
  Wipe(pwd);
  if (v.keytabBin == L"-" && vm.count("write-keytab")) {
    std::string input = ReadStandardInput();
    // The whole input is kept, including a closing newline, and WriteKeytab decodes it as
    // hexadecimal.
    v.keytabBin = ob_str::ToWide(input, CP_UTF8);
    for (auto& c : input) reinterpret_cast<volatile char&>(c) = 0;
  }

  // The order decides when several actions are given: --create with --get-vpx-info runs create
  // alone. With no action the option table is printed and the status is 0.
  if (vm.count("write-keytab")) return WriteKeytab(v);
  if (vm.count("delete")) return Delete(v);
  if (vm.count("create")) return Create(v);
  if (vm.count("get-vpx-info")) return GetVpxInfo(v);
  if (vm.count("get-db-info")) return GetDbInfo(v);
  std::cout << desc << std::endl;
  return 0;
}

}  // namespace

std::string Usage() {
  // Nothing is parsed here. The values exist only because AddOptions needs variables to bind.
  Values v;
  std::wstring pwd;
  po::options_description desc("Allowed arguments", 80, 40);
  AddOptions(desc, v, pwd);
  std::ostringstream text;
  text << desc;
  return text.str();
}

int ExitStatus(std::int32_t code) {
  const int low = static_cast<int>(static_cast<std::uint32_t>(code) & 0xFF);
  // Exit statuses keep eight bits, so 0x80070000 would end as 0 and look like success; it becomes
  // 255. 0x80070057 ends as 0x57.
  if (code != 0 && low == 0) return 0xFF;
  return low;
}

std::wstring MakePrincipalName(const std::wstring& login, const std::wstring& realm) {
  std::wstring name = login;
  if (name.find(L'@') == std::wstring::npos && !realm.empty()) name += L"@" + realm;
  // Runs after the realm is appended, so the realm is lower-cased too.
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return name;
}

int Main(int argc, char** argv) {
  ob_log::Debug("wmain");
  ob::InstallSeTranslator();
  // The handler for po::error must stay first: it derives from std::exception, and the general
  // handler would otherwise take command-line errors and lose their usage status.
  try {
    return ExitStatus(Run(argc, argv));
  } catch (const po::error& e) {
    // A wrong command line: the option named, and the usage status.
    ob_log::LogError(e);
    std::cerr << "instact: " << e.what() << "\n" << "usage: instact [arguments]; instact --help lists them" << std::endl;
    return kUsageStatus;
  } catch (const std::exception& e) {
    ob_log::LogError(e);
    const std::int32_t code = ob::GetExceptionCode(e);
    std::cerr << "ERROR. Code: " << code << ", description: " << ob::GetExceptionText(e) << std::endl;
    // A failure always ends with a non-zero status, whatever its code.
    const int status = ExitStatus(code);
    // ExitStatus maps code 0 to 0, right for a returned result but not for an exception that
    // carries code 0.
    return status == 0 ? 0xFF : status;
  }
}

}  // namespace instact
