// Sections (file mappings) backed by memory: a named section's bytes follow its
// header page in the object's file in /dev/shm; an unnamed one is a memfd. Each
// view is its own mapping of that descriptor and keeps the section alive until it
// is unmapped, as a view outlives its section handle.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/never-destroyed.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/named.h"
#include "platform/kernel/object.h"

namespace platform::kernel {
namespace {

// Kept in the named object's state page, so every opener knows the protection.
struct SSectionState {
  // CreateSection and OpenSection both build their store from this value, so for a named section
  // the protection in the page decides, not the argument of a later create call.
  std::uint32_t protect;
};

// The memory behind a section, shared by its handles and its views.
class CSectionStore {
 public:
  // The offset is where the section's first byte lies in the descriptor: 0 for a memfd, one page
  // for a named object, whose header comes first. A named section passes its opened file as keeper
  // and ownsFd false; an unnamed one has no keeper and owns its descriptor.
  CSectionStore(int fd, std::uint64_t offset, std::uint64_t size, DWORD protect, std::shared_ptr<void> keeper,
                bool ownsFd)
      : m_fd(fd), m_offset(offset), m_size(size), m_protect(protect), m_keeper(std::move(keeper)), m_ownsFd(ownsFd) {}
  // Closes a memfd only. The descriptor of a named section comes from the file that m_keeper
  // holds, so closing it here would pull it from under that file.
  ~CSectionStore() {
    if (m_ownsFd) ::close(m_fd);
  }
  CSectionStore(const CSectionStore&) = delete;
  CSectionStore& operator=(const CSectionStore&) = delete;

  int Fd() const { return m_fd; }
  std::uint64_t Offset() const { return m_offset; }
  std::uint64_t Size() const { return m_size; }
  DWORD Protect() const { return m_protect; }
  // Works because only the memfd path of CreateSection passes ownsFd as true.
  bool Named() const { return !m_ownsFd; }

 private:
  int m_fd;
  std::uint64_t m_offset;
  std::uint64_t m_size;
  DWORD m_protect;
  std::shared_ptr<void> m_keeper;
  bool m_ownsFd;
};

// Derives from CKernelObject directly, not from CWaitableObject, so a section handle cannot be
// waited on. Each create or open call makes its own object and store, even for the same name.
class CSectionObject final : public CKernelObject {
 public:
  explicit CSectionObject(std::shared_ptr<CSectionStore> store) : m_store(std::move(store)) {}
  const std::shared_ptr<CSectionStore>& Store() const { return m_store; }

