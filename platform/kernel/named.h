// Inside the kernel family: the machine-wide namespace of named objects.
//
// Each named object is one file: the first page holds a header (kind, size, the
// full name) and the kind's state (an event's word and flag, a mutex); a section's
// bytes follow from the second page. The file lives in /dev/shm, so a section's
// contents (credentials handed between processes) never reach a disk; its name is
// "kelvo-" + a hash of the machine root + "-" + a hash of the object's name, so
// every machine root has its own namespace, and the full name in the header is
// checked on every open. Without /dev/shm the files go to <machine root>/objects.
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
// is unbounded. Files are created with mode 0600.
//
// Anyone can put a file in /dev/shm, and names are computable: a file found under
// a name is used only when its owner is the calling user or one of the machine's
// accounts (root, the machine root's owner); another user's is refused with
// ERROR_ACCESS_DENIED, as are links and non-files. "Global\" names are made only by
// the machine's accounts; other users may open them (as far as the object's mode
// lets them) but get ERROR_ACCESS_DENIED for making one.
#pragma once

#include <cstdint>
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

// The wide form of an ANSI name (null stays null).
bool WideName(LPCSTR name, std::wstring& wide);

}  // namespace platform::kernel::detail
