/*
 * Runs commands, watches processes, reads registry values and copies files on a host over libssh,
 * with shell scripts giving the provider's answers. Connect checks the host key, logs in and hands
 * the ssh_session to a session object that owns it. CreateProcess translates the Windows command
 * line, starts it detached and records its pid and status folder; ProcessExists and NextStopEvent
 * ask about that pair over new exec channels. The transport's sessions share this map under a
 * mutex, so a reconnection can still collect an exit status. File reads use one SFTP session,
 * opened on first use.
 */
#include "cmid/local/ssh-transport.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "platform/base/utf8.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/registry/registry.h"

namespace cmid_local {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr HRESULT kServerUnavailable = HRESULT_FROM_WIN32(1722);  // RPC_S_SERVER_UNAVAILABLE
constexpr HRESULT kCallFailed = HRESULT_FROM_WIN32(1726);         // RPC_S_CALL_FAILED
constexpr HRESULT kUntrustedHostKey = static_cast<HRESULT>(0x80090325);  // SEC_E_UNTRUSTED_ROOT
constexpr HRESULT kChangedHostKey = static_cast<HRESULT>(0x80090322);    // SEC_E_WRONG_PRINCIPAL
// A registry file over 1048576 bytes is refused as a whole, not cut, so that a value beyond the
// limit is not mistaken for a missing one.
constexpr std::size_t kRegistryFileLimit = 1 << 20;
// Run checks this before it appends, so the text can reach 65535 + 4096 bytes. Output after that
// is still read, but dropped.
constexpr std::size_t kOutputLimit = 1 << 16;

// Starts the program apart from the connection: $1 = 1 for " || exit 1",
// $2 = the folder to run in, then the program and its arguments. Answers
// "started <pid> <status folder>", "notfound" or "fail". The status folder is
// private to the account (mktemp -d, 0700), so that no other user of the host
// can plant an exit status; "done" in it holds the status once the program ends.
constexpr char kStartScript[] =
    "o=$1; cd -- \"$2\" 2>/dev/null || { echo fail; exit 0; }; shift 2\n"
    "if [ ! -f \"$1\" ] || [ ! -x \"$1\" ]; then\n"
    "  if [ \"$o\" = 1 ]; then set -- false; else echo notfound; exit 0; fi\n"
    "fi\n"
    "d=$(mktemp -d \"${TMPDIR:-/tmp}/kelvo-exec.XXXXXXXX\") || { echo fail; exit 0; }\n"
    "setsid sh -c 'o=$1; d=$2; shift 2; \"$@\"; s=$?; if [ \"$o\" = 1 ] && [ \"$s\" != 0 ]; then s=1; fi; "
    "echo \"$s\" > \"$d/part\" && mv -f -- \"$d/part\" \"$d/done\"' kelvo-exec \"$o\" \"$d\" \"$@\" "
    "</dev/null >/dev/null 2>&1 &\n"
    "echo \"started $! $d\"\n";

// $1 pid, $2 status folder: "running" or "gone".
constexpr char kExistsScript[] =
    "if kill -0 \"$1\" 2>/dev/null && [ ! -e \"$2/done\" ]; then echo running; else echo gone; fi\n";

// $1 pid, $2 status folder: "running", "exit <status>" (folder removed) or
// "gone" (ended without a status).
constexpr char kStopScript[] =
    "if kill -0 \"$1\" 2>/dev/null && [ ! -e \"$2/done\" ]; then echo running; exit 0; fi\n"
    "if [ -e \"$2/done\" ]; then echo \"exit $(cat -- \"$2/done\")\"; else echo gone; fi\n"
    "rm -rf -- \"$2\"\n";

// The script and each argument are quoted, so the shell that receives the command passes them on
// unchanged. The word kelvo-exec becomes $0, which makes the first entry of args $1, as the
// scripts expect.
std::string Script(const char* script, const std::vector<std::string>& args) {
  std::string command = "sh -c " + ShellQuote(script) + " kelvo-exec";
  for (const std::string& a : args) command += " " + ShellQuote(a);
  return command;
}

// The processes the transport started, by id, with their status folders; they
// outlive a connection.
struct SStarted {
  std::mutex lock;
  // The value is the path of the status folder, not of a file in it. Only NextStopEvent removes an
  // entry, once the host has answered something other than "running".
  std::map<DWORD, std::string> files;
};

// The text is used in messages only; "?" takes its place when a step fails, so that a refusal can
// still be worded.
std::string Fingerprint(ssh_session ssh) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(ssh, &key) != SSH_OK) return "?";
  unsigned char* hash = nullptr;
  std::size_t length = 0;
  std::string text = "?";
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
    if (char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
      text = fp;
      ssh_string_free_char(fp);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return text;
}

