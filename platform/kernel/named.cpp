#include "platform/kernel/named.h"

#include <fcntl.h>
#include <sys/file.h>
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

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/lock-file.h"
#include "platform/base/never-destroyed.h"
#include "platform/base/system.h"
#include "platform/base/unique-fd.h"

namespace platform::kernel::detail {
namespace {

constexpr std::uint32_t kMagic = 0x4A424F4Bu;  // "KOBJ"
constexpr std::size_t kMaxNameBytes = 4 * (MAX_PATH + 1);
constexpr std::size_t kStateOffset = 2048;
constexpr const char* kShmFolder = "/dev/shm";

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

// The name inside the one namespace, or the error Windows gives for it.
DWORD NamespaceName(std::wstring_view name, std::string& out) {
  for (std::wstring_view prefix : {std::wstring_view(L"Global\\"), std::wstring_view(L"Local\\")}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty()) return ERROR_INVALID_NAME;
  if (name.size() > MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  if (name.find(L'\\') != std::wstring_view::npos) return ERROR_PATH_NOT_FOUND;
  out = Utf8OfCodePoints(name);
  return ERROR_SUCCESS;
}

// <machine root>/objects, open to every user for creating (sticky, as /dev/shm),
// since services and the programs of each user share the namespace. Used only
// where /dev/shm is missing.
std::filesystem::path ObjectsFolder() {
  const std::filesystem::path folder = MachineFolder("objects");
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 01777) {
    ::chmod(folder.c_str(), 01777);
  }
  return folder;
}

using CFd = platform::CUniqueFd;

// The longest an open waits for a holder that is removing the object's file.
constexpr auto kLockBound = std::chrono::seconds(10);
// Rounds of open, create and stale-file removal racing with other processes.
constexpr int kAttempts = 64;

bool IsGlobalName(std::wstring_view name) { return name.substr(0, 7) == std::wstring_view(L"Global\\"); }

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

DWORD FromOpenErrno(int error) {
  // A link or something else planted under the name is no object of ours.
  if (error == ELOOP || error == EISDIR || error == ENXIO) return ERROR_ACCESS_DENIED;
  return Win32FromErrno(error);
}

// The process's open named files by path: one descriptor, one lock and one mapping
// per object and process, so a mutex is always seen at one address.
struct SCache {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<CNamedFile>> files;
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
EMade MakeFile(const std::filesystem::path& folder, const std::string& path, EKind kind, const std::string& key,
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
  if (::fchmod(fd.Get(), 0600) != 0 || ::ftruncate(fd.Get(), static_cast<off_t>(kPageSize + dataSize)) != 0 ||
      ::flock(fd.Get(), LOCK_SH) != 0) {
    return fail(errno);
  }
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

void* CNamedFile::State() const noexcept { return static_cast<char*>(m_page) + kStateOffset; }

EKind CNamedFile::Kind() const noexcept { return static_cast<EKind>(static_cast<SHeader*>(m_page)->kind); }

std::uint64_t CNamedFile::DataSize() const noexcept { return static_cast<SHeader*>(m_page)->dataSize; }

SOpened OpenNamed(std::wstring_view name, EKind kind, bool create, std::uint64_t dataSize,
                  const std::function<void(void* state)>& initialise) {
  std::string key;
  if (const DWORD e = NamespaceName(name, key); e != ERROR_SUCCESS) return Failure(e);

  std::error_code ec;
  std::filesystem::path root = std::filesystem::weakly_canonical(MachineRoot(), ec);
  if (ec) root = MachineRoot();
  const std::filesystem::path folder = std::filesystem::is_directory(kShmFolder, ec) ? kShmFolder : ObjectsFolder();
  const std::string path = (folder / ("kelvo-" + Hash64(root.native()) + "-" + Hash64(key))).native();

  std::shared_ptr<CNamedFile> found;  // let go only after the lock below
  SCache& cache = Cache();
  std::lock_guard processLock(cache.mutex);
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

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SMapped mapped;
    DWORD error = ERROR_SUCCESS;
    const EFound state = OpenFile(path, mapped, error);
    if (state == EFound::kFailed) return Failure(error);
    if (state == EFound::kRemoved) continue;
    bool fresh = false;
    if (state == EFound::kAbsent) {
      if (!create) return Failure(ERROR_FILE_NOT_FOUND);
      // Machine-wide names are made by the machine's own accounts only.
      if (IsGlobalName(name) && !platform::IsMachineAccount(::geteuid())) return Failure(ERROR_ACCESS_DENIED);
      const EMade made = MakeFile(folder, path, kind, key, dataSize, initialise, mapped, error);
      if (made == EMade::kFailed) return Failure(error);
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
