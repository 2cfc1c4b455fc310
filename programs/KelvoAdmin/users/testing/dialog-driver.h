// Drives modal dialogs from inside their own loops: each step runs on the
// window thread with the active window once the messages queued before it are
// handled and a window other than the one active at Run is active (a dialog
// that opens with a daemon call's answer is waited for). A step made with When
// waits instead for its own condition (a list the dialog's first read fills).
// A step that opens another modal dialog posts its click, so the next step
// runs inside that dialog's loop. Message boxes go to a recorder that answers
// from a script (IDOK by default).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "controls/wizard.h"
#include "platform/base/system.h"
#include "platform/ui/commctrl/commctrl.h"

namespace users_test {

struct SShownBox {
  std::wstring text, caption;
  UINT type;
};

class CDialogDriver {
 public:
  static constexpr UINT kDrive = WM_APP + 0x3C7;
  using Step = std::function<void(HWND active)>;
  using Ready = std::function<bool(HWND active)>;
  // A step with the condition it waits for (none: another window active).
  struct SStep {
    template <typename F, std::enable_if_t<std::is_invocable_v<F&, HWND> && !std::is_same_v<std::decay_t<F>, SStep>,
                                           int> = 0>
    SStep(F f) : run(std::move(f)) {}
    SStep(Ready r, Step f) : ready(std::move(r)), run(std::move(f)) {}
    Ready ready;
    Step run;
  };
  static SStep When(Ready ready, Step step) { return SStep(std::move(ready), std::move(step)); }

  CDialogDriver() {
    s_self = this;
    m_hook = SetWindowsHookExW(WH_GETMESSAGE, &Hook, nullptr, GetCurrentThreadId());
    s_hook = m_hook;
    ob_ctl::SetConsoleMessageBox([this](HWND, const std::wstring& text, const std::wstring& caption, UINT type) {
      boxes.push_back({text, caption, type});
      if (answers.empty()) return IDOK;
      const int a = answers.front();
      answers.pop_front();
      return a;
    });
  }
  ~CDialogDriver() {
    UnhookWindowsHookEx(m_hook);
    ob_ctl::SetConsoleMessageBox(nullptr);
    s_self = nullptr;
  }
  // Queues the steps and starts them.
  void Run(std::vector<SStep> steps) {
    const HWND base = GetActiveWindow();
    for (auto& s : steps) {
      if (!s.ready) s.ready = [base](HWND active) { return active != base; };
      m_steps.push_back(std::move(s));
    }
    PostThreadMessageW(GetCurrentThreadId(), kDrive, 0, 0);
  }
  static void Click(HWND dialog, int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  }
  static void PostClick(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  }
  // Sets an edit's text; the edit tells its dialog (EN_CHANGE).
  static void Type(HWND dialog, int id, const std::wstring& text) { SetDlgItemTextW(dialog, id, text.c_str()); }
  // Handles the window messages posted so far (a wizard's button changes),
  // keeping the thread's own for later.
  static void Settle() {
    std::vector<MSG> kept;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.hwnd == nullptr) {
        kept.push_back(m);
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    for (const MSG& k : kept) PostThreadMessageW(GetCurrentThreadId(), k.message, k.wParam, k.lParam);
  }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
  static std::wstring Text(HWND dialog, int id) {
    wchar_t buffer[512] = {};
    GetDlgItemTextW(dialog, id, buffer, 512);
    return buffer;
  }

  // Every step has run.
  bool Done() const { return m_steps.empty(); }
  // A list of the window (a sheet: of its current page) holds rows.
  static bool ListHasRows(HWND window, int id) {
    HWND list = GetDlgItem(window, id);
    if (!list) list = GetDlgItem(PropSheet_GetCurrentPageHwnd(window), id);
    return list && SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0;
  }

  std::vector<SShownBox> boxes;
  std::deque<int> answers;

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp) {
    auto* msg = reinterpret_cast<MSG*>(lp);
    if (code != HC_ACTION || wp != PM_REMOVE || !s_self || s_self->m_steps.empty())
      return CallNextHookEx(s_hook, code, wp, lp);
    if (msg->hwnd == nullptr && msg->message == kDrive) {
      s_self->m_waiting = false;
      if (!s_self->m_steps.front().ready(GetActiveWindow())) {
        // Not yet: tried again after the next message of another kind (never
        // in a loop of its own, which would keep a pass over the queue going).
        s_self->m_waiting = true;
        return CallNextHookEx(s_hook, code, wp, lp);
      }
      Step step = std::move(s_self->m_steps.front().run);
      s_self->m_steps.pop_front();
      if (getenv("USERS_DRIVER_TRACE")) fprintf(stderr, "step, %zu left, active %p\n", s_self->m_steps.size(), static_cast<void*>(GetActiveWindow()));
      step(GetActiveWindow());
      if (s_self && !s_self->m_steps.empty()) PostThreadMessageW(GetCurrentThreadId(), kDrive, 0, 0);
    } else if (s_self->m_waiting) {
      s_self->m_waiting = false;
      PostThreadMessageW(GetCurrentThreadId(), kDrive, 0, 0);
    }
    return CallNextHookEx(s_hook, code, wp, lp);
  }
  static inline CDialogDriver* s_self = nullptr;
  static inline HHOOK s_hook = nullptr;
  HHOOK m_hook = nullptr;
  std::deque<SStep> m_steps;
  bool m_waiting = false;  // the first step waits for its condition
};

}  // namespace users_test