// Owns the connection until it is destroyed. Its calls use m_ssh, m_sftp and m_detail without a
// lock; only the map of started processes is guarded, because other sessions reach it too.
class CSshSession : public IRemoteSession {
 public:
  CSshSession(ssh_session ssh, SSshSettings settings, std::shared_ptr<SStarted> started)
      : m_ssh(ssh), m_settings(std::move(settings)), m_started(std::move(started)) {}

  ~CSshSession() override {
    // The SFTP session is built on m_ssh, so it has to be freed before the connection.
    if (m_sftp) sftp_free(m_sftp);
    ssh_disconnect(m_ssh);
    ssh_free(m_ssh);
  }

  HRESULT SubscribeStopEvents() override {
    // Nothing is sent to the host, because NextStopEvent polls. A process that ended before the
    // subscription is still found, as its entry remains in the map.
    m_subscribed = true;
    return 0;
  }
  void ReleaseStopEvents() override { m_subscribed = false; }

  HRESULT CreateProcess(const std::wstring& command_line, std::uint32_t* return_value, DWORD* pid) override {
    std::vector<std::string> args;
    bool or_exit = false;
    *return_value = ParseCommandLine(command_line, m_settings.host_folder, &args, &or_exit);
    // A command line that cannot be translated gives the provider's answer 21 or 9 with an HRESULT
    // of 0, and the host is not asked.
    if (*return_value != 0) return 0;
    // For a bare name the script's file test would look in the current folder, while running it
    // would search PATH. With "./" both mean the same file.
    if (args[0].find('/') == std::string::npos) args[0] = "./" + args[0];
    // These become $1 and $2 of the start script; its shift then leaves the program as the first
    // argument.
    args.insert(args.begin(), {or_exit ? "1" : "0", m_settings.host_folder + "/drive/C/Windows"});
    std::string out;
    bool timed_out = false;
    if (!Run(Script(kStartScript, args), 30s, &out, &timed_out)) return timed_out ? kWbemTimedOut : kCallFailed;
    // "started <pid> <status folder>" on one line; the folder may hold blanks.
    unsigned long id = 0;
    // Set by %n to the number of characters consumed, which is where the folder begins. For
    // "started 4711 /tmp/x" that is 8 + 4 + 1 = 13. If the folder is absent, the blank in the
    // format also skips the newline, at passes end and the answer is refused.
    int at = 0;
    const std::size_t end = out.find('\n');
    // "notfound" becomes 9. The answer "fail", an unexpected text, a pid of 0 or one beyond 32
    // bits ends up as 8.
    if (out.rfind("notfound", 0) == 0) {
      *return_value = 9;
    } else if (end != std::string::npos && std::sscanf(out.c_str(), "started %lu %n", &id, &at) == 1 && at > 0 &&
               id != 0 && id <= 0xFFFFFFFFul && static_cast<std::size_t>(at) < end) {
      *pid = static_cast<DWORD>(id);
      std::lock_guard guard(m_started->lock);
      m_started->files[*pid] = out.substr(static_cast<std::size_t>(at), end - static_cast<std::size_t>(at));
    } else {
      *return_value = 8;
    }
    return 0;
  }

