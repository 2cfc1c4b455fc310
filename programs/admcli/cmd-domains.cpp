// The trusted domains of the management daemon and the service principals linked
// to a service host's principal (mode "users").
#include <cstdint>
#include <memory>

#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"
#include "platform/base/errors.h"
#include "platform/security/sid-parse.h"
#include "platform/security/sid-text.h"

namespace admcli {
namespace {

// Carries out the domain and principal commands by reading options, making one cmid call and
// printing the answer. kCommands ties each command name to its option declarations, required
// options, connection mode and handler. Handlers marked kNow run on a connection that is already
// open, while AddDomain and RemoveDomain are marked kLater and call Connect themselves once all
// input, the password included, has been read. SIDs cross the call as raw bytes, and buffers
// allocated by the SID conversion functions are owned by unique_ptrs with SLocalFree.
struct SLocalFree {
  void operator()(void* p) const { LocalFree(p); }
};

// The long names are the keys that AddDomain reads and that the table lists as required, so a
// rename has to be made in all of these places.
void AddDomainOptions(po::options_description& options) {
  options.add_options()("domain,d", po::wvalue<std::wstring>(), "domain to add")(
      "ou,o", po::wvalue<std::wstring>(), "Distinguished name of OU for containing created computer accounts")(
      "admin,A", po::wvalue<std::wstring>(), "domain admin")("pwd,w", po::wvalue<Password>(), "password");
}

void AddDomain(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring domain, unit, admin;
  ExtractArg(map, "domain", domain);
  ExtractArg(map, "ou", unit);
  ExtractArg(map, "admin", admin);
  // The password need not travel on the command line: asked for when absent.
  const Password password = ReadPasswordArg(map, "pwd", L"Enter password: ");
  // Connecting comes after the last input, so a missing option or an unanswered password prompt
  // ends the command without a login.
  context.Connect();
  cmidAddDomain(domain, unit, admin, password);
  Out() << L"Done." << Endl;
}

void RemoveDomainOptions(po::options_description& options) {
  options.add_options()("domain,d", po::wvalue<std::wstring>(), "domain to remove")(
      "admin,A", po::wvalue<std::wstring>(), "domain admin")("pwd,w", po::wvalue<Password>(), "password");
}

// Follows the same order as AddDomain, input first and connection second, but takes no OU.
void RemoveDomain(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring domain, admin;
  ExtractArg(map, "domain", domain);
  ExtractArg(map, "admin", admin);
  const Password password = ReadPasswordArg(map, "pwd", L"Enter password: ");
  context.Connect();
  cmidRemoveDomain(domain, admin, password);
  Out() << L"Done." << Endl;
}

void EnumDomains(CCommandContext&) {
  std::vector<rarod::domain_t> domains;
  cmidEnumDomains(&domains);
  Out() << L" Domain\t| \tKDC\n";
  for (const auto& domain : domains) {
    Out() << L" " << domain.name << L"\n";
    // A domain without KDCs prints just its name; one with two KDCs takes three lines.
    for (const auto& kdc : domain.kdcs) Out() << L"\t\t" << kdc << L"\n";
  }
  Out() << L"Done." << Endl;
}

// Here -d is the SID, whereas the domain commands use it for the domain.
void AddSrvcPrincOptions(po::options_description& options) {
  options.add_options()("host-princ,h", po::wvalue<std::wstring>(), "services host principal")(
      "srvc-princ,p", po::wvalue<std::wstring>(), "service principal")("srvc-sid,d", po::wvalue<std::wstring>(),
                                                                        "service user SID");
}

void AddSrvcPrinc(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring host, service, sidText;
  ExtractArg(map, "host-princ", host);
  // ResolvePrincipal can turn a local account into its SID text; the service name below is
  // normalized with the default realm instead.
  host = ResolvePrincipal(host);
  rarod::srvc_princ_t principal;
  ExtractArg(map, "srvc-princ", service);
  principal.name = NormalizePrincipalDefault(service);
  ExtractArg(map, "srvc-sid", sidText);
  PSID sid = nullptr;
  // On failure sid is still null, so nothing needs freeing. The error code is read at once, before
  // another call can replace it, and nothing has been sent to the daemon yet.
  if (!ConvertStringSidToSidW(sidText.c_str(), &sid)) ob::ThrowCode(GetLastError(), OB_WHERE);
  // The conversion allocates with LocalAlloc, so the buffer has to go back through LocalFree, also
  // when a later line throws.
  const std::unique_ptr<void, SLocalFree> release(sid);
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  // The length depends on the number of sub-authorities: S-1-5-18 has one and takes 8 + 4 * 1 = 12
  // bytes.
  principal.sid.assign(bytes, bytes + GetLengthSid(sid));
  cmidAddSrvcPrincipal(host, principal);
  Out() << L"Done." << Endl;
}

void RemoveSrvcPrincOptions(po::options_description& options) {
  options.add_options()("host-princ,h", po::wvalue<std::wstring>(), "services host principal")(
      "srvc-princ,p", po::wvalue<std::wstring>(), "service principal");
}

void RemoveSrvcPrinc(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring host, service;
  ExtractArg(map, "host-princ", host);
  host = NormalizePrincipalDefault(host);
  // Without -p the service stays empty and is sent that way. The presence test comes first because
  // as<>() throws on an absent option.
  if (map.count("srvc-princ") != 0) service = NormalizePrincipalDefault(map["srvc-princ"].as<std::wstring>());
  // A count of 0 is printed like any other and is not treated as an error.
  const unsigned int removed = cmidRemoveSrvcPrincipals(host, service);
  Out() << L"Removed count: " << removed << L"\n";
  Out() << L"Done." << Endl;
}

// The SID's text; a SID the daemon sent malformed shows as "<invalid SID>".
std::wstring SidText(const rarod::Bytes& sid) {
  // ConvertSidToStringSidW gets a pointer and no length, so the size is checked here. Byte 1 holds
  // the number of sub-authorities: a value of 1 demands exactly 12 bytes. The minimum of 8 is
  // tested first, so that byte exists when it is read.
  if (sid.size() < 8 || sid.size() != 8u + 4u * sid[1]) return L"<invalid SID>";
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<std::uint8_t*>(sid.data()), &text)) return L"<invalid SID>";
  const std::unique_ptr<wchar_t, SLocalFree> release(text);
  // The returned wstring is built before release frees the buffer.
  return text;
}

