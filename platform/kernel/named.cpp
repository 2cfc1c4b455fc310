#include "platform/kernel/named.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/lock-file.h"
#include "platform/base/never-destroyed.h"
#include "platform/base/system.h"
#include "platform/base/unique-fd.h"
#include "platform/kernel/kernel.h"
#include "platform/security/accounts.h"

namespace platform::kernel::detail {
namespace {

constexpr std::uint32_t kMagic = 0x4A424F4Bu;  // "KOBJ"
constexpr std::size_t kMaxNameBytes = 4 * (MAX_PATH + 1);
constexpr std::size_t kStateOffset = 2048;
constexpr const char* kShmFolder = "/dev/shm";
// The machine's objects: a folder of root's in /run, where no other user can make
// an entry, so nobody can fill the file system they live on or plant a name.
constexpr const char* kRunFolder = "/run/kelvo";

struct SHeader {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint64_t dataSize;
  std::uint32_t nameBytes;
  char name[kMaxNameBytes];
};
static_assert(sizeof(SHeader) <= kStateOffset);
static_assert(kStateOffset + kStateSize <= kPageSize);

// Names are kept as UTF-8 of their code points; an unpaired surrogate is encoded
// like any other code point, so every wide name has one distinct form.
std::string Utf8OfCodePoints(std::wstring_view text) {
  std::string out;
  platform::AppendUtf8(text, platform::LoneSurrogate::kKeep, out);
  return out;
}

std::string Hash64(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

enum class EScope { kGlobal, kLocal };

// The name inside its namespace ("Global\" machine-wide; "Local\" and unprefixed
// names in the caller's own), or the error Windows gives for it.
DWORD NamespaceName(std::wstring_view name, std::string& out, EScope& scope) {
  scope = EScope::kLocal;
  if (name.substr(0, 7) == std::wstring_view(L"Global\\")) {
    scope = EScope::kGlobal;
    name.remove_prefix(7);
  } else if (name.substr(0, 6) == std::wstring_view(L"Local\\")) {
    name.remove_prefix(6);
  }
  if (name.empty()) return ERROR_INVALID_NAME;
  if (name.size() > MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  if (name.find(L'\\') != std::wstring_view::npos) return ERROR_PATH_NOT_FOUND;
  out = Utf8OfCodePoints(name);
  return ERROR_SUCCESS;
}

// The logon session of the process (platform/security/accounts.h).
const std::string& LogonSession() { return platform::CurrentLogonSession(); }

using CFd = platform::CUniqueFd;

// The longest an open waits for a holder that is removing the object's file.
constexpr auto kLockBound = std::chrono::seconds(10);
// Rounds of open, create and stale-file removal racing with other processes.
constexpr int kAttempts = 64;

DWORD FromOpenErrno(int error) {
  // A link or something else planted under the name is no object of ours.
  if (error == ELOOP || error == EISDIR || error == ENXIO) return ERROR_ACCESS_DENIED;
  return Win32FromErrno(error);
}

// ---- the namespaces' folders ----

// In the machine root: a link to the machine accounts' folder, and the lock taken
// while it is made.
constexpr const char* kMachineLink = "objects.shm";
constexpr const char* kMachineLock = "objects.lock";

bool HaveShm() {
  struct stat st {};
  return ::stat(kShmFolder, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  std::string text;
  char two[3];
  for (unsigned char c : raw) {
    std::snprintf(two, sizeof two, "%02x", c);
    text += two;
  }
  return text;
}

// A folder where only the machine's accounts can make entries.
bool MachineOnly(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && platform::IsMachineAccount(st.st_uid) &&
         (st.st_mode & 022) == 0;
}

// The machine folder a link names, when it is one of ours: a folder of the
// machine's accounts, straight in root's folder in /run, or the machine root's
// own "objects" (where the machine root's owner is no administrator).
bool ValidMachineTarget(const std::filesystem::path& root, const std::string& target) {
  const std::string prefix = std::string(kRunFolder) + "/kelvo-m-";
  const bool inRun = target.rfind(prefix, 0) == 0 && target.find('/', prefix.size()) == std::string::npos &&
                     target.find("..") == std::string::npos && MachineOnly(kRunFolder);
  return (inRun || target == (root / "objects").native()) && MachineOnly(target);
}

// Root's folder in /run, made when missing; false when this process may not
// make it or something else stands there.
bool RunFolderReady() {
  if (::geteuid() != 0) return MachineOnly(kRunFolder);
  if (::mkdir(kRunFolder, 0755) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(kRunFolder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

uid_t RootOwner(const std::filesystem::path& root) {
  struct stat st {};
  return ::stat(root.c_str(), &st) == 0 ? st.st_uid : 0;
}

// The lock that orders the machine accounts making the machine folder: 0600 and
// the machine root owner's, so no other user can open it, let alone hold it.
CFd OpenMachineLock(const std::filesystem::path& root, DWORD& error) {
  const std::string path = (root / kMachineLock).native();
  CFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0) {
    error = FromOpenErrno(errno);
    return CFd();
  }
  if (!S_ISREG(st.st_mode) || !platform::IsMachineAccount(st.st_uid)) {
    error = ERROR_ACCESS_DENIED;
    return CFd();
  }
  const uid_t owner = RootOwner(root);
  if (::geteuid() == 0 && st.st_uid != owner) (void)::fchown(fd.Get(), owner, static_cast<gid_t>(-1));
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd.Get(), 0600);
  return fd;
}

// The machine accounts' folder of a machine root. Its name in the shared-memory
// folder is random (nobody can make it first) and a link in the machine root,
// which only the machine's accounts write, leads to it. Made when missing, or
// gone (the shared-memory folder does not outlive a restart), if `make`.
DWORD MachineFolderOf(const std::filesystem::path& root, bool make, std::string& out) {
  const std::string link = (root / kMachineLink).native();
  auto read = [&]() -> bool {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    if (!ValidMachineTarget(root, target)) return false;
    out = target;
    return true;
  };
  if (read()) return ERROR_SUCCESS;
  if (!make) return ERROR_FILE_NOT_FOUND;
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  DWORD error = ERROR_SUCCESS;
  CFd lock = OpenMachineLock(root, error);
  if (!lock) return error;
  if (!platform::LockWithin(lock.Get(), LOCK_EX, kLockBound)) return ERROR_TIMEOUT;
  if (read()) return ERROR_SUCCESS;  // made by another process meanwhile
  const uid_t owner = RootOwner(root);
  if (!RunFolderReady()) {
    // Only root makes folders in /run: a machine root of another account keeps
    // its objects inside itself.
    const std::string folder = (root / "objects").native();
    if (::mkdir(folder.c_str(), 0711) != 0 && errno != EEXIST) return Win32FromErrno(errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      ::chmod(folder.c_str(), 0711);
    }
    if (!MachineOnly(folder)) return ERROR_ACCESS_DENIED;
    const std::string fresh = link + ".new-" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(folder.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
      const DWORD e = Win32FromErrno(errno);
      ::unlink(fresh.c_str());
      return e;
    }
    out = folder;
    return ERROR_SUCCESS;
  }
  const std::string random = RandomHex(16);
  if (random.empty()) return ERROR_GEN_FAILURE;
  const std::string folder = std::string(kRunFolder) + "/kelvo-m-" + random;
  if (::mkdir(folder.c_str(), 0700) != 0) return Win32FromErrno(errno);
  // Both the root owner's services and root make objects in it; others enter
  // it only to open an object whose own mode lets them.
  if ((::geteuid() == 0 && owner != 0 && ::lchown(folder.c_str(), owner, static_cast<gid_t>(-1)) != 0) ||
      ::chmod(folder.c_str(), 0711) != 0) {
    const DWORD e = Win32FromErrno(errno);
    ::rmdir(folder.c_str());
    return e;
  }
  const std::string fresh = link + ".new-" + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  if (::symlink(folder.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
    const DWORD e = Win32FromErrno(errno);
    ::unlink(fresh.c_str());
    ::rmdir(folder.c_str());
    return e;
  }
  out = folder;
  return ERROR_SUCCESS;
}

// The user's runtime folder of its logins (/run/user/<uid>), when the system
// keeps one: the user's alone, so nobody else can make a name in it first.
std::filesystem::path RuntimeFolderOf(uid_t uid) {
  const std::string folder = "/run/user/" + std::to_string(uid);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0) {
    return folder;
  }
  return {};
}

// "<home>/.cache" of the effective user when the home is the user's and nobody
// else may write to it (made 0700 when missing): a parent no other user can
// make an entry in.
std::filesystem::path HomeCacheOf(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || !found->pw_dir ||
      found->pw_dir[0] != '/') {
    return {};
  }
  struct stat st {};
  const std::string home = found->pw_dir;
  if (::lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 022) != 0) {
    return {};
  }
  const std::string cache = home + "/.cache";
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (::lstat(cache.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 022) != 0) {
    return {};
  }
  return cache;
}

std::string UserFolderPath(const std::filesystem::path& canonicalRoot, uid_t uid) {
  // The user's runtime folder, else the user's home: never a world-writable
  // folder where another user could make the name first, unless the account
  // has neither.
  std::filesystem::path base = RuntimeFolderOf(uid);
  if (base.empty()) base = HomeCacheOf(uid);
  if (base.empty()) base = HaveShm() ? std::filesystem::path(kShmFolder) : std::filesystem::temp_directory_path();
  return (base / ("kelvo-u-" + Hash64(canonicalRoot.native()) + "-" + std::to_string(uid) + "-" + LogonSession()))
      .native();
}

// The folder of the calling user's own names in this logon session: the user's
// alone (0700). Where it has to lie in a shared folder (an account with neither
// a runtime folder nor a home), another user may have made a folder under its
// name first: that one is passed over, never used, and the next of a few names
// that follow from it is taken; every process of the user walks the same names.
DWORD UserFolderOf(const std::filesystem::path& canonicalRoot, bool make, std::string& out) {
  constexpr int kNames = 8;
  const std::string first = UserFolderPath(canonicalRoot, ::geteuid());
  for (int name = 0; name < kNames; ++name) {
    const std::string folder = name == 0 ? first : first + "-" + std::to_string(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
      struct stat st {};
      if (::lstat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) break;  // planted: the next name
        if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return ERROR_ACCESS_DENIED;
        out = folder;
        return ERROR_SUCCESS;
      }
      if (errno != ENOENT) return Win32FromErrno(errno);
      if (!make) return ERROR_FILE_NOT_FOUND;
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Win32FromErrno(errno);
    }
  }
  return ERROR_ACCESS_DENIED;
}

// A file found under an object's name is used only when it was made by this
// user or by one of the machine's accounts: any user can put files in the
// namespace's folder, and names are computable.
bool TrustedOwner(uid_t owner) { return owner == ::geteuid() || platform::IsMachineAccount(owner); }

// Whether the name still leads to the open file (not removed, not replaced).
bool StillNamed(int fd, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// The process's open named files by path: one descriptor, one lock and one mapping
// per object and process, so a mutex is always seen at one address.
// The namespaces' folders of one machine root, as this process found them.
struct SFolders {
  bool resolved = false;
  bool machineAccount = false;
  std::filesystem::path canonicalRoot;
  std::string machine;  // empty until found
  std::string user;     // empty until found (a user who is no machine account)
};

struct SCache {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<CNamedFile>> files;
  std::map<std::string, SFolders> folders;  // by machine root
};

SCache& Cache() {
  static platform::TNeverDestroyed<SCache> cache;
  return *cache;
}

SOpened Failure(DWORD error) {
  SOpened r;
  r.error = error;
  return r;
}

struct SMapped {
  CFd fd;
  void* page = nullptr;
};

enum class EMade { kMade, kTaken, kFailed };

// Makes the object's file complete (header, state, size, shared lock) before it
// appears under its name, so no other process ever sees it half made; kTaken
// when another process put one there first.
EMade MakeFile(const std::string& folder, const std::string& path, EKind kind, const std::string& key,
               std::uint64_t dataSize, const std::function<void(void*)>& initialise, SMapped& out, DWORD& error) {
  CFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  std::string temporary;
  if (!fd) {
    // A file system without unnamed files: a named one, removed once linked.
    static std::atomic<unsigned> counter{0};
    temporary = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd.Reset(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      error = Win32FromErrno(errno);
      return EMade::kFailed;
    }
  }
  auto fail = [&](int e) {
    if (!temporary.empty()) ::unlink(temporary.c_str());
    error = Win32FromErrno(e);
    return EMade::kFailed;
  };
  // The mode is set outright: the creator's umask must not widen or narrow it.
  if (::fchmod(fd.Get(), 0600) != 0) return fail(errno);
  // Every block of the object is taken now: a full file system fails the
  // creation (ERROR_DISK_FULL), never a later write into the mapping (SIGBUS).
  if (const int e = ::posix_fallocate(fd.Get(), 0, static_cast<off_t>(kPageSize + dataSize)); e != 0) return fail(e);
  if (::flock(fd.Get(), LOCK_SH) != 0) return fail(errno);
  void* page = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (page == MAP_FAILED) return fail(errno);
  auto* header = static_cast<SHeader*>(page);
  header->magic = kMagic;
  header->kind = static_cast<std::uint32_t>(kind);
  header->dataSize = dataSize;
  header->nameBytes = static_cast<std::uint32_t>(key.size());
  std::memcpy(header->name, key.data(), key.size());
  initialise(static_cast<char*>(page) + kStateOffset);
  const int linked = temporary.empty()
                         ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd.Get())).c_str(), AT_FDCWD,
                                    path.c_str(), AT_SYMLINK_FOLLOW)
                         : ::link(temporary.c_str(), path.c_str());
  const int linkError = errno;
  if (!temporary.empty()) ::unlink(temporary.c_str());
  if (linked != 0) {
    ::munmap(page, kPageSize);
    if (linkError == EEXIST) return EMade::kTaken;
    error = Win32FromErrno(linkError);
    return EMade::kFailed;
  }
  out.fd = std::move(fd);
  out.page = page;
  return EMade::kMade;
}

// Removes the files in the folder that nobody holds any more (their holders were
// killed): what a full file system is first freed of. A file being made under a
// temporary name is left to its maker.
void ReclaimStale(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string path = entry.path().native();
    if (path.find(".new-") != std::string::npos) continue;
    CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || !TrustedOwner(st.st_uid)) continue;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 && StillNamed(fd.Get(), path)) ::unlink(path.c_str());
  }
}