  HRESULT ProcessExists(DWORD pid, std::chrono::milliseconds timeout, bool* exists) override {
    const std::string file = FileOf(pid);
    // A pid outside the map was not started through this transport, or its end has been reported
    // already; it counts as gone without a question to the host.
    if (file.empty()) {
      *exists = false;
      return 0;
    }
    std::string out;
    bool timed_out = false;
    if (!Run(Script(kExistsScript, {std::to_string(pid), file}), timeout, &out, &timed_out))
      return timed_out ? kWbemTimedOut : kCallFailed;
    *exists = out.rfind("running", 0) == 0;
    return 0;
  }

  HRESULT NextStopEvent(std::chrono::milliseconds timeout, SStopEvent* event) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (m_subscribed) {
      std::map<DWORD, std::string> files;
      {
        std::lock_guard guard(m_started->lock);
        // Copied so that the lock is not held during the network calls below.
        files = m_started->files;
      }
      for (const auto& [pid, file] : files) {
        std::string out;
        bool timed_out = false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Each query gets at least a second, so the call may outlast timeout: with 200 ms left,
        // the script still has 1000 ms to answer.
        if (!Run(Script(kStopScript, {std::to_string(pid), file}), std::max(left, 1000ms), &out, &timed_out))
          return timed_out ? kWbemTimedOut : kCallFailed;
        // Any other answer is final, as the script has then removed the status folder. The entry
        // must go too, or a later pass would report the same process again, this time without a
        // status.
        if (out.rfind("running", 0) == 0) continue;
        {
          std::lock_guard guard(m_started->lock);
          m_started->files.erase(pid);
        }
        event->pid = pid;
        event->exit_status.reset();
        int status = 0;
        // "exit 3" gives 3; "gone" does not match and leaves the status empty.
        if (std::sscanf(out.c_str(), "exit %d", &status) == 1) event->exit_status = status;
        return 0;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(100ms);
    }
    // Without a subscription the loop does not wait, so the time-out is spent here; otherwise a
    // caller that polls would spin.
    if (!m_subscribed) std::this_thread::sleep_until(until);
    return kWbemTimedOut;
  }