void HostPrincOption(po::options_description& options) {
  options.add_options()("host-princ,h", po::wvalue<std::wstring>(), "services host principal");
}

void EnumSrvcPrinc(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring host;
  ExtractArg(map, "host-princ", host);
  host = NormalizePrincipalDefault(host);
  std::vector<rarod::srvc_princ_t> principals;
  cmidGetSrvcPrincipals(host, &principals);
  Out() << L" principal name\t| principal SID\n";
  // A malformed SID does not drop its row, and the principal still counts in the total.
  for (const auto& principal : principals) Out() << principal.name << L" |\t" << SidText(principal.sid) << L"\n";
  Out() << L"Total: " << principals.size() << L".\nDone." << Endl;
}

void EnumCompPrinc(CCommandContext&) {
  std::vector<std::wstring> principals;
  cmidGetCompPrincipals(&principals);
  Out() << L" principal name\n";
  for (const auto& principal : principals) Out() << principal << L"\n";
  Out() << L"Total: " << principals.size() << L".\nDone." << Endl;
}

// add-srvc-princ lists just host-princ as required; its handler demands the service name and the
// SID through ExtractArg. pwd is in no required list because its handlers prompt for it.
const SCommandEntry kCommands[] = {
    {{{kUsers, "enum-srvc-princ", "enum linked service principals"}},
     "enum linked service principals",
     HostPrincOption,
     {"host-princ"},
     EConnect::kNow,
     EnumSrvcPrinc},
    {{{kUsers, "enum-comp-princ", "enum service hosts principals"}},
     "enum service hosts principals",
     nullptr,
     {},
     EConnect::kNow,
     EnumCompPrinc},
    {{{kUsers, "add-srvc-princ", "add linked service principals"}},
     "add linked service principals",
     AddSrvcPrincOptions,
     {"host-princ"},
     EConnect::kNow,
     AddSrvcPrinc},
    {{{kUsers, "del-srvc-princ", "remove linked service principals"}},
     "remove linked service principals",
     RemoveSrvcPrincOptions,
     {"host-princ"},
     EConnect::kNow,
     RemoveSrvcPrinc},
    {{{kUsers, "enum-domain", "enum domain"}}, "enum domain", nullptr, {}, EConnect::kNow, EnumDomains},
    {{{kUsers, "add-domain", "add domain"}},
     "add domain",
     AddDomainOptions,
     {"domain", "ou", "admin"},
     EConnect::kLater,
     AddDomain},
    {{{kUsers, "remove-domain", "remove domain"}},
     "remove domain",
     RemoveDomainOptions,
     {"domain", "admin"},
     EConnect::kLater,
     RemoveDomain},
};

}  // namespace
}  // namespace admcli

// The macro stands outside the namespaces, so the table is named through admcli, which also
// reaches the unnamed namespace inside it.
ADMCLI_COMMAND_TABLE(admcli::kCommands)