enum class EFound { kFound, kAbsent, kRemoved, kFailed };

// Opens the file under the name when it is a live object of a trusted owner and
// holds it (shared lock, mapped header). kRemoved: it went away or was left by
// killed holders (and is now removed); try again.
EFound OpenFile(const std::string& path, SMapped& out, DWORD& error) {
  CFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return EFound::kAbsent;
    error = FromOpenErrno(errno);
    return EFound::kFailed;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || !TrustedOwner(st.st_uid)) {
    error = ERROR_ACCESS_DENIED;
    return EFound::kFailed;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: left behind by holders that were killed. Only a holder of
    // the exclusive lock removes a file, so the name cannot change meanwhile.
    if (StillNamed(fd.Get(), path) && ::unlink(path.c_str()) != 0) {
      // A user who may not remove it (another's object in the machine folder)
      // takes it for absent all the same: nobody holds it.
      if (errno == EACCES || errno == EPERM) return EFound::kAbsent;
      error = Win32FromErrno(errno);
      return EFound::kFailed;
    }
    return EFound::kRemoved;
  }
  if (!platform::LockWithin(fd.Get(), LOCK_SH, kLockBound)) {
    error = errno == EWOULDBLOCK ? ERROR_TIMEOUT : Win32FromErrno(errno);
    return EFound::kFailed;
  }
  // Holding the shared lock, the file stays named as long as it is named now.
  if (::fstat(fd.Get(), &st) != 0 || st.st_nlink == 0) return EFound::kRemoved;
  if (static_cast<std::uint64_t>(st.st_size) < kPageSize) {
    error = ERROR_INVALID_HANDLE;
    return EFound::kFailed;
  }
  void* page = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (page == MAP_FAILED) {
    error = Win32FromErrno(errno);
    return EFound::kFailed;
  }
  const auto* header = static_cast<const SHeader*>(page);
  if (header->magic != kMagic || header->dataSize > static_cast<std::uint64_t>(st.st_size) - kPageSize) {
    ::munmap(page, kPageSize);
    error = ERROR_INVALID_HANDLE;
    return EFound::kFailed;
  }
  out.fd = std::move(fd);
  out.page = page;
  return EFound::kFound;
}

}  // namespace

