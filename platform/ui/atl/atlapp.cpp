// The application module's table of message loops, one per thread.
#include "platform/ui/atl/atlapp.h"

#include <map>
#include <mutex>

#include "platform/base/system.h"

// Maps each thread id to the one message loop registered for it, under a lock shared by all
// threads. The map exists from Init to Term; outside that span adding and removing answer FALSE
// and a lookup answers null.
struct CAppModule::Impl {
  mutable std::mutex lock;
  std::map<DWORD, CMessageLoop*> loops;
};

CAppModule::CAppModule() = default;
// Defined here because unique_ptr needs the complete Impl to delete it.
CAppModule::~CAppModule() = default;

HRESULT CAppModule::Init(_ATL_OBJMAP_ENTRY*, HINSTANCE instance, const void*) {
  m_instance = instance;
  // A repeated Init replaces the instance but keeps the loops already registered.
  if (!m_impl) m_impl = std::make_unique<Impl>();
  return S_OK;
}

void CAppModule::Term() {
  m_instance = nullptr;
  // The lock goes with Impl, so no other thread may still be calling into the module.
  m_impl.reset();
}

HINSTANCE CAppModule::GetResourceInstance() const {
  HINSTANCE resources = platform::ui::atl::ResourceInstance();
  return resources ? resources : m_instance;
}

BOOL CAppModule::AddMessageLoop(CMessageLoop* loop) {
  if (!m_impl || !loop) return FALSE;
  std::lock_guard guard(m_impl->lock);
  return m_impl->loops.emplace(GetCurrentThreadId(), loop).second ? TRUE : FALSE;
}

BOOL CAppModule::RemoveMessageLoop() {
  if (!m_impl) return FALSE;
  std::lock_guard guard(m_impl->lock);
  return m_impl->loops.erase(GetCurrentThreadId()) ? TRUE : FALSE;
}

CMessageLoop* CAppModule::GetMessageLoop(DWORD threadId) const {
  if (!m_impl) return nullptr;
  if (!threadId) threadId = GetCurrentThreadId();
  std::lock_guard guard(m_impl->lock);
  auto it = m_impl->loops.find(threadId);
  return it == m_impl->loops.end() ? nullptr : it->second;
}
