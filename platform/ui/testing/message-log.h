// A message log for the window layer's tests: a window class whose procedure
// records each message as "label:WM_NAME" and passes it on to DefWindowProcW (or
// to a handler the test sets for that message). A window gets its label from the
// log before it is created, so the messages of its creation are labelled too.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/user/winuser.h"

namespace platform::ui::testing {

class CMessageLog {
 public:
  using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

  // Registers the class (once per process) and makes this log the one it writes to.
  CMessageLog() {
    Current() = this;
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = CS_DBLCLKS;
      wc.lpfnWndProc = &CMessageLog::Proc;
      wc.cbWndExtra = 2 * static_cast<int>(sizeof(LONG_PTR));
      wc.lpszClassName = kClass;
      return RegisterClassExW(&wc);
    }();
    (void)atom;
  }
  ~CMessageLog() { Current() = nullptr; }

  static constexpr const wchar_t* kClass = L"TestLoggedWindow";

  HWND Create(const std::string& label, DWORD style, int x, int y, int cx, int cy, HWND parent = nullptr,
              int id = 0, DWORD exStyle = 0) {
    {
      std::lock_guard lock(m_lock);
      m_next = label;
    }
    HWND h = CreateWindowExW(exStyle, kClass, std::wstring(label.begin(), label.end()).c_str(), style, x, y, cx,
                             cy, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    std::lock_guard lock(m_lock);
    m_next.clear();
    return h;
  }

  void On(UINT message, Handler h) {
    std::lock_guard lock(m_lock);
    m_handlers[message] = std::move(h);
  }
  // Messages left out of the log (WM_GETTEXT and the like when a test does not care).
  void Ignore(std::set<UINT> messages) {
    std::lock_guard lock(m_lock);
    m_ignored = std::move(messages);
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(m_lock);
    return std::exchange(m_lines, {});
  }
  void Clear() { Take(); }
  std::string Label(HWND h) {
    std::lock_guard lock(m_lock);
    auto it = m_labels.find(h);
    return it == m_labels.end() ? "?" : it->second;
  }

 private:
  static CMessageLog*& Current() {
    static CMessageLog* current = nullptr;
    return current;
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    CMessageLog* log = Current();
    if (!log) return DefWindowProcW(hwnd, msg, wp, lp);
    Handler handler;
    {
      std::lock_guard lock(log->m_lock);
      auto label = log->m_labels.find(hwnd);
      if (label == log->m_labels.end()) label = log->m_labels.emplace(hwnd, log->m_next).first;
      if (!log->m_ignored.count(msg)) log->m_lines.push_back(label->second + ":" + MessageName(msg));
      auto it = log->m_handlers.find(msg);
      if (it != log->m_handlers.end()) handler = it->second;
    }
    return handler ? handler(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
  }

  std::mutex m_lock;
  std::string m_next;
  std::map<HWND, std::string> m_labels;
  std::map<UINT, Handler> m_handlers;
  std::set<UINT> m_ignored;
  std::vector<std::string> m_lines;
};

}  // namespace platform::ui::testing