  // Fetches the whole registry file on each call and scans its lines, each made of sub key, tab,
  // value name, tab and data. The first match wins, upper and lower case count as different, and
  // further tabs belong to the data.
  HRESULT GetStringValue(const std::wstring& sub_key, const std::wstring& value_name, std::uint32_t* return_value,
                         std::wstring* data) override {
    std::string text;
    const DWORD r = ReadRemote(m_settings.host_folder + "/registry.txt", &text);
    // A host without the file answers as if the value were missing. Other read failures, a file
    // over the limit included, fail the call itself.
    if (r == ERROR_FILE_NOT_FOUND) {
      *return_value = ERROR_FILE_NOT_FOUND;
      return 0;
    }
    if (r != 0) return kCallFailed;
    const std::string key = ToUtf8(sub_key), name = ToUtf8(value_name);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      const auto a = line.find('\t');
      const auto b = a == std::string::npos ? a : line.find('\t', a + 1);
      // A line with fewer than two tabs, such as an empty one, is not an entry.
      if (b == std::string::npos) continue;
      if (line.compare(0, a, key) == 0 && a == key.size() && line.substr(a + 1, b - a - 1) == name) {
        *data = FromUtf8(line.substr(b + 1));
        *return_value = 0;
        return 0;
      }
    }
    *return_value = ERROR_FILE_NOT_FOUND;
    return 0;
  }

  DWORD CopyFile(const std::wstring& relative, const fs::path& local_path) override {
    // The relative path System32\a.dll becomes <host folder>/drive/C/Windows/System32/a.dll. One
    // with a ".." part has no mapping and is an invalid parameter.
    const auto remote = MapWindowsPath(m_settings.host_folder, L"C:\\Windows\\" + relative);
    if (!remote) return ERROR_INVALID_PARAMETER;
    if (!OpenSftp()) return ERROR_BAD_NETPATH;
    sftp_file file = sftp_open(m_sftp, remote->c_str(), O_RDONLY, 0);
    if (file == nullptr) return SftpError(*remote);
    // A new file of a name nobody could have planted, renamed over the target.
    std::string part = local_path.native() + ".XXXXXX";
    // The temporary file lies beside the target, so the rename stays within one file system and
    // replaces the target in one step. mkostemp writes the chosen name into part.
    const int fd = ::mkostemp(part.data(), O_CLOEXEC);
    if (fd < 0) {
      // Saved first, because sftp_close may change errno.
      const int err = errno;
      sftp_close(file);
      return platform::Win32FromErrno(err);
    }
    DWORD result = 0;
    char buffer[32768];
    for (;;) {
      const ssize_t n = sftp_read(file, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        result = SftpError(*remote);
        break;
      }
      if (::write(fd, buffer, static_cast<std::size_t>(n)) != n) {
        result = platform::Win32FromErrno(errno);
        break;
      }
    }
    sftp_close(file);
    // close can report a write that failed late, so its result counts, but an earlier error is
    // kept.
    if (::close(fd) != 0 && result == 0) result = platform::Win32FromErrno(errno);
    std::error_code ec;
    if (result == 0) fs::rename(part, local_path, ec);
    if (result == 0 && ec) result = platform::Win32FromErrno(ec.value());
    // On a failure only the temporary file is removed. The target keeps its former content, since
    // nothing but the rename touches it.
    if (result != 0) fs::remove(part, ec);
    return result;
  }

  std::string Detail() const override { return m_detail; }

 private:
  // Returns a copy, which stays valid after the lock is released, or an empty string for a pid not
  // in the map.
  std::string FileOf(DWORD pid) {
    std::lock_guard guard(m_started->lock);
    const auto it = m_started->files.find(pid);
    return it == m_started->files.end() ? std::string() : it->second;
  }

  // Runs the command over an exec channel and collects its standard output.
  bool Run(const std::string& command, std::chrono::milliseconds timeout, std::string* out, bool* timed_out) {
    // Drops the text of an earlier failure, so that a time-out, which sets none, is not explained
    // by it.
    m_detail.clear();
    *timed_out = false;
    ssh_channel channel = ssh_channel_new(m_ssh);
    if (channel == nullptr) return Broken("no channel");
    if (ssh_channel_open_session(channel) != SSH_OK || ssh_channel_request_exec(channel, command.c_str()) != SSH_OK) {
      ssh_channel_free(channel);
      return Broken("the host refused to run a command");
    }
    const auto until = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    bool ok = true;
    // Waits for the end of the output and ignores the command's exit status, as the scripts say
    // everything in their text. The start script redirects the program's streams away from the
    // channel, so this end comes while the program still runs.
    while (!ssh_channel_is_eof(channel)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // Must come before the read, because libssh takes a time-out of -1 as waiting without end.
      if (left <= 0ms) {
        *timed_out = true;
        ok = false;
        break;
      }
      const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, static_cast<int>(left.count()));
      if (n == SSH_ERROR) {
        ok = Broken("the connection broke");
        break;
      }
      if (n > 0 && out->size() < kOutputLimit) out->append(buffer, static_cast<std::size_t>(n));
    }
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    return ok;
  }

  // Records libssh's last error and returns false, so that a caller can note the text and fail in
  // one statement.
  bool Broken(const std::string& what) {
    m_detail = "SSH: " + what + ": " + ssh_get_error(m_ssh);
    return false;
  }

  // Keeps the session for later reads. After a failed sftp_init the pointer goes back to null, so
  // the next call tries again and the destructor does not free it a second time.
  bool OpenSftp() {
    if (m_sftp) return true;
    m_sftp = sftp_new(m_ssh);
    if (m_sftp == nullptr) return Broken("no file transfer session");
    if (sftp_init(m_sftp) != SSH_OK) {
      sftp_free(m_sftp);
      m_sftp = nullptr;
      return Broken("the host refused the file transfer subsystem");
    }
    return true;
  }

  // A missing file and a refused access are told by their codes alone; other failures also leave a
  // text for Detail().
  DWORD SftpError(const std::string& path) {
    switch (sftp_get_error(m_sftp)) {
      case SSH_FX_NO_SUCH_FILE: return ERROR_FILE_NOT_FOUND;
      case SSH_FX_PERMISSION_DENIED: return ERROR_ACCESS_DENIED;
      default:
        m_detail = "SSH: reading " + path + " failed: " + ssh_get_error(m_ssh);
        return ERROR_BAD_NETPATH;
    }
  }

  // Appends to text and counts what it already holds against the limit, so callers pass an empty
  // string. After a failure it may hold the part read so far.
  DWORD ReadRemote(const std::string& path, std::string* text) {
    if (!OpenSftp()) return ERROR_BAD_NETPATH;
    sftp_file file = sftp_open(m_sftp, path.c_str(), O_RDONLY, 0);
    if (file == nullptr) return SftpError(path);
    char buffer[8192];
    DWORD result = 0;
    for (;;) {
      const ssize_t n = sftp_read(file, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0 || text->size() + static_cast<std::size_t>(n) > kRegistryFileLimit) {
        result = n < 0 ? SftpError(path) : ERROR_FILE_TOO_LARGE;
        break;
      }
      text->append(buffer, static_cast<std::size_t>(n));
    }
    sftp_close(file);
    return result;
  }

  ssh_session m_ssh;
  sftp_session m_sftp = nullptr;
  SSshSettings m_settings;
  std::shared_ptr<SStarted> m_started;
  bool m_subscribed = false;
  std::string m_detail;
};

