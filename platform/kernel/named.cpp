#include "platform/kernel/named.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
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
// since services and the programs of each user share the namespace.
std::filesystem::path ObjectsFolder() {
  const std::filesystem::path folder = MachineFolder("objects");
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 01777) {
    ::chmod(folder.c_str(), 01777);
  }
  return folder;
}

class CNamespaceLock {
 public:
  explicit CNamespaceLock(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_fd < 0) {
      m_error = Win32FromErrno(errno);
      return;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0644) ::fchmod(m_fd, 0644);
    while (::flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        m_error = Win32FromErrno(errno);
        return;
      }
    }
  }
  ~CNamespaceLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CNamespaceLock(const CNamespaceLock&) = delete;
  CNamespaceLock& operator=(const CNamespaceLock&) = delete;
  DWORD Error() const { return m_error; }

 private:
  int m_fd = -1;
  DWORD m_error = ERROR_SUCCESS;
};

using CFd = platform::CUniqueFd;

bool LockShared(int fd) {
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The process's open named files by path: one descriptor, one lock and one mapping
// per object and process, so a mutex is always seen at one address.
struct SCache {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<CNamedFile>> files;
};

SCache& Cache() {
  static auto* cache = new SCache();
  return *cache;
}

SOpened Failure(DWORD error) {
  SOpened r;
  r.error = error;
  return r;
}

}  // namespace

CNamedFile::CNamedFile(int fd, std::string path, std::string lockPath, void* page) noexcept
    : m_fd(fd), m_path(std::move(path)), m_lockPath(std::move(lockPath)), m_page(page) {}

CNamedFile::~CNamedFile() {
  ::munmap(m_page, kPageSize);
  CNamespaceLock lock(m_lockPath);
  // Nobody else holds the file: this was the object's last holder on the machine.
  if (lock.Error() == ERROR_SUCCESS && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0) ::unlink(m_path.c_str());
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
  const std::filesystem::path objects = ObjectsFolder();
  const std::filesystem::path folder = std::filesystem::is_directory(kShmFolder, ec) ? kShmFolder : objects;
  const std::string path = (folder / ("kelvo-" + Hash64(root.native()) + "-" + Hash64(key))).native();
  const std::string lockPath = (objects / "namespace.lock").native();

  std::shared_ptr<CNamedFile> found;  // let go only after the locks below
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

  CNamespaceLock lock(lockPath);
  if (lock.Error() != ERROR_SUCCESS) return Failure(lock.Error());

  CFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  bool fresh = false;
  if (fd.Get() >= 0) {
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
      // Left behind by holders that were killed: the object no longer exists.
      const bool removed = ::unlink(path.c_str()) == 0;
      if (!create) return Failure(ERROR_FILE_NOT_FOUND);
      if (removed) {
        fd.Reset(-1);
      } else if (::ftruncate(fd.Get(), 0) != 0) {
        return Failure(Win32FromErrno(errno));
      } else {
        fresh = true;
      }
    } else if (!LockShared(fd.Get())) {
      return Failure(Win32FromErrno(errno));
    }
  } else if (errno != ENOENT) {
    return Failure(Win32FromErrno(errno));
  } else if (!create) {
    return Failure(ERROR_FILE_NOT_FOUND);
  }
  if (fd.Get() < 0) {
    fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0) return Failure(Win32FromErrno(errno));
    fresh = true;
  }
  if (fresh) {
    // The mode is set outright: the creator's umask must not widen or narrow it.
    if (::fchmod(fd.Get(), 0600) != 0 || ::ftruncate(fd.Get(), static_cast<off_t>(kPageSize + dataSize)) != 0 ||
        !LockShared(fd.Get())) {
      const DWORD e = Win32FromErrno(errno);
      ::unlink(path.c_str());
      return Failure(e);
    }
  } else {
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < kPageSize) {
      return Failure(ERROR_INVALID_HANDLE);
    }
  }

  void* page = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (page == MAP_FAILED) {
    const DWORD e = Win32FromErrno(errno);
    if (fresh) ::unlink(path.c_str());
    return Failure(e);
  }
  if (fresh) {
    auto* header = static_cast<SHeader*>(page);
    header->magic = kMagic;
    header->kind = static_cast<std::uint32_t>(kind);
    header->dataSize = dataSize;
    header->nameBytes = static_cast<std::uint32_t>(key.size());
    std::memcpy(header->name, key.data(), key.size());
    initialise(static_cast<char*>(page) + kStateOffset);
  } else if (static_cast<SHeader*>(page)->magic != kMagic) {
    ::munmap(page, kPageSize);
    return Failure(ERROR_INVALID_HANDLE);
  }
  found = std::make_shared<CNamedFile>(fd.Release(), path, lockPath, page);
  std::erase_if(cache.files, [](const auto& entry) { return entry.second.expired(); });
  cache.files[path] = found;
  if (fresh) {
    SOpened r;
    r.file = found;
    return r;
  }
  return check(found);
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
