/*
 * Serves the Windows account, SID, computer-name and session calls from the passwd database, the
 * host name and small files under the machine root. Both lookups check their arguments and the
 * system name, resolve the input to one SAccount, and copy it out through CopyOut. A user's SID
 * follows from the uid alone, while the computer's SIDs need three random values, made on first
 * need and shared between processes through a file. The computer, DNS and user names are read anew
 * at each call and leave through CopyName; the logon session is kept for the life of the process.
 */
#include "platform/security/accounts.h"

#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <optional>
#include <random>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/security/caller.h"

namespace {

using Sid = std::vector<std::uint8_t>;

constexpr std::uint32_t kComputerRid = 1000;

std::wstring Wide(const std::string& text) { return platform::WideFromUtf8(text); }

std::string Narrow(std::wstring_view text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace); }

bool SameText(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

// Lays out the binary form: revision, count, the authority as six bytes with the highest first,
// then each sub-authority as four bytes with the lowest first. MakeSid(22, {1, 0}) gives 1 2, 0 0
// 0 0 0 22, 1 0 0 0, 0 0 0 0, which is 16 bytes.
Sid MakeSid(std::uint64_t authority, std::initializer_list<std::uint32_t> subs) {
  Sid sid{1, static_cast<std::uint8_t>(subs.size())};
  for (int i = 5; i >= 0; --i) sid.push_back(static_cast<std::uint8_t>(authority >> (8 * i)));
  for (std::uint32_t s : subs) {
    for (int i = 0; i < 4; ++i) sid.push_back(static_cast<std::uint8_t>(s >> (8 * i)));
  }
  return sid;
}

std::uint64_t Authority(const std::uint8_t* sid) {
  std::uint64_t a = 0;
  for (int i = 2; i < 8; ++i) a = (a << 8) | sid[i];
  return a;
}

// Reads sub-authority i, counted from 0, at byte 8 + 4 * i; i must be below the count in sid[1].
// memcpy avoids an unaligned read and takes the bytes in the machine's order, which matches
// MakeSid on a little-endian one.
std::uint32_t SubAuthority(const std::uint8_t* sid, int i) {
  std::uint32_t v;
  std::memcpy(&v, sid + 8 + 4 * i, 4);
  return v;
}

using SidValues = std::array<std::uint32_t, 3>;

// The three values a machine-sid file holds; false when it holds no whole set.
bool ReadSidValues(const std::filesystem::path& file, SidValues& v) {
  // A missing file, too few numbers, a word in between or a number above 32 bits fails the stream.
  // v may be partly overwritten then, so its values count only after true.
  std::ifstream in(file);
  return static_cast<bool>(in >> v[0] >> v[1] >> v[2]);
}

// Writes `text` whole to a new file and flushes it; false with errno set when
// it cannot (a full disk), the file then gone.
bool WriteNewFile(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The umask can take bits away from the mode given to open; this makes the file readable to
  // processes of other users.
  int failed = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  for (std::size_t done = 0; failed == 0 && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes and reports no error counts as a full disk, which also keeps the
    // loop from spinning.
    if (n <= 0) failed = n < 0 ? errno : ENOSPC;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // Flushed before the caller links the file, so that the published name does not stand for data
  // still only in memory.
  if (failed == 0 && ::fsync(fd) != 0) failed = errno;
  if (::close(fd) != 0 && failed == 0) failed = errno;
  if (failed == 0) return true;
  ::unlink(path.c_str());
  errno = failed;
  return false;
}

// The machine SID's three values, made once per machine root: the first process
// to publish a whole file wins, and everyone reads what it wrote. Values that
// cannot be published (a full disk) are no machine SID, as no other process
// would share them: the Windows error is answered instead.
std::optional<SidValues> MachineSidValues(DWORD& error) {
  const auto folder = platform::MachineFolder("security");
  const auto file = folder / "machine-sid";
  SidValues v{};
  if (ReadSidValues(file, v)) return v;
  std::random_device random;
  // All three are drawn afresh, since the failed read may have left part of a set in v.
  for (auto& x : v) x = random();
  const auto temporary = folder / ("machine-sid." + std::to_string(::getpid()));
  const std::string text = std::to_string(v[0]) + ' ' + std::to_string(v[1]) + ' ' + std::to_string(v[2]) + '\n';
  if (!WriteNewFile(temporary, text)) {
    error = platform::Win32FromErrno(errno);
    return std::nullopt;
  }
  // link fails when the target exists, where rename would replace it. Of two processes racing
  // here, one publishes its file and the other sees EEXIST, so a stored SID is not overwritten.
  const bool published = ::link(temporary.c_str(), file.c_str()) == 0;
  const int linkError = errno;
  ::unlink(temporary.c_str());
  // The loser of the race drops its own values and reads the winner's. If the file exists but
  // still holds no whole set, the answer is ERROR_INVALID_DATA.
  if (published || ReadSidValues(file, v)) return v;
  error = linkError == EEXIST ? ERROR_INVALID_DATA : platform::Win32FromErrno(linkError);
  return std::nullopt;
}

// The domain SID has four sub-authorities (24 bytes); the computer account's adds the relative ID
// as a fifth (28 bytes). On success `error` is left alone, which AccountBySid and AccountByName
// rely on to keep their ERROR_NONE_MAPPED.
std::optional<Sid> MachineSid(bool withComputerRid, DWORD& error) {
  const auto v = MachineSidValues(error);
  if (!v) return std::nullopt;
  const auto& [a, b, c] = *v;
  return withComputerRid ? MakeSid(5, {21, a, b, c, kComputerRid}) : MakeSid(5, {21, a, b, c});
}

struct SAccount {
  std::wstring name;
  std::wstring domain;
  Sid sid;
  SID_NAME_USE use;
};

std::optional<SAccount> UserByUid(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // An unknown uid can give a return of 0 with a null result, so both are tested. The entry's
  // strings lie in `buffer`, so the name is converted before the buffer goes out of scope.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return SAccount{Wide(found->pw_name), platform::security::ComputerName(), platform::security::SidOfUser(uid),
                  SidTypeUser};
}

// The account of a SID; nullopt with `error` set when there is none.
std::optional<SAccount> AccountBySid(const std::uint8_t* sid, DWORD& error) {
  error = ERROR_NONE_MAPPED;
  const int count = sid[1];
  // A user SID is settled before the machine SID is touched, so users can be looked up even when
  // the machine-sid file cannot be made.
  if (Authority(sid) == 22 && count == 2 && SubAuthority(sid, 0) == 1) return UserByUid(SubAuthority(sid, 1));
  const std::wstring computer = platform::security::ComputerName();
  const Sid bytes(sid, sid + 8 + 4 * count);
  const auto domain = MachineSid(false, error);
  if (!domain) return std::nullopt;
  if (bytes == *domain) return SAccount{computer, computer, bytes, SidTypeDomain};
  if (bytes == MachineSid(true, error)) return SAccount{computer + L"$", computer, bytes, SidTypeComputer};
  return std::nullopt;
}

// The account of a name; nullopt with `error` set when there is none.
std::optional<SAccount> AccountByName(std::wstring_view text, DWORD& error) {
  error = ERROR_NONE_MAPPED;
  const std::wstring computer = platform::security::ComputerName();
  std::wstring_view name = text;
  if (const auto slash = text.find(L'\\'); slash != std::wstring_view::npos) {
    // The part before the backslash must be the computer's own name: on WS-07, "ws-07\ROOT" goes
    // on as "ROOT", and another domain maps to nothing.
    if (!SameText(text.substr(0, slash), computer)) return std::nullopt;
    name = text.substr(slash + 1);
  }
  if (name.empty()) return std::nullopt;
  if (SameText(name, computer) || SameText(name, computer + L"$")) {
    const bool domain = SameText(name, computer);
    auto sid = MachineSid(!domain, error);
    if (!sid) return std::nullopt;
    if (domain) return SAccount{computer, computer, std::move(*sid), SidTypeDomain};
    return SAccount{computer + L"$", computer, std::move(*sid), SidTypeComputer};
  }
  // User names of the passwd database are mostly lower case; a name is tried as
  // given, then in lower case.
  std::string narrow = Narrow(name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(narrow.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      // Looked up again by uid, so that the name answered is the database's spelling and the same
      // one a lookup by the SID gives.
      return UserByUid(found->pw_uid);
    }
    for (char& c : narrow) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return std::nullopt;
}

bool LocalSystem(LPCWSTR systemName) {
  if (systemName == nullptr || *systemName == L'\0') return true;
  std::wstring_view name(systemName);
  if (name.substr(0, 2) == L"\\\\") name.remove_prefix(2);
  return SameText(name, platform::security::ComputerName());
}

// Copies a text into a caller's buffer of `size` characters, Windows fashion.
bool CopyOut(const std::wstring& text, LPWSTR buffer, LPDWORD size) {
  // `need` counts the terminator, as does *size on failure; on success *size leaves it out. For
  // "root" a buffer of 4 fails and asks for 5, while a buffer of 5 succeeds and reports 4.
  const DWORD need = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || *size < need) {
    *size = need;
    return false;
  }
  std::wmemcpy(buffer, text.c_str(), need);
  *size = need - 1;
  return true;
}

}  // namespace

