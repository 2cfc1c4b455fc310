/*
 * Works out the name this computer has as a Kerberos principal and asks an authentication server
 * to create it. A usable name in the registry wins; otherwise the computer's own name is taken.
 * The request first sets KRB5_CONFIG for the whole process, then brings the administrator's login
 * into principal form, converts the password to UTF-8 and calls the server. The maker object puts
 * this behind an interface and replaces Kerberos errors that have a known text with that text.
 */
#include "authsvc-man/computer-principal.h"

#include <cstdlib>
#include <cwctype>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "platform/base/errors.h"
#include "platform/security/accounts.h"
#include "kerberos/utils.h"
#include "rpccs/protocol.h"

namespace Authsvc_man {

namespace {

const char kProductKey[] = "SOFTWARE\\Orbeline\\Kelvo\\";

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::wstring Upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

std::string Utf8(const std::wstring& text) { return ob_str::ToNarrow(text, CP_UTF8); }

std::wstring StoredPrincipal() {
  std::wstring stored;
  try {
    // KEY_WOW64_32KEY selects the 32-bit registry view, the same one that enqueuers.cpp opens its
    // keys in.
    CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | KEY_WOW64_32KEY, false);
    key.GetValue(std::wstring(L"AuthsvcPrincipal"), stored);
  } catch (const CObError& error) {
    // No product key yet: nothing is stored.
    if (error.Code() != static_cast<std::int32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))) throw;
  }
  return stored;
}

}  // namespace

std::wstring computer_principal_get(const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  if (tracer) tracer->trace(5, L"=> [Authsvc_man::computer_principal_get]");
  std::wstring p = StoredPrincipal();
  const auto slash = p.find(L'\\');
  const auto at = p.rfind(L'@');
  // The case with both separators has to be tested first: the next branch alone would cut "D\h@R"
  // to "h@R". Clearing the name sends it to the fallback below.
  if (slash != std::wstring::npos && at != std::wstring::npos) {
    p.clear();
  } else if (slash != std::wstring::npos) {
    p = p.substr(slash + 1);
  } else if (at != std::wstring::npos) {
    p = p.substr(0, at);
  }
  // This comes after the realm is cut, so "host5$@REALM" becomes "host5$" and then "host5". It
  // comes before the check for empty, so a lone "$" falls back to the computer's name.
  if (const auto dollar = p.rfind(L'$'); dollar != std::wstring::npos) p = p.substr(0, dollar);
  if (p.empty()) p = computer_principal_generate();
  if (tracer) tracer->trace(5, L"<= [Authsvc_man::computer_principal_get]");
  return p;
}

std::wstring computer_principal_generate() {
  const std::wstring name = platform::security::ComputerName();
  // 15 characters is the longest NetBIOS computer name.
  if (name.empty() || name.size() > 15) {
    ob::ThrowCode(ERROR_INVALID_NAME, OB_WHERE);
  }
  return Lower(name);
}

// "CORP\admin" becomes "admin@CORP". A text that has an "@" already, or has no backslash, is
// returned unchanged.
std::wstring to_principal_form(const std::wstring& user) {
  const auto slash = user.find(L'\\');
  if (slash == std::wstring::npos || user.find(L'@') != std::wstring::npos) return user;
  return user.substr(slash + 1) + L"@" + user.substr(0, slash);
}

std::wstring admin_principal(const std::wstring& user, const std::wstring& realm) {
  std::wstring admin = to_principal_form(user);
  // The realm of the server is a default; a login that names its own domain keeps it.
  if (admin.find(L'@') == std::wstring::npos && !realm.empty()) admin += L"@" + realm;
  // The last "@" is the divider, so "CORP\a@b" becomes "corp\a@B". Kerberos realms are
  // case-sensitive and by convention in capitals, hence the different treatment of the two halves.
  const auto at = admin.rfind(L'@');
  if (at == std::wstring::npos) return Lower(admin);
  return Lower(admin.substr(0, at)) + L"@" + Upper(admin.substr(at + 1));
}