// Sessions hold the process map through a shared_ptr, so they may outlive the transport.
class CSshTransport : public IRemoteTransport {
 public:
  // Without settings: each connection reads this machine's.
  CSshTransport() = default;
  explicit CSshTransport(std::optional<SSshSettings> settings) : m_settings(std::move(settings)) {}

  HRESULT Connect(const std::wstring& host, const SIdentity* identity, std::unique_ptr<IRemoteSession>* session,
                  std::string* detail) override {
    const SSshSettings settings = m_settings ? *m_settings : ReadSshSettings();
    if (identity == nullptr) {
      *detail = "SSH needs an account to log in to " + ToUtf8(host);
      return E_ACCESSDENIED;
    }
    ssh_session ssh = ssh_new();
    if (ssh == nullptr) return E_OUTOFMEMORY;
    // Until the session object takes over the handle, each failure has to leave through here, or
    // the handle would leak. text is a string of its own, so a message built from ssh_get_error
    // survives ssh_free.
    auto fail = [&](HRESULT code, std::string text) {
      ssh_disconnect(ssh);
      ssh_free(ssh);
      *detail = std::move(text);
      return code;
    };
    const std::string host_text = ToUtf8(host);
    const std::string user = ToUtf8(identity->user);
    const std::string known = settings.known_hosts.native();
    // libssh reads these options through untyped pointers, so the variables must keep exactly
    // these types.
    unsigned int port = settings.port;
    long timeout_s = 30;
    bool no = false;
    int log_level = SSH_LOG_NOLOG;
    // Both known-hosts options name the same file, so the system-wide list has no say, and without
    // PROCESS_CONFIG no SSH configuration file can alter the connection.
    if (ssh_options_set(ssh, SSH_OPTIONS_HOST, host_text.c_str()) != 0 ||
        ssh_options_set(ssh, SSH_OPTIONS_PORT, &port) != 0 || ssh_options_set(ssh, SSH_OPTIONS_USER, user.c_str()) != 0 ||
        ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, known.c_str()) != 0 ||
        ssh_options_set(ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known.c_str()) != 0 ||
        ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no) != 0 ||
        ssh_options_set(ssh, SSH_OPTIONS_LOG_VERBOSITY, &log_level) != 0 ||
        ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &timeout_s) != 0)
      return fail(E_INVALIDARG, std::string("SSH options refused: ") + ssh_get_error(ssh));
    const std::string where = host_text + " port " + std::to_string(port);
    if (ssh_connect(ssh) != SSH_OK)
      return fail(kServerUnavailable, "Could not reach " + where + " over SSH: " + ssh_get_error(ssh));

    // The key is judged before the login, so no password is sent to a host that the file does not
    // confirm. Nothing here adds a key to the file.
    switch (ssh_session_is_known_server(ssh)) {
      case SSH_KNOWN_HOSTS_OK: break;
      case SSH_KNOWN_HOSTS_CHANGED:
      // The file knows the host by a key of another type; this is refused like a changed key.
      case SSH_KNOWN_HOSTS_OTHER:
        return fail(kChangedHostKey, "The host key of " + where + " (" + Fingerprint(ssh) +
                                         ") does not match the one in the known-hosts file " + known +
                                         ": the key has changed, the connection is refused");
      case SSH_KNOWN_HOSTS_UNKNOWN:
      case SSH_KNOWN_HOSTS_NOT_FOUND:
        return fail(kUntrustedHostKey, "The host key of " + where + " (" + Fingerprint(ssh) +
                                           ") is not in the known-hosts file " + known +
                                           ": the connection is refused until the key is checked and added there");
      default:
        return fail(kUntrustedHostKey, "The known-hosts file " + known + " cannot be read: " + ssh_get_error(ssh));
    }

    int auth = SSH_AUTH_DENIED;
    // A configured key file replaces the password, with no fall back to it. The import is given no
    // passphrase, so a key that needs one fails like a missing file.
    if (!settings.key_file.empty()) {
      ssh_key key = nullptr;
      if (ssh_pki_import_privkey_file(settings.key_file.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
        return fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                    "The key file " + settings.key_file.native() + " cannot be read");
      auth = ssh_userauth_publickey(ssh, nullptr, key);
      ssh_key_free(key);
    } else {
      ob_str::shredded_string password;
      // Straight into the wiped string, so that no plain copy is left behind; a
      // lone surrogate keeps its own form.
      password.reserve(identity->password.size() * 4);
      // UTF-8 needs at most four bytes per character, so the reserved buffer does not grow and
      // leave an old one with part of the password behind.
      platform::AppendUtf8(std::wstring_view(identity->password.data(), identity->password.size()),
                           platform::LoneSurrogate::kKeep, password);
      auth = ssh_userauth_password(ssh, nullptr, password.c_str());
      ob_str::Shred(password);
    }
    // This code means that the exchange itself failed, so it is reported as an unreachable server.
    // Other results short of success, a partial one included, are access denied.
    if (auth == SSH_AUTH_ERROR)
      return fail(kServerUnavailable, "The SSH login to " + where + " broke: " + ssh_get_error(ssh));
    if (auth != SSH_AUTH_SUCCESS) return fail(E_ACCESSDENIED, "");

    *session = std::make_unique<CSshSession>(ssh, settings, m_started);
    return 0;
  }

 private:
  std::optional<SSshSettings> m_settings;
  std::shared_ptr<SStarted> m_started = std::make_shared<SStarted>();
};

