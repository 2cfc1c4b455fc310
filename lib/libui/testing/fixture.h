// What the framework's tests share: a headless window layer (unless the test
// starts an Xvfb), the test fonts, the manager with the test module loaded, and
// a catcher for the manager's message boxes, which closes each box from inside
// its own loop and keeps its caption and text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libui/manager.h"
#include "platform/base/system.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/winuser.h"

namespace ui_test {

struct shown_box {
  std::wstring caption;
  std::wstring text;
};

// Every message box shown on this thread while the catcher lives is closed
// with Enter once it is up, and recorded.
class box_catcher {
 public:
  box_catcher() {
    s_boxes = &m_boxes;
    m_timer = SetTimer(nullptr, 0, 5, &box_catcher::tick);
  }
  ~box_catcher() {
    KillTimer(nullptr, m_timer);
    s_boxes = nullptr;
  }
  const std::vector<shown_box>& boxes() const { return m_boxes; }

 private:
  static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    HWND box = GetActiveWindow();
    if (!box || !s_boxes) return;
    wchar_t caption[256] = {};
    GetWindowTextW(box, caption, 256);
    if (std::wstring(caption) != L"ui::manager") return;
    shown_box shown{caption, {}};
    EnumChildWindows(
        box,
        [](HWND child, LPARAM out) -> BOOL {
          wchar_t cls[64] = {}, text[1024] = {};
          GetClassNameW(child, cls, 64);
          GetWindowTextW(child, text, 1024);
          if (std::wstring(cls) == L"Static" && text[0]) reinterpret_cast<shown_box*>(out)->text += text;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&shown));
    s_boxes->push_back(shown);
    platform::ui::InjectKeyPress(VK_RETURN);
  }
  static inline std::vector<shown_box>* s_boxes = nullptr;
  std::vector<shown_box> m_boxes;
  UINT_PTR m_timer = 0;
};

inline void use_headless_layer() {
  setenv("KELVO_UI_HEADLESS", "1", 1);
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
}

// The manager with the shared and the test module, language "en".
inline ui::manager& test_manager() {
  auto& m = ui::manager::instance();
  m.load_module("libui-ob-res.dll");
  m.load_module("libui-test-res.dll");
  m.set_language("en");
  return m;
}

// The framework's loop, one pass: every queued message through pre_translate and
// dispatch, then the tasks; returns without waiting.
inline void pump() {
  auto& m = ui::manager::instance();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    if (m.pre_translate(msg)) DispatchMessageW(&msg);
    m.run_tasks();
  }
  m.run_tasks();
}

// Pumps until `done` holds, within a bound that only keeps a broken run from
// hanging.
template <typename Done>
bool pump_until(Done done) {
  for (int i = 0; i < 5000; ++i) {
    pump();
    if (done()) return true;
    Sleep(2);
  }
  return false;
}

}  // namespace ui_test