CNamedFile::CNamedFile(int fd, std::string path, void* page) noexcept
    : m_fd(fd), m_path(std::move(path)), m_page(page) {}

CNamedFile::~CNamedFile() {
  ::munmap(m_page, kPageSize);
  // Nobody else holds the file: this was the object's last holder on the machine.
  if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(m_fd, m_path)) ::unlink(m_path.c_str());
  ::close(m_fd);
}

void CNamedFile::ReleaseName() noexcept {
  if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(m_fd, m_path)) ::unlink(m_path.c_str());
}

void* CNamedFile::State() const noexcept { return static_cast<char*>(m_page) + kStateOffset; }

EKind CNamedFile::Kind() const noexcept { return static_cast<EKind>(static_cast<SHeader*>(m_page)->kind); }

std::uint64_t CNamedFile::DataSize() const noexcept { return static_cast<SHeader*>(m_page)->dataSize; }

SOpened OpenNamed(std::wstring_view name, EKind kind, bool create, std::uint64_t dataSize,
                  const std::function<void(void* state)>& initialise) {
  std::string key;
  EScope scope = EScope::kLocal;
  if (const DWORD e = NamespaceName(name, key, scope); e != ERROR_SUCCESS) return Failure(e);

  std::shared_ptr<CNamedFile> found;  // let go only after the lock below
  SCache& cache = Cache();
  std::lock_guard processLock(cache.mutex);

  // Where the name lives: "Global\" names and every name of the machine's accounts
  // in the machine accounts' folder; other users' own names in their folder.
  const std::filesystem::path root = MachineRoot();
  SFolders& folders = cache.folders[root.native()];
  if (!folders.resolved) {
    std::error_code ec;
    folders.canonicalRoot = std::filesystem::weakly_canonical(root, ec);
    if (ec) folders.canonicalRoot = root;
    folders.machineAccount = platform::IsMachineAccount(::geteuid());
    folders.resolved = true;
  }
  const bool inMachineFolder = scope == EScope::kGlobal || folders.machineAccount;
  std::string& folder = inMachineFolder ? folders.machine : folders.user;
  if (folder.empty()) {
    // Machine-wide names are made by the machine's own accounts only.
    const bool make = create && (folders.machineAccount || scope == EScope::kLocal);
    const DWORD e = inMachineFolder ? MachineFolderOf(root, make, folder) : UserFolderOf(folders.canonicalRoot, make, folder);
    if (e == ERROR_FILE_NOT_FOUND && create && !make) return Failure(ERROR_ACCESS_DENIED);
    if (e != ERROR_SUCCESS) return Failure(e);
  }
  std::string file;
  if (scope == EScope::kGlobal) {
    file = "g-" + Hash64(key);
  } else if (folders.machineAccount) {
    file = "l-" + std::to_string(::geteuid()) + "-" + LogonSession() + "-" + Hash64(key);
  } else {
    file = Hash64(key);
  }
  const std::string path = folder + "/" + file;

  auto check = [&](const std::shared_ptr<CNamedFile>& file) {
    const auto* header = static_cast<const SHeader*>(static_cast<void*>(static_cast<char*>(file->State()) - kStateOffset));
    if (header->nameBytes != key.size() || std::memcmp(header->name, key.data(), key.size()) != 0 ||
        file->Kind() != kind) {
      return Failure(ERROR_INVALID_HANDLE);
    }
    SOpened r;
    r.file = file;
    r.existed = true;
    return r;
  };
  if (auto it = cache.files.find(path); it != cache.files.end()) {
    found = it->second.lock();
    if (found) return check(found);
  }

  bool reclaimed = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SMapped mapped;
    DWORD error = ERROR_SUCCESS;
    const EFound state = OpenFile(path, mapped, error);
    if (state == EFound::kFailed) return Failure(error);
    if (state == EFound::kRemoved) continue;
    bool fresh = false;
    if (state == EFound::kAbsent) {
      if (!create) return Failure(ERROR_FILE_NOT_FOUND);
      if (scope == EScope::kGlobal && !folders.machineAccount) return Failure(ERROR_ACCESS_DENIED);
      const EMade made = MakeFile(folder, path, kind, key, dataSize, initialise, mapped, error);
      if (made == EMade::kFailed && error == ERROR_DISK_FULL && !reclaimed) {
        // Room held by objects whose holders were killed is given back once.
        reclaimed = true;
        ReclaimStale(folder);
        continue;
      }
      if (made == EMade::kFailed) {
        // The folder went away under this process (removed with its machine
        // root): found again on the next call.
        if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) folder.clear();
        return Failure(error);
      }
      if (made == EMade::kTaken) continue;
      fresh = true;
    }
    found = std::make_shared<CNamedFile>(mapped.fd.Release(), path, mapped.page);
    std::erase_if(cache.files, [](const auto& entry) { return entry.second.expired(); });
    cache.files[path] = found;
    if (fresh) {
      SOpened r;
      r.file = found;
      return r;
    }
    return check(found);
  }
  return Failure(ERROR_TIMEOUT);
}

