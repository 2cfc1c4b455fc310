/*
 * Derives the on-disk names of a registration's Kerberos files, builds the configuration text and
 * does the file operations behind both managers. Config_manager fixes its path when built;
 * create_config then picks the default realm, has kerberos_config_text make the text and relies on
 * undo steps to clean up after a failure. Backup_manager draws its backup name once, so a move and
 * its restore must go through the same object. The keytab functions hold no state, so there the
 * caller carries the backup name from generate_keytab_backup_id to the later calls. Moves in both
 * groups go through MoveReplacing.
 */
#include "authsvc-man/kerberos-files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <filesystem>

#include "authsvc-man/transaction.h"
#include "commonlib/crt.h"
#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/replace-file.h"
#include "platform/security/accounts.h"

namespace fs = std::filesystem;

namespace Authsvc_man {

// The three values act as digits of falling weight, so f lies between 0 and 1 with finer steps
// than one value could give. With all three at 32767 the terms add up to 1 and f * n reaches n,
// which is past the end; the clamp then gives n - 1, or 61 for n = 62.
int random_index(int n, int r1, int r2, int r3) {
  const double k = 1.0 / 32767.0;
  const double m = 32766.0 / 32767.0;
  const double f = r1 * k * m + r2 * k * k * m + r3 * k * k * k;
  const int index = static_cast<int>(f * n);
  return index >= n ? n - 1 : (index < 0 ? 0 : index);
}

// Takes three generator values per character, so 8 characters use 24 and the same seed gives the
// same text. The values are drawn in separate statements because the evaluation order of function
// arguments is not fixed. A count of zero or less gives the empty text.
std::wstring RandomAlnumString(int n) {
  static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::wstring out;
  for (int i = 0; i < n; ++i) {
    const int r1 = ob_crt::Rand();
    const int r2 = ob_crt::Rand();
    const int r3 = ob_crt::Rand();
    // 62 has to match the number of characters in kLetters: a larger number could pick the
    // terminating null, a smaller one would leave letters unused.
    out += kLetters[random_index(62, r1, r2, r3)];
  }
  return out;
}

}  // namespace Authsvc_man