// Call this from inside a catch block: the bare throw raises the current exception again to look
// at it, and with none in flight it would end the program.
void rethrow_kerberos_error() {
  try {
    throw;
  } catch (const std::exception& e) {
    const auto& texts = CKrb5ErrorTable::MakeInstance().Texts();
    const auto it = texts.find(ob::GetExceptionCode(e));
    // An error without a text goes on unchanged, with its own code and type.
    if (it == texts.end()) throw;
    // The new error carries E_FAIL, so past this point the Kerberos code is gone and the text
    // tells the cause.
    ob::ThrowError(E_FAIL, it->second, OB_WHERE);
  }
}

namespace {

class Computer_principal_maker_impl final : public Computer_principal_maker {
 public:
  explicit Computer_principal_maker_impl(std::shared_ptr<Core::Multilevel_tracer> tracer)
      : m_tracer(Core::tracer_or_null(tracer)) {}
  void create_computer_principal(std::int32_t, const std::wstring& server, const std::wstring& krb_config,
                                 const std::wstring&, const std::wstring& user,
                                 const ob_str::shredded_wstring& password, const Server_config& config,
                                 bool use_tls) override {
    Core::Scoped_trace trace(
        L"Enqueuers::`anonymous-namespace'::Computer_principal_maker_impl::create_computer_principal", m_tracer, 5);
    try {
      // The namespace is needed because the member function hides the free one of the same name.
      // The argument true lets an existing principal be reused, and use_tls is received as the nat
      // flag.
      Authsvc_man::create_computer_principal(server, std::to_wstring(config.user_management_port), user, password,
                                             krb_config, config.management_principal, config.realm, true, use_tls,
                                             m_tracer);
    } catch (const std::exception&) {
      rethrow_kerberos_error();
    }
  }

 private:
  std::shared_ptr<Core::Multilevel_tracer> m_tracer;
};

}  // namespace

std::shared_ptr<Computer_principal_maker> make_computer_principal_maker(
    std::shared_ptr<Core::Multilevel_tracer> tracer) {
  return std::make_shared<Computer_principal_maker_impl>(std::move(tracer));
}

void create_computer_principal(const std::wstring& server, const std::wstring& port, const std::wstring& admin,
                               const ob_str::shredded_wstring& password, const std::wstring& krb_config,
                               const std::wstring& rarod_svc_princ, const std::wstring& realm, bool use_existing,
                               bool nat, const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  const std::string config = Utf8(krb_config);
  // The final 1 overwrites an earlier value, so a second server in the same process gets its own
  // configuration. This has to precede the creation of the client below.
  if (::setenv("KRB5_CONFIG", config.c_str(), 1) != 0) {
    ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  }
  if (tracer) tracer->trace(5, L"KRB5_CONFIG=" + krb_config);
  // The Kerberos library here has no switch for a server behind address
  // translation; the flag is recorded and changes nothing.
  if (tracer) {
    tracer->trace(3, std::wstring(L"NAT flag ") + (nat ? L"1" : L"0") +
                         L" not handed to the Kerberos library: it has no such setting");
  }
  const std::wstring name = computer_principal_get(tracer);

  const std::wstring login = admin_principal(admin, realm);
  const std::string narrow = Utf8(login);
  ob_str::shredded_string pwd;
  {
    std::string utf8 = ob_str::ToNarrow(password.c_str(), static_cast<int>(password.size()), CP_UTF8);
    pwd.assign(utf8.begin(), utf8.end());
    // Overwrites the intermediate plain copy before it is freed. The volatile access keeps the
    // compiler from dropping writes to a string that is about to be destroyed.
    for (auto& c : utf8) reinterpret_cast<volatile char&>(c) = 0;
  }
  const auto client = CSetupClient::Create(Utf8(server), Utf8(port), Utf8(rarod_svc_princ));
  const std::string created = CreateComputerPrincipal(client, narrow, pwd, Utf8(name), use_existing);
  if (tracer) tracer->trace(3, L"Computer principal created: " + ob_str::ToWide(created, CP_UTF8));
}

}  // namespace Authsvc_man