// Only this exact spelling is replaced; %systemroot% stays as it is. Each replacement shortens the
// text from 12 characters to 10, so the loop ends.
std::wstring Expand(std::wstring text) {
  static const std::wstring kVar = L"%SystemRoot%";
  for (std::size_t at; (at = text.find(kVar)) != std::wstring::npos;) text.replace(at, kVar.size(), L"C:\\Windows");
  return text;
}

}  // namespace

// Starts from the defaults and replaces a setting only when its registry value is present and
// usable: a port of 0 or 70000 leaves the default in place.
SSshSettings ReadSshSettings() {
  SSshSettings settings;
  settings.known_hosts = platform::MachineRoot() / "ssh" / "known_hosts";
  constexpr wchar_t kKey[] = L"SOFTWARE\\Orbeline\\Kelvo\\RemoteExecution";
  HKEY probe = nullptr;
  // The probe lets an absent key return the defaults before a CRegistryKey is made for it.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &probe) != 0) return settings;
  RegCloseKey(probe);
  const CRegistryKey key(kKey, HKEY_LOCAL_MACHINE, KEY_READ, false);
  DWORD port = 0;
  if (key.GetValue(std::wstring(L"Port"), port) && port > 0 && port < 65536) settings.port = port;
  std::wstring text;
  if (key.GetValue(std::wstring(L"KeyFile"), text) && !text.empty()) settings.key_file = ToUtf8(text);
  text.clear();
  if (key.GetValue(std::wstring(L"HostFolder"), text) && !text.empty()) settings.host_folder = ToUtf8(text);
  return settings;
}

