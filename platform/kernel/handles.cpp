// The process's handle table. A handle value is ((generation << 20) | (slot + 1))
// shifted left by two, as Windows handles are multiples of four: never null, never
// one of the negative pseudo handles, below 2^31 so it fits a 32-bit field. A
// freed slot gets the next generation and goes to the back of the free queue, so a
// closed handle stays invalid for as long as possible before its value returns.
#include <deque>
#include <mutex>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/never-destroyed.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object.h"

namespace platform::kernel {
namespace {

constexpr unsigned kSlotBits = 20;
constexpr std::uint32_t kMaxSlots = (1u << kSlotBits) - 1;
constexpr std::uint32_t kGenerations = 511;  // 9 bits, 1..511

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// What a wait on the calling process sees: it ends only with the process.
class CCurrentProcessObject final : public CWaitableObject {
 public:
  std::atomic<std::uint32_t>& WaitWord() noexcept override { return m_word; }
  EAcquire TryAcquire() noexcept override { return EAcquire::kNotSignalled; }
  void UndoAcquire() noexcept override {}

 private:
  std::atomic<std::uint32_t> m_word{0};
};

class CHandleTable {
 public:
  HANDLE Insert(std::shared_ptr<CKernelObject> object, ACCESS_MASK access) {
    std::lock_guard lock(m_mutex);
    std::uint32_t slot;
    if (!m_free.empty()) {
      slot = m_free.front();
      m_free.pop_front();
    } else if (m_slots.size() < kMaxSlots) {
      slot = static_cast<std::uint32_t>(m_slots.size());
      m_slots.push_back(SSlot{});
    } else {
      return nullptr;
    }
    SSlot& s = m_slots[slot];
    s.object = std::move(object);
    s.access = access;
    const std::uintptr_t value = ((static_cast<std::uintptr_t>(s.generation) << kSlotBits) | (slot + 1)) << 2;
    return reinterpret_cast<HANDLE>(value);
  }

  std::shared_ptr<CKernelObject> Find(HANDLE handle, ACCESS_MASK* access, ObjectKind isKind = nullptr) {
    std::lock_guard lock(m_mutex);
    SSlot* s = Locate(handle);
    if (!s || (isKind && !isKind(*s->object))) return nullptr;
    if (access) *access = s->access;
    return s->object;
  }

  // Takes the object out; the caller lets it go outside the lock, since an
  // object's destructor may block on other processes briefly.
  std::shared_ptr<CKernelObject> Remove(HANDLE handle, ObjectKind isKind = nullptr) {
    std::lock_guard lock(m_mutex);
    SSlot* s = Locate(handle);
    if (!s || (isKind && !isKind(*s->object))) return nullptr;
    std::shared_ptr<CKernelObject> object = std::move(s->object);
    s->generation = s->generation % kGenerations + 1;
    m_free.push_back(static_cast<std::uint32_t>(s - m_slots.data()));
    return object;
  }

 private:
  struct SSlot {
    std::shared_ptr<CKernelObject> object;
    ACCESS_MASK access = 0;
    std::uint32_t generation = 1;
  };

  SSlot* Locate(HANDLE handle) {
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    if ((value & 3) != 0) return nullptr;
    value >>= 2;
    const std::uintptr_t slot = value & ((1u << kSlotBits) - 1);
    const std::uintptr_t generation = value >> kSlotBits;
    if (slot == 0 || slot > m_slots.size()) return nullptr;
    SSlot& s = m_slots[slot - 1];
    if (!s.object || s.generation != generation) return nullptr;
    return &s;
  }

  std::mutex m_mutex;
  std::vector<SSlot> m_slots;
  std::deque<std::uint32_t> m_free;
};

// The table lives in the one copy of this library a process has; it is never
// destroyed so that handles closed by static destructors elsewhere still work.
CHandleTable& Table() {
  static platform::TNeverDestroyed<CHandleTable> table;
  return *table;
}

}  // namespace

void SetInvalidHandleError() noexcept { ::SetLastError(ERROR_INVALID_HANDLE); }

HANDLE InsertObject(std::shared_ptr<CKernelObject> object, ACCESS_MASK access) {
  HANDLE handle = Table().Insert(std::move(object), access);
  if (!handle) ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

std::shared_ptr<CKernelObject> ReferenceObject(HANDLE handle, ACCESS_MASK* access) {
  if (handle == kCurrentProcess) {
    static platform::TNeverDestroyed<std::shared_ptr<CKernelObject>> self(std::make_shared<CCurrentProcessObject>());
    if (access) *access = 0x001FFFFF;  // everything a process handle grants
    return *self;
  }
  std::shared_ptr<CKernelObject> object = Table().Find(handle, access);
  if (!object) ::SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

std::shared_ptr<CKernelObject> FindObjectOfKind(HANDLE handle, ObjectKind isKind) {
  return Table().Find(handle, nullptr, isKind);
}

std::shared_ptr<CKernelObject> RemoveObjectOfKind(HANDLE handle, ObjectKind isKind) {
  return Table().Remove(handle, isKind);
}

}  // namespace platform::kernel

BOOL CloseHandle(HANDLE handle) {
  using namespace platform::kernel;
  if (handle == kCurrentProcess || handle == kCurrentThread) return TRUE;
  std::shared_ptr<CKernelObject> object =
      Table().Remove(handle, [](const CKernelObject& o) { return o.ClosedByCloseHandle(); });
  if (!object) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->OnHandleClosed();
  return TRUE;
}

HANDLE GetCurrentProcess() { return platform::kernel::kCurrentProcess; }