void ReleaseNamesOfLastHolder() noexcept {
  std::vector<std::shared_ptr<CNamedFile>> held;  // let go only after the lock below
  SCache& cache = Cache();
  std::unique_lock processLock(cache.mutex, std::try_to_lock);
  if (!processLock.owns_lock()) return;
  for (const auto& entry : cache.files) {
    if (auto file = entry.second.lock()) held.push_back(std::move(file));
  }
  for (const auto& file : held) file->ReleaseName();
}

void RemoveNamespaceFolders(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> folders;
  char target[PATH_MAX];
  const ssize_t n = ::readlink((root / kMachineLink).c_str(), target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\0';
    if (ValidMachineTarget(root, target)) folders.emplace_back(target);
  }
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(root, ec);
  const std::string prefix = "kelvo-u-" + Hash64((ec ? root : canonical).native()) + "-";
  std::vector<std::filesystem::path> bases = {HaveShm() ? std::filesystem::path(kShmFolder)
                                                        : std::filesystem::temp_directory_path()};
  for (const auto& entry : std::filesystem::directory_iterator("/run/user", ec)) bases.push_back(entry.path());
  if (const std::filesystem::path cache = HomeCacheOf(::geteuid()); !cache.empty()) bases.push_back(cache);
  for (const auto& base : bases) {
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
      if (entry.path().filename().native().rfind(prefix, 0) == 0) folders.push_back(entry.path());
    }
  }
  for (const auto& folder : folders) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::filesystem::remove_all(folder, ec);
  }
  {
    SCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    cache.folders.erase(root.native());
  }
}

bool WideName(LPCSTR name, std::wstring& wide) {
  wide.clear();
  if (!name) return true;
  const int n = ::MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  ::MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return true;
}

}  // namespace platform::kernel::detail

void platform::kernel::RemoveNamedObjectFolders(const std::filesystem::path& root) {
  detail::RemoveNamespaceFolders(root);
}