 private:
  std::shared_ptr<CSectionStore> m_store;
};

struct SView {
  // Both the size given to munmap and the bound that UnmapViewOfFile uses to decide whether an
  // address lies inside the view.
  std::size_t length;
  std::shared_ptr<CSectionStore> store;
};

struct SViews {
  std::mutex mutex;
  std::map<std::uintptr_t, SView> views;  // by base address
};

SViews& Views() {
  static platform::TNeverDestroyed<SViews> views;
  return *views;
}

HANDLE CreateSection(HANDLE file, DWORD protect, std::uint64_t size, const wchar_t* name) {
  // Only memory-backed sections exist here, so any handle of a real file is refused.
  if (file != INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((protect != PAGE_READONLY && protect != PAGE_READWRITE) || size == 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<CSectionStore> store;
  bool existed = false;
  if (!name || !*name) {
    const int fd = ::memfd_create("section", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      // The error is taken before close, which may overwrite errno.
      const DWORD e = Win32FromErrno(errno);
      if (fd >= 0) ::close(fd);
      ::SetLastError(e);
      return nullptr;
    }
    store = std::make_shared<CSectionStore>(fd, 0, size, protect, nullptr, true);
  } else {
    // The size asked for matters only to a new object; the store below takes its size from the
    // opened file. Creating "sized" with 1024 bytes and again with 8192 leaves both handles with
    // 1024.
    detail::SOpened opened = detail::OpenNamed(name, detail::EKind::kSection, true, size, [&](void* state) {
      new (state) SSectionState{protect};
    });
    if (!opened.file) {
      ::SetLastError(opened.error);
      return nullptr;
    }
    existed = opened.existed;
    const auto* state = static_cast<const SSectionState*>(opened.file->State());
    store = std::make_shared<CSectionStore>(opened.file->Fd(), detail::kPageSize, opened.file->DataSize(),
                                            state->protect, opened.file, false);
  }
  HANDLE handle = InsertObject(std::make_shared<CSectionObject>(std::move(store)), SECTION_ALL_ACCESS);
  // Success also sets the last error, since that is how a caller tells a new section from an
  // existing one. When the insert fails, its own error stays.
  if (handle) ::SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// The requested access becomes the rights of the handle, which MapViewOfFile checks later; nothing
// compares it with the section's protection here.
HANDLE OpenSection(DWORD desiredAccess, const wchar_t* name) {
  if (!name) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  detail::SOpened opened = detail::OpenNamed(name, detail::EKind::kSection, false, 0, nullptr);
  if (!opened.file) {
    ::SetLastError(opened.error);
    return nullptr;
  }
  const auto* state = static_cast<const SSectionState*>(opened.file->State());
  auto store = std::make_shared<CSectionStore>(opened.file->Fd(), detail::kPageSize, opened.file->DataSize(),
                                               state->protect, opened.file, false);
  HANDLE handle = InsertObject(std::make_shared<CSectionObject>(std::move(store)), desiredAccess);
  if (handle) ::SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  // The two halves form one 64-bit size: high 1 and low 16 give 4294967312 bytes.
  return CreateSection(file, protect, (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow, name);
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
  std::wstring wide;
  if (!detail::WideName(name, wide)) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return CreateSection(file, protect, (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow,
                       name ? wide.c_str() : nullptr);
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL, LPCWSTR name) { return OpenSection(desiredAccess, name); }

HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name) {
  std::wstring wide;
  if (!detail::WideName(name, wide)) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // A null name must stay null, so that OpenSection answers ERROR_INVALID_PARAMETER instead of
  // looking up an empty name.
  return OpenSection(desiredAccess, name ? wide.c_str() : nullptr);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  ACCESS_MASK granted = 0;
  std::shared_ptr<CSectionObject> section = ReferenceObjectAs<CSectionObject>(mapping, &granted);
  if (!section) return nullptr;
  const std::shared_ptr<CSectionStore>& store = section->Store();
  // Write access implies read access, and FILE_MAP_ALL_ACCESS contains the write bit, so it counts
  // as a request to write.
  const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  const bool read = write || (desiredAccess & FILE_MAP_READ) != 0;
  const ACCESS_MASK needed = write ? SECTION_MAP_WRITE : SECTION_MAP_READ;
  // Writing needs both the right on this handle and a PAGE_READWRITE section; reading needs only
  // the right. A request with neither bit is refused as well.
  if (!read || (granted & needed) != needed || (write && store->Protect() != PAGE_READWRITE)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
  // mmap takes only page-aligned offsets. The store's own offset is 0 or a whole page, so the sum
  // stays aligned.
  if (offset % detail::kPageSize != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The first test keeps the subtraction from wrapping below zero, and comparing with the
  // remainder avoids the overflow that offset + bytes could have. An offset equal to the size is
  // refused, so the length below is never 0.
  if (offset >= store->Size() || bytes > store->Size() - offset) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Zero bytes means up to the end: offset 8192 in a section of 12288 gives a view of 4096.
  const std::size_t length = bytes == 0 ? static_cast<std::size_t>(store->Size() - offset) : bytes;
  void* view = ::mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, store->Fd(),
                      static_cast<off_t>(store->Offset() + offset));
  if (view == MAP_FAILED) {
    ::SetLastError(platform::Win32FromErrno(errno));
    return nullptr;
  }
  SViews& views = Views();
  std::lock_guard lock(views.mutex);
  // The entry's copy of the store pointer is what keeps the memory, and a named section's file,
  // alive once the handles are closed.
  views.views[reinterpret_cast<std::uintptr_t>(view)] = SView{length, store};
  return view;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  std::shared_ptr<CSectionStore> store;  // let go after the lock: it may remove the section
  SViews& views = Views();
  std::lock_guard lock(views.mutex);
  const auto address = reinterpret_cast<std::uintptr_t>(baseAddress);
  // Views do not overlap, so only the last one starting at or below the address can contain it.
  // With a view at 0x10000 of length 0x1000, address 0x1000a finds the next higher base, steps
  // back and is accepted, while 0x11000 is refused.
  auto it = views.views.upper_bound(address);
  if (it == views.views.begin() || address >= std::prev(it)->first + std::prev(it)->second.length) {
    ::SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  // Unmapping and erasing happen under one lock. Once munmap returns, another thread's mmap may
  // get the same base, and its entry must not be inserted before the old one is erased.
  --it;
  ::munmap(reinterpret_cast<void*>(it->first), it->second.length);
  store = std::move(it->second.store);
  views.views.erase(it);
  return TRUE;
}

BOOL platform::kernel::RestrictSectionToUser(HANDLE section, std::uint32_t uid) {
  std::shared_ptr<CSectionObject> object = ReferenceObjectAs<CSectionObject>(section);
  if (!object) return FALSE;
  const std::shared_ptr<CSectionStore>& store = object->Store();
  // An unnamed section has no file in the namespace that another user could open, so there is
  // nothing to restrict.
  if (!store->Named()) return TRUE;
  // Root keeps its access whoever owns the file; the user gets it as the owner.
  const int fd = store->Fd();
  // No change of owner is needed when the user is the caller. Otherwise only root may hand the
  // file over, and the group of -1 leaves the group unchanged.
  if (uid != ::geteuid() && (::geteuid() != 0 || ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Only the owner keeps read and write permission; group and others get none.
  if (::fchmod(fd, 0600) != 0) {
    ::SetLastError(platform::Win32FromErrno(errno));
    return FALSE;
  }
  return TRUE;
}
