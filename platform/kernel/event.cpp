// Events, unnamed (state in process memory) and named (state in the object's
// shared page). A Set wakes every waiter; with an auto-reset event the first to
// take the signal wins and the others sleep again.
#include <string>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/named.h"
#include "platform/kernel/object.h"

namespace platform::kernel {
namespace {

// Owns the state of an unnamed event; a named one has the same SState in its shared page.
struct SPrivateEvent {
  CEventObject::SState state{};
};

// Sets the last error only on success, so the error InsertObject leaves for a full table survives.
// Success writes it too, since callers tell a new object from an existing one by it.
HANDLE Finish(std::shared_ptr<CKernelObject> object, ACCESS_MASK access, DWORD lastError) {
  HANDLE handle = InsertObject(std::move(object), access);
  if (handle) ::SetLastError(lastError);
  return handle;
}

HANDLE CreateEventImpl(bool manualReset, bool initialState, const wchar_t* name) {
  // An empty name counts as no name here, whereas OpenEventImpl rejects only null.
  if (!name || !*name) return Finish(CEventObject::Create(manualReset, initialState), EVENT_ALL_ACCESS, ERROR_SUCCESS);
  // The callback fills in a new object's state. An event that already exists keeps its mode and
  // signal, whatever the caller asked for.
  detail::SOpened opened = detail::OpenNamed(name, detail::EKind::kEvent, true, 0, [&](void* state) {
    auto* s = new (state) CEventObject::SState{};
    s->manualReset = manualReset ? 1 : 0;
    s->signalled.store(initialState ? 1 : 0);
  });
  if (!opened.file) {
    ::SetLastError(opened.error);
    return nullptr;
  }
  auto* state = static_cast<CEventObject::SState*>(opened.file->State());
  // The file goes along as the keeper because the state pointer points into its page, which must
  // stay valid as long as the event object.
  return Finish(std::make_shared<CEventObject>(state, opened.file), EVENT_ALL_ACCESS,
                opened.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
}

HANDLE OpenEventImpl(DWORD desiredAccess, const wchar_t* name) {
  if (!name) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  detail::SOpened opened = detail::OpenNamed(name, detail::EKind::kEvent, false, 0, nullptr);
  if (!opened.file) {
    ::SetLastError(opened.error);
    return nullptr;
  }
  auto* state = static_cast<CEventObject::SState*>(opened.file->State());
  return Finish(std::make_shared<CEventObject>(state, opened.file), desiredAccess, ERROR_SUCCESS);
}

// Checks the rights stored with this handle, not with the event: two handles to one event may
// differ in whether they can set it.
std::shared_ptr<CEventObject> ModifiableEvent(HANDLE handle) {
  ACCESS_MASK access = 0;
  std::shared_ptr<CEventObject> event = ReferenceObjectAs<CEventObject>(handle, &access);
  if (event && (access & EVENT_MODIFY_STATE) == 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return event;
}

}  // namespace

std::shared_ptr<CEventObject> CEventObject::Create(bool manualReset, bool initialState) {
  auto owned = std::make_shared<SPrivateEvent>();
  owned->state.manualReset = manualReset ? 1 : 0;
  owned->state.signalled.store(initialState ? 1 : 0);
  // Taken before the move below, which leaves owned empty.
  SState* state = &owned->state;
  return std::make_shared<CEventObject>(state, std::move(owned));
}

CEventObject::CEventObject(SState* state, std::shared_ptr<void> keeper) : m_state(state), m_keeper(std::move(keeper)) {}

// The signal is stored before the wake; a waiter woken first could still read 0 and go back to
// sleep. Setting an event that is already set adds nothing: two Sets before a wait release one
// auto-reset waiter.
void CEventObject::Set() noexcept {
  m_state->signalled.store(1, std::memory_order_release);
  WakeWaiters(m_state->word);
}

// No wake is needed, as a waiter has nothing to gain from a cleared signal.
void CEventObject::Reset() noexcept { m_state->signalled.store(0, std::memory_order_release); }

bool CEventObject::IsSignalled() const noexcept { return m_state->signalled.load(std::memory_order_acquire) != 0; }

std::atomic<std::uint32_t>& CEventObject::WaitWord() noexcept { return m_state->word; }

// A manual-reset event is only read, so it satisfies any number of waits. An auto-reset event is
// taken by swapping 1 for 0 in one atomic step: of two threads racing for it, one swaps and the
// other finds 0 and gets kNotSignalled.
EAcquire CEventObject::TryAcquire() noexcept {
  if (m_state->manualReset) return IsSignalled() ? EAcquire::kAcquired : EAcquire::kNotSignalled;
  std::uint32_t expected = 1;
  return m_state->signalled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel) ? EAcquire::kAcquired
                                                                                           : EAcquire::kNotSignalled;
}

// Gives back the signal TryAcquire took. It goes through Set so that waiters who found 0 in the
// meantime are woken to try again. A manual-reset event lost nothing, so there is nothing to
// restore.
void CEventObject::UndoAcquire() noexcept {
  if (!m_state->manualReset) Set();
}

}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateEventImpl(manualReset != FALSE, initialState != FALSE, name);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  std::wstring wide;
  if (!detail::WideName(name, wide)) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // A null name stays null instead of becoming the empty string, here and in OpenEventA, where it
  // has to reach the null check.
  return CreateEventImpl(manualReset != FALSE, initialState != FALSE, name ? wide.c_str() : nullptr);
}

HANDLE OpenEventW(DWORD desiredAccess, BOOL, LPCWSTR name) { return OpenEventImpl(desiredAccess, name); }

HANDLE OpenEventA(DWORD desiredAccess, BOOL, LPCSTR name) {
  std::wstring wide;
  if (!detail::WideName(name, wide)) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return OpenEventImpl(desiredAccess, name ? wide.c_str() : nullptr);
}

BOOL SetEvent(HANDLE event) {
  // The shared pointer keeps the event alive through the call even if another thread closes the
  // handle meanwhile.
  std::shared_ptr<CEventObject> e = ModifiableEvent(event);
  if (!e) return FALSE;
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  std::shared_ptr<CEventObject> e = ModifiableEvent(event);
  if (!e) return FALSE;
  e->Reset();
  return TRUE;
}