namespace Atoms {

namespace {

std::string Utf8(const std::wstring& text) { return ob_str::ToNarrow(text, CP_UTF8); }
fs::path PathOf(const std::wstring& text) { return fs::path(Utf8(text)); }

// Works character by character under the current C locale, so the length stays the same.
std::wstring Upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

[[noreturn]] void ThrowErrno(int error, const char* file, int line) {
  ob::ThrowCode(platform::Win32FromErrno(error), OB_WHERE_AT(file, line));
}

// Moves a file over another, replacing it, and flushes the folder.
void MoveReplacing(const std::wstring& from, const std::wstring& to, const char* file, int line) {
  // rename swaps the target in one step but works within one file system only; the backup names
  // made here extend the original path, so both ends share a folder.
  if (::rename(Utf8(from).c_str(), Utf8(to).c_str()) != 0) ThrowErrno(errno, file, line);
  // A bare file name has an empty parent path, for which "." stands in.
  const int folder = ::open(PathOf(to).parent_path().empty() ? "." : PathOf(to).parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already taken effect, so a folder that cannot be opened does not turn the move
  // into an error.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

// The error_code form does not throw on a failed lookup: a path whose folder may not be searched
// counts as absent.
bool Exists(const std::wstring& path) {
  std::error_code error;
  return fs::exists(PathOf(path), error);
}

constexpr char kKeytabAtoms[] = "atoms/keytab_atoms";
constexpr char kSettingsAtoms[] = "atoms/kerberos_settings_atoms";

class Backup_manager final : public Kerberos_config_backup_manager {
 public:
  Backup_manager(std::wstring path, std::shared_ptr<Core::Multilevel_tracer> tracer)
      : m_path(std::move(path)), m_tracer(Core::tracer_or_null(tracer)) {
    Core::Scoped_trace trace(
        L"Atoms::`anonymous-namespace'::Kerberos_config_backup_manager_impl::Kerberos_config_backup_manager_impl",
        m_tracer, 5);
    // The random part follows the path directly, without the dot that keytab backups have:
    // krb5.4.ini becomes krb5.4.ini, eight characters, then .bak.
    m_backup = m_path + Authsvc_man::RandomAlnumString(8) + L".bak";
  }
  bool config_exists() override { return Exists(m_path); }
  void move_to_backup() override { MoveReplacing(m_path, m_backup, kSettingsAtoms, 94); }
  void restore_from_backup() override { MoveReplacing(m_backup, m_path, kSettingsAtoms, 104); }
  // Does not throw when the backup is missing or cannot be deleted, unlike remove_config.
  void remove_backup() override {
    std::error_code error;
    fs::remove(PathOf(m_backup), error);
  }

 private:
  std::wstring m_path;
  std::wstring m_backup;
  std::shared_ptr<Core::Multilevel_tracer> m_tracer;
};

class Config_manager final : public Kerberos_config_manager {
 public:
  Config_manager(std::int32_t id, std::wstring server, std::wstring install, Authsvc_man::Server_config config,
                 bool force, std::shared_ptr<Core::Multilevel_tracer> tracer)
      : m_id(id),
        m_server(std::move(server)),
        m_path(kerberos_config_file_path(id, install)),
        m_install(std::move(install)),
        m_config(std::move(config)),
        m_force(force),
        m_tracer(Core::tracer_or_null(tracer)) {}

  // Each call draws a new backup name, so keep the returned object for as long as a restore may be
  // needed.
  std::shared_ptr<Kerberos_config_backup_manager> make_backup_manager() override {
    return std::make_shared<Backup_manager>(m_path, m_tracer);
  }
  std::wstring config_path() override { return m_path; }
  bool config_exists() override {
    Core::Scoped_trace trace(L"Atoms::`anonymous-namespace'::Kerberos_config_manager_impl::config_exists", m_tracer,
                             5);
    return Exists(m_path);
  }

  void create_config() override {
    Core::Scoped_trace trace(L"Atoms::`anonymous-namespace'::Kerberos_config_manager_impl::create_config", m_tracer,
                             5);
    auto runner = Transact::MakeCommandRunner(m_tracer);
    // Shared with both undo steps, which read it when they run: if the first open fails it is
    // still false and they leave the path alone.
    auto created = std::make_shared<bool>(false);
    const std::string path = Utf8(m_path);
    runner->AddUndo([this, created] {
      if (*created) remove_config();
    });
    // Has to run before the delete step added above, because opening with "wb" would create the
    // file again after its removal.
    runner->AddUndo([path, created] {
      if (*created) {
        if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
      }
    });
    // Opening with "wb" empties a file already at this path, so an older configuration must be
    // moved to a backup beforehand if it is to be kept.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) ThrowErrno(errno, kSettingsAtoms, 197);
    *created = true;
    std::fclose(f);

    std::string realm = Utf8(m_config.realm);
    std::vector<std::wstring> names;
    for (const auto& r : m_config.realms) names.push_back(r.name);
    // With realms SRV.LOCAL and corp.example on a computer in corp.Example, the default becomes
    // CORP.EXAMPLE; m_force keeps the configured realm and skips the domain lookup.
    if (!m_force && domain_is_server_realm(names, m_tracer)) realm = Utf8(Upper(get_domain_name(m_tracer)));
    const std::string text = kerberos_config_text(m_install, m_id, m_server, m_config, realm);

    // Replaced whole: a full disk or a kill leaves the file as it was, never a
    // cut file taken for the registration's configuration.
    const DWORD written = platform::ReplaceFileWhole(path, text);
    if (written != ERROR_SUCCESS) ob::ThrowCode(written, OB_WHERE_AT(kSettingsAtoms, 230));
    // A throw from any step above skips this line and leaves the undo steps in force.
    runner->Commit();
  }

  void remove_config() override {
    Core::Scoped_trace trace(L"Atoms::`anonymous-namespace'::Kerberos_config_manager_impl::remove_config", m_tracer,
                             5);
    if (::unlink(Utf8(m_path).c_str()) != 0) ThrowErrno(errno, kSettingsAtoms, 270);
  }

 private:
  std::int32_t m_id;
  std::wstring m_server;
  // Must stay declared before m_install: members are initialised in this order, and m_path is
  // computed from the constructor's install argument before that is moved away.
  std::wstring m_path;
  std::wstring m_install;
  Authsvc_man::Server_config m_config;
  bool m_force;
  std::shared_ptr<Core::Multilevel_tracer> m_tracer;
};

}  // namespace

std::wstring kerberos_folder_path(const std::wstring& install) { return install + L"/Kerberos"; }

bool kerberos_folder_exists(const std::wstring& install, const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  Core::Scoped_trace trace(L"Atoms::kerberos_folder_exists", tracer, 5);
  return Exists(kerberos_folder_path(install));
}

// Makes one level, so the install folder must exist; a Kerberos folder already there is no error.
// Failures here and in kerberos_folder_delete carry the plain errno number in the generic
// category, whereas ThrowErrno translates it to a platform code.
void kerberos_folder_create(const std::wstring& install) {
  std::error_code error;
  fs::create_directory(PathOf(kerberos_folder_path(install)), error);
  if (error) ob::ThrowCode(error.value(), OB_WHERE, ob::GenericCategory());
}

void kerberos_folder_delete(const std::wstring& install) {
  if (::rmdir(Utf8(kerberos_folder_path(install)).c_str()) != 0) {
    ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  }
}

std::wstring get_default_keytab_file_name(std::int32_t id) { return L"krb5kt." + std::to_wstring(id); }

std::wstring keytab_path(const std::wstring& install, std::int32_t id) {
  return kerberos_folder_path(install) + L"/" + get_default_keytab_file_name(id);
}

bool computer_keytab_exists(const std::wstring& keytab) { return Exists(keytab); }

// A missing keytab is an error here, while delete_computer_keytab_backup lets a missing backup
// pass.
void delete_computer_keytab(const std::wstring& keytab) {
  if (::unlink(Utf8(keytab).c_str()) != 0) ThrowErrno(errno, kKeytabAtoms, 60);
}

// Adds 13 characters: a dot, eight random ones and .bak. The name is not recorded anywhere here
// and a second call gives another.
std::wstring generate_keytab_backup_id(const std::wstring& keytab) {
  return keytab + L"." + Authsvc_man::RandomAlnumString(8) + L".bak";
}

void backup_computer_keytab(const std::wstring& keytab, const std::wstring& backup) {
  MoveReplacing(keytab, backup, kKeytabAtoms, 86);
}

void restore_computer_keytab(const std::wstring& keytab, const std::wstring& backup) {
  MoveReplacing(backup, keytab, kKeytabAtoms, 96);
}

void delete_computer_keytab_backup(const std::wstring& backup) {
  std::error_code error;
  fs::remove(PathOf(backup), error);
}

std::wstring kerberos_config_file_path(std::int32_t id, const std::wstring& install) {
  return install + L"/krb5." + std::to_wstring(id) + L".ini";
}

std::string kerberos_config_text(const std::wstring& install, std::int32_t id, const std::wstring& server,
                                 const Authsvc_man::Server_config& config, const std::string& default_realm) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\r\n"; };
  if (!config.domain_realm.empty()) {
    line("[domain_realm]");
    for (const auto& [domain, realm] : config.domain_realm) line("\t" + Utf8(domain) + " = " + Utf8(realm));
  }
  line("[libdefaults]");
  line("\tdefault_realm = " + default_realm);
  line("\tnoaddresses = yes");
  std::string keytab = ob_str::ToNarrow(kerberos_folder_path(install) + L"\\" + get_default_keytab_file_name(id), CP_UTF8);
  // Also turns the backslashes of the install path itself: C:\Program Files\P with id 3 gives
  // C:/Program Files/P/Kerberos/krb5kt.3.
  std::replace(keytab.begin(), keytab.end(), '\\', '/');
  line("\tdefault_keytab_name = \"" + keytab + "\"");
  line("\tmax_in_tkt_loops = 2");
  line("[realms]");
  const std::wstring own = Upper(config.realm);
  for (const auto& realm : config.realms) {
    // The server's own realm gets its section after the loop, so entries equal to it in any case
    // are skipped to avoid a second one; their listed KDCs are not written.
    if (Upper(realm.name) == own) continue;
    line("\t" + Utf8(Upper(realm.name)) + " = {");
    // An empty port becomes 88: dc1 without a port gives dc1:88, dc2 with 750 gives dc2:750.
    for (const auto& kdc : realm.kdcs) line("\t\tkdc = " + Utf8(kdc.host) + ":" + (kdc.port.empty() ? "88" : Utf8(kdc.port)));
    line("\t}");
  }
  // Keeps the configured spelling, unlike the upper-cased realms above, and names the server
  // argument as its one KDC.
  line("\t" + Utf8(config.realm) + " = {");
  line("\t\tkdc = " + Utf8(server) + ":88");
  line("\t}");
  return out;
}

std::shared_ptr<Kerberos_config_manager> make_kerberos_config_manager(
    std::int32_t id, const std::wstring& server, const std::wstring& install, const Authsvc_man::Server_config& config,
    bool force_server_realm, std::shared_ptr<Core::Multilevel_tracer> tracer) {
  return std::make_shared<Config_manager>(id, server, install, config, force_server_realm, std::move(tracer));
}

std::shared_ptr<Kerberos_config_backup_manager> make_kerberos_config_backup_manager(
    std::int32_t /*id: a backup is named by its file alone*/, const std::wstring& config_path,
    std::shared_ptr<Core::Multilevel_tracer> tracer) {
  return std::make_shared<Backup_manager>(config_path, std::move(tracer));
}

std::wstring get_domain_name(const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  try {
    return platform::security::DnsDomainName();
  } catch (const std::exception& e) {
    Core::tracer_or_null(tracer)->trace(1, ob_str::ToWide(ob::GetExceptionText(e), CP_UTF8));
    return {};
  }
}

bool domain_is_server_realm(const std::vector<std::wstring>& realms,
                            const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  const std::wstring domain = Upper(get_domain_name(tracer));
  // Without this an empty realm name in the list would match a computer that has no domain.
  if (domain.empty()) return false;
  for (const auto& r : realms) {
    if (Upper(r) == domain) return true;
  }
  return false;
}

}  // namespace Atoms
