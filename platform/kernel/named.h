// Inside the kernel family: the namespaces of named objects.
//
// Each named object is one file: the first page holds a header (kind, size, the
// full name) and the kind's state (an event's word and flag, a mutex); a section's
// bytes follow from the second page. Every block of a file is taken when it is
// made (posix_fallocate), so a full file system fails the creation with
// ERROR_DISK_FULL and a made object never faults later; a full folder is first
// freed of files whose holders were killed. The files live on memory file
// systems where the system has them, in folders that nobody but their makers can
// add to, nor fill:
// - the machine accounts' folder (root and the machine root's owner): a folder of
//   a random name, 0711, in root's "/run/kelvo" (where no other user makes an
//   entry), that a link "objects.shm" in the machine root leads to, made under
//   the lock "objects.lock" there; for a machine root whose owner is not root,
//   <machine root>/objects. Only the machine accounts write the machine root, so
//   no other user can make it first, plant anything in it or fill it. "Global\"
//   names live here, and so do the machine accounts' own names (prefixed with
//   their user and logon session).
// - a user's folder, one per user, logon session and machine root, 0700: the
//   "Local\" and unprefixed names of a user who is no machine account. It lies in
//   the user's runtime folder (/run/user/<uid>) where the system keeps one, else
//   in the user's "~/.cache" (a home nobody else writes to); only an account with
//   neither has it in /dev/shm, where another user's folder made first under its
//   name is passed over for the next of a few names that follow from it.
// The logon session is the kernel's audit session (set at login, inherited, not
// changed by the user's processes). "Global\" names are made by the machine
// accounts only; other users open them as far as the object's mode lets them, and
// get ERROR_ACCESS_DENIED for making one.
//
// Lifetime across processes comes from flock: every process that has the object
// open holds a shared lock on its file (one descriptor and one mapping per process,
// whatever the number of handles). A new object's file is made whole and locked
// before it is linked under its name (a second creator finds the name taken and
// opens the first one's). A close that can take the file's lock exclusively was
// the last holder and removes the file; a file left by killed holders has no lock
// on it and is taken for absent (an open fails, a create starts afresh). Only a
// holder of the exclusive lock removes a file, and an opener that finds its file
// removed under it tries again, so no lock is shared by all objects and no wait
// is unbounded. Files are created with mode 0600, and a file is used only when
// its owner is the caller or a machine account (never a link or a non-file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform::kernel::detail {

enum class EKind : std::uint32_t { kEvent = 1, kMutex = 2, kSection = 3 };

inline constexpr std::size_t kStateSize = 1024;  // room for the kind's state
inline constexpr std::size_t kPageSize = 4096;   // the section's bytes start here

// One named object's file as this process holds it. Destruction unmaps and closes,
// removing the file when this was the last holder on the machine.
class CNamedFile {
 public:
  CNamedFile(int fd, std::string path, void* page) noexcept;
  ~CNamedFile();
  CNamedFile(const CNamedFile&) = delete;
  CNamedFile& operator=(const CNamedFile&) = delete;

  void* State() const noexcept;
  EKind Kind() const noexcept;
  std::uint64_t DataSize() const noexcept;
  int Fd() const noexcept { return m_fd; }
  // Removes the object's name when this process is its last holder, as the
  // last close does, the file staying open and mapped.
  void ReleaseName() noexcept;

 private:
  int m_fd;
  std::string m_path;
  void* m_page;
};

struct SOpened {
  std::shared_ptr<CNamedFile> file;  // null on failure, with `error` set
  bool existed = false;
  DWORD error = 0;
};

// Opens the named object, or creates it when `create` is set and it does not
// exist; `initialise` fills a new object's state (called once, before any other
// process can see it). `dataSize` is a new section's size.
SOpened OpenNamed(std::wstring_view name, EKind kind, bool create, std::uint64_t dataSize,
                  const std::function<void(void* state)>& initialise);

// For a process's regular end: the names of the objects this process alone
// holds are removed now, as their last closes would, the objects themselves
// staying usable to its threads until it ends. Left to the end itself, an
// object's file can still carry the ended process's lock for a moment after its
// parent has reaped it (the system releases an ended process's files late), and
// a process started then takes the name for held by a live one. A name held by
// another process too stays; when another thread is inside a named call, the
// names are left to the end as before.
void ReleaseNamesOfLastHolder() noexcept;

// Removes the namespaces' folders of a machine root, whatever is in them (for
// tests and tools that remove a machine root: the folders lie outside it).
void RemoveNamespaceFolders(const std::filesystem::path& root);

// The wide form of an ANSI name (null stays null).
bool WideName(LPCSTR name, std::wstring& wide);

}  // namespace platform::kernel::detail
