// Message hooks: a process-wide chain, newest first, each hook for one thread
// or for all of them.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/system.h"
#include "platform/ui/user/winuser.h"

namespace {

struct CHook {
  int type;
  HOOKPROC proc;
  DWORD thread;  // 0: every thread
};

std::mutex g_lock;
std::vector<std::shared_ptr<CHook>>& Chain() {
  static std::vector<std::shared_ptr<CHook>> chain;  // newest first
  return chain;
}

// The first hook of the type for the calling thread after `after` (or from
// the start when after is null).
std::shared_ptr<CHook> NextHook(int type, const CHook* after) {
  const DWORD me = GetCurrentThreadId();
  std::lock_guard lock(g_lock);
  auto& chain = Chain();
  auto it = chain.begin();
  if (after) {
    it = std::find_if(chain.begin(), chain.end(), [&](const auto& h) { return h.get() == after; });
    if (it == chain.end()) return nullptr;
    ++it;
  }
  for (; it != chain.end(); ++it)
    if ((*it)->type == type && ((*it)->thread == 0 || (*it)->thread == me)) return *it;
  return nullptr;
}

}  // namespace

HHOOK SetWindowsHookExW(int type, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  if (type != WH_GETMESSAGE || !proc) {
    SetLastError(type == WH_GETMESSAGE ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto hook = std::make_shared<CHook>(CHook{type, proc, threadId});
  std::lock_guard lock(g_lock);
  Chain().insert(Chain().begin(), hook);
  return reinterpret_cast<HHOOK>(hook.get());
}

BOOL UnhookWindowsHookEx(HHOOK handle) {
  std::lock_guard lock(g_lock);
  auto& chain = Chain();
  auto it = std::find_if(chain.begin(), chain.end(),
                         [&](const auto& h) { return reinterpret_cast<HHOOK>(h.get()) == handle; });
  if (it == chain.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  chain.erase(it);
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK handle, int code, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<CHook> next = NextHook(WH_GETMESSAGE, reinterpret_cast<const CHook*>(handle));
  return next ? next->proc(code, wParam, lParam) : 0;
}

namespace platform::ui::detail {

void RunGetMessageHooks(MSG* msg, bool removed) {
  if (std::shared_ptr<CHook> first = NextHook(WH_GETMESSAGE, nullptr))
    first->proc(HC_ACTION, removed ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(msg));
}

}  // namespace platform::ui::detail
