// The application module and the message loop of a window thread.
//
// CMessageLoop runs a thread's queue: each message is offered to the registered
// message filters (the one registered last first; the first that answers TRUE
// consumes it), otherwise translated and dispatched; when the queue runs empty
// after a message that counts as input, the idle handlers run once, in the order
// they were registered. Run returns the exit code of WM_QUIT. A loop and its
// filters belong to the thread that runs it; filters and handlers are borrowed
// and may unregister themselves (or others) while they are being called.
//
// CAppModule keeps the program's instance and one message loop per thread, so
// that windows find the loop of their thread (GetMessageLoop) to register their
// filters. It does not change the resource instance (atl::ResourceInstance),
// which a program may have pointed at a resource module before Init.
//
// CWaitCursor shows the wait cursor for its lifetime.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/ui/atl/atlwin.h"

class CMessageFilter {
 public:
  virtual ~CMessageFilter() = default;
  virtual BOOL PreTranslateMessage(MSG* msg) = 0;
};

class CIdleHandler {
 public:
  virtual ~CIdleHandler() = default;
  virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
 public:
  virtual ~CMessageLoop() = default;

  BOOL AddMessageFilter(CMessageFilter* filter) { return Add(m_filters, filter); }
  BOOL RemoveMessageFilter(CMessageFilter* filter) { return Remove(m_filters, filter); }
  BOOL AddIdleHandler(CIdleHandler* handler) { return Add(m_idleHandlers, handler); }
  BOOL RemoveIdleHandler(CIdleHandler* handler) { return Remove(m_idleHandlers, handler); }

  int Run() {
    bool idle = true;
    int idleCount = 0;
    for (;;) {
      while (idle && !::PeekMessageW(&m_msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (!OnIdle(idleCount++)) idle = false;
      }
      const BOOL got = ::GetMessageW(&m_msg, nullptr, 0, 0);
      if (got == -1) continue;
      if (!got) break;
      if (!PreTranslateMessage(&m_msg)) {
        ::TranslateMessage(&m_msg);
        ::DispatchMessageW(&m_msg);
      }
      if (IsIdleMessage(&m_msg)) {
        idle = true;
        idleCount = 0;
      }
    }
    return static_cast<int>(m_msg.wParam);
  }

  // The filters from the newest to the oldest; one that unregisters another
  // during the walk keeps that one from being asked.
  virtual BOOL PreTranslateMessage(MSG* msg) {
    const std::vector<CMessageFilter*> snapshot = m_filters;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
      if (std::find(m_filters.begin(), m_filters.end(), *it) == m_filters.end()) continue;
      if ((*it)->PreTranslateMessage(msg)) return TRUE;
    }
    return FALSE;
  }

  // Runs every idle handler once; FALSE ends the idle period until the next input.
  virtual BOOL OnIdle(int /*idleCount*/) {
    const std::vector<CIdleHandler*> snapshot = m_idleHandlers;
    for (CIdleHandler* handler : snapshot) {
      if (std::find(m_idleHandlers.begin(), m_idleHandlers.end(), handler) == m_idleHandlers.end()) continue;
      handler->OnIdle();
    }
    return FALSE;
  }

  // Mouse moves, paints and the caret's blink timer do not start an idle period.
  static BOOL IsIdleMessage(const MSG* msg) {
    switch (msg->message) {
      case WM_MOUSEMOVE:
      case WM_NCMOUSEMOVE:
      case WM_PAINT:
      case 0x0118:  // the system timer that blinks the caret
        return FALSE;
      default:
        return TRUE;
    }
  }

  MSG m_msg{};

 private:
  template <typename T>
  static BOOL Add(std::vector<T*>& list, T* item) {
    if (!item || std::find(list.begin(), list.end(), item) != list.end()) return FALSE;
    list.push_back(item);
    return TRUE;
  }
  template <typename T>
  static BOOL Remove(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return FALSE;
    list.erase(it);
    return TRUE;
  }

  std::vector<CMessageFilter*> m_filters;
  std::vector<CIdleHandler*> m_idleHandlers;
};

struct _ATL_OBJMAP_ENTRY;

class CAppModule {
 public:
  CAppModule();
  CAppModule(const CAppModule&) = delete;
  CAppModule& operator=(const CAppModule&) = delete;
  ~CAppModule();

  // The program's instance; the object map and library id are accepted and unused
  // (the system registers no COM classes).
  HRESULT Init(_ATL_OBJMAP_ENTRY* objectMap, HINSTANCE instance, const void* libraryId = nullptr);
  // Forgets the instance and every thread's loop.
  void Term();
  HINSTANCE GetModuleInstance() const { return m_instance; }
  // The resource module when a program set one, else the program's instance.
  HINSTANCE GetResourceInstance() const;

  // One loop per thread: a second loop for a thread that has one is refused.
  BOOL AddMessageLoop(CMessageLoop* loop);
  BOOL RemoveMessageLoop();
  CMessageLoop* GetMessageLoop(DWORD threadId = 0) const;

 private:
  struct Impl;
  HINSTANCE m_instance = nullptr;
  std::unique_ptr<Impl> m_impl;
};

class CWaitCursor {
 public:
  explicit CWaitCursor(bool set = true, LPCWSTR cursor = IDC_WAIT, bool system = true)
      : m_wait(::LoadCursorW(system ? nullptr : platform::ui::atl::ResourceInstance(), cursor)) {
    if (set) Set();
  }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
  ~CWaitCursor() { Restore(); }

  bool Set() {
    if (m_shown) return false;
    m_previous = ::SetCursor(m_wait);
    m_shown = true;
    return true;
  }
  bool Restore() {
    if (!m_shown) return false;
    ::SetCursor(m_previous);
    m_shown = false;
    return true;
  }

 private:
  HCURSOR m_wait = nullptr;
  HCURSOR m_previous = nullptr;
  bool m_shown = false;
};