std::shared_ptr<IRemoteTransport> MakeSshTransport() { return std::make_shared<CSshTransport>(); }

// Fixes the settings for all connections of the transport; the registry is not read.
std::shared_ptr<IRemoteTransport> MakeSshTransport(SSshSettings settings) {
  return std::make_shared<CSshTransport>(std::move(settings));
}

// Between single quotes a POSIX shell takes everything literally except the quote itself, so each
// quote closes the string, adds an escaped one and opens it again: it's becomes 'it'\''s'. Empty
// text becomes '' and so remains an argument.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Takes absolute paths with a drive letter only: c:\Temp\.\a/b gives <host
// folder>/drive/C/Temp/a/b. The drive letter becomes upper case, while the other parts keep their
// case.
std::optional<std::string> MapWindowsPath(const std::string& host_folder, const std::wstring& path) {
  // iswalpha may accept further letters in some locales; the bound at z leaves A to Z and a to z,
  // so the cast to char loses nothing.
  if (path.size() < 3 || !std::iswalpha(path[0]) || path[0] > L'z' || path[1] != L':' || path[2] != L'\\')
    return std::nullopt;
  std::string out = host_folder + "/drive/" + std::string(1, static_cast<char>(std::towupper(path[0])));
  std::wstring part;
  // Runs one step past the last character, so that the final part is handled like those before a
  // separator.
  for (std::size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\' || path[i] == L'/') {
      // Refused, not resolved, so that the text of a path cannot climb out of the drive folder.
      if (part == L"..") return std::nullopt;
      if (!part.empty() && part != L".") out += "/" + ToUtf8(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  return out;
}

// Accepts only cmd.exe /c "...", where the inner text may end in || exit 1. From cmd.exe /c
// ""%SystemRoot%\a b.exe" -x || exit 1" come or_exit = true and the arguments <host
// folder>/drive/C/Windows/a b.exe and -x. Other cmd syntax is not interpreted: & or > is an
// ordinary character of an argument.
std::uint32_t ParseCommandLine(const std::wstring& command_line, const std::string& host_folder,
                               std::vector<std::string>* args, bool* or_exit) {
  static const std::wstring kHead = L"cmd.exe /c \"", kOrExit = L" || exit 1";
  // The extra 1 demands a closing quote besides the one that ends kHead. A null character is
  // refused because the command is later passed on as a C string.
  if (command_line.size() < kHead.size() + 1 || command_line.compare(0, kHead.size(), kHead) != 0 ||
      command_line.back() != L'"' || command_line.find(L'\0') != std::wstring::npos)
    return 21;
  std::wstring inner = command_line.substr(kHead.size(), command_line.size() - kHead.size() - 1);
  *or_exit = inner.size() >= kOrExit.size() && inner.compare(inner.size() - kOrExit.size(), kOrExit.size(), kOrExit) == 0;
  if (*or_exit) inner.resize(inner.size() - kOrExit.size());

  std::vector<std::wstring> tokens;
  std::wstring token;
  // any tells an empty quoted argument from none: "" gives an empty token, while two blanks in a
  // row add nothing.
  bool quoted = false, any = false;
  for (wchar_t c : inner) {
    if (c == L'"') {
      quoted = !quoted;
      any = true;
    } else if (c == L' ' && !quoted) {
      if (any) tokens.push_back(token);
      token.clear();
      any = false;
    } else {
      token += c;
      any = true;
    }
  }
  if (any) tokens.push_back(token);
  if (quoted || tokens.empty()) return 21;

  args->clear();
  for (const std::wstring& t : tokens) {
    const std::wstring expanded = Expand(t);
    // A colon in second place marks a path, so C:tool, which has no backslash after it, is
    // answered with 9. In /x:C:\a the colon comes third, and the token is passed on as plain text.
    if (expanded.size() >= 3 && expanded[1] == L':') {
      const auto mapped = MapWindowsPath(host_folder, expanded);
      if (!mapped) return 9;
      args->push_back(*mapped);
    } else {
      args->push_back(ToUtf8(expanded));
    }
  }
  return 0;
}

}  // namespace cmid_local