BOOL IsValidSid(PSID sid) {
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return bytes != nullptr && bytes[0] == 1 && bytes[1] <= 15 ? TRUE : FALSE;
}

// The SID must have passed IsValidSid, as null is not tested here. Two sub-authorities give 16
// bytes; 15 give 68, which is SECURITY_MAX_SID_SIZE.
DWORD GetLengthSid(PSID sid) {
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return 8u + 4u * bytes[1];
}

BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, LPDWORD nameSize, LPWSTR domain,
                       LPDWORD domainSize, PSID_NAME_USE use) {
  if (!IsValidSid(sid) || nameSize == nullptr || domainSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!LocalSystem(systemName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  DWORD error = ERROR_NONE_MAPPED;
  const auto account = AccountBySid(static_cast<const std::uint8_t*>(sid), error);
  if (!account) {
    SetLastError(error);
    return FALSE;
  }
  const DWORD nameRoom = *nameSize, domainRoom = *domainSize;
  const bool nameFits = CopyOut(account->name, name, nameSize);
  const bool domainFits = CopyOut(account->domain, domain, domainSize);
  if (!nameFits || !domainFits) {
    // CopyOut has set the size of a text that fitted to its bare length. As the call fails as a
    // whole, the size needed with the terminator is put back: for "root", 5 in place of 4.
    if (nameFits) *nameSize = static_cast<DWORD>(account->name.size() + 1);
    if (domainFits) *domainSize = static_cast<DWORD>(account->domain.size() + 1);
    (void)nameRoom;
    (void)domainRoom;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (use != nullptr) *use = account->use;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, LPDWORD sidSize, LPWSTR domain,
                        LPDWORD domainSize, PSID_NAME_USE use) {
  if (accountName == nullptr || sidSize == nullptr || domainSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!LocalSystem(systemName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  DWORD error = ERROR_NONE_MAPPED;
  const auto account = AccountByName(accountName, error);
  if (!account) {
    SetLastError(error);
    return FALSE;
  }
  const DWORD sidNeed = static_cast<DWORD>(account->sid.size());
  // A null sid counts as not fitting, which lets a caller ask for the sizes first. The SID is
  // copied only when both fit, though the domain buffer may be filled by a call that fails.
  const bool sidFits = sid != nullptr && *sidSize >= sidNeed;
  const bool domainFits = CopyOut(account->domain, domain, domainSize);
  if (!sidFits || !domainFits) {
    *sidSize = sidNeed;
    if (domainFits) *domainSize = static_cast<DWORD>(account->domain.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, account->sid.data(), sidNeed);
  *sidSize = sidNeed;
  if (use != nullptr) *use = account->use;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  // An ID above the range of pid_t turns negative in the cast, and SessionIdOf answers -1 for it
  // as for a process that does not exist.
  const std::int64_t session = platform::SessionIdOf(static_cast<pid_t>(processId));
  if (session < 0 || sessionId == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *sessionId = static_cast<DWORD>(session);
  return TRUE;
}

namespace {

std::string HostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// The DNS domain: the machine's own setting, else the resolver's canonical name.
std::wstring DnsDomainOfHost() {
  std::wstring domain = platform::security::DnsDomainName();
  if (!domain.empty()) return domain;
  const std::string host = HostName();
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  // Stands in when the resolver finds nothing, so a host named ws-07.corp.example still gives
  // corp.example.
  std::string canonical = host;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    if (found != nullptr && found->ai_canonname != nullptr) canonical = found->ai_canonname;
    ::freeaddrinfo(found);
  }
  const auto dot = canonical.find('.');
  return dot == std::string::npos ? std::wstring() : Wide(canonical.substr(dot + 1));
}

// Callers choose the error for a small buffer and whether the size on success counts the
// terminator; on failure it is always counted. For "root" that is 5 on failure, then 5 or 4 on
// success.
BOOL CopyName(const std::wstring& name, LPWSTR buffer, LPDWORD size, DWORD tooSmall, bool countTerminator) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (buffer == nullptr || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(tooSmall);
    return FALSE;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = L'\0';
  *size = static_cast<DWORD>(name.size() + (countTerminator ? 1 : 0));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  return CopyName(platform::security::ComputerName(), buffer, size, ERROR_INSUFFICIENT_BUFFER, false);
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
  std::wstring name;
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
      name = platform::security::ComputerName();
      break;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname: {
      const std::string host = HostName();
      name = Wide(host.substr(0, host.find('.')));
      break;
    }
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      name = DnsDomainOfHost();
      break;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified: {
      const std::string host = HostName();
      name = Wide(host.substr(0, host.find('.')));
      const std::wstring domain = DnsDomainOfHost();
      if (!domain.empty()) name += L"." + domain;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  return CopyName(name, buffer, size, ERROR_MORE_DATA, false);
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  passwd entry{};
  passwd* found = nullptr;
  char storage[4096];
  if (::getpwuid_r(::geteuid(), &entry, storage, sizeof storage, &found) != 0 || found == nullptr) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  return CopyName(Wide(found->pw_name), buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}

namespace platform::security {

std::wstring ComputerName() {
  {
    // Read at each call, so a changed file takes effect without a restart; an empty first line
    // counts as no file.
    std::ifstream in(platform::MachineRoot() / "security" / "computer-name");
    std::string line;
    if (std::getline(in, line) && !line.empty()) return Wide(line);
  }
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string name(host);
  // build-server-007.lab loses its domain and then its 16th character, and ends as
  // BUILD-SERVER-00.
  name = name.substr(0, name.find('.')).substr(0, 15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Wide(name);
}

std::wstring DnsDomainName() {
  std::ifstream in(platform::MachineRoot() / "security" / "dns-domain");
  std::string line;
  // The carriage return of a Windows line end is dropped with trailing spaces. A blank first line
  // gives an empty name, and DnsDomainOfHost then turns to the resolver, as it does for a missing
  // file.
  if (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return Wide(line);
  }
  return {};
}

std::vector<std::uint8_t> SidOfUser(uid_t uid) { return MakeSid(22, {1, static_cast<std::uint32_t>(uid)}); }

}  // namespace platform::security

namespace platform {
const std::string& CurrentLogonSession() {
  static const std::string session = [] {
    std::string text;
    if (FILE* f = std::fopen("/proc/self/sessionid", "re")) {
      char buffer[32] = {};
      if (std::fgets(buffer, sizeof buffer, f)) text = buffer;
      std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // 4294967295, all 32 bits set, is the kernel's mark for a session that was not set.
    if (text.empty() || text == "4294967295" || text.find_first_not_of("0123456789") != std::string::npos) {
      return std::string("none");
    }
    return text;
  }();
  return session;
}
}  // namespace platform
