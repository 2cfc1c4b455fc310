// libui-host: the widget framework's test host. Its main window has a button
// (a plain view) for each window type, one for the window of every product
// control, one for a modal dialog that a worker thread closes through
// post_task, and one that switches between Russian and English. The window documents come from the test module "libui-test-res".
//
//   libui-host [--language ru|en] [--tour] [--close-after-ms N]
//
// --tour opens each window type and the window of every product control,
// switches the language and runs the modal
// dialog without input; --close-after-ms has a worker close the main window
// (after the tour, with --tour).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "libui/controls.h"
#include "libui/manager.h"
#include "libui/window.h"

namespace {

struct host {
  ui::manager& m = ui::manager::instance();
  std::shared_ptr<ui::window> main;
  std::vector<std::shared_ptr<ui::view>> opened;
  std::vector<std::thread> workers;

  std::shared_ptr<ui::window> open(const std::string& type) {
    const bool embedded = type == "embedded";
    auto w = std::dynamic_pointer_cast<ui::window>(m.create("window_" + type, embedded ? main : nullptr));
    if (w) {
      w->set_visible(true);
      if (!embedded) opened.push_back(w);
    }
    return w;
  }

  // A dialog owned by the main window, closed by a worker after a while.
  int modal(std::chrono::milliseconds after) {
    auto dialog = std::dynamic_pointer_cast<ui::window>(m.create("dialog_355", main));
    if (!dialog) return -1;
    HWND hwnd = dialog->hwnd();
    workers.emplace_back([this, hwnd, after] {
      std::this_thread::sleep_for(after);
      m.post_task([hwnd] { DestroyWindow(hwnd); });
    });
    const int result = m.run_modal(dialog);
    main->remove_child(dialog);
    return result;
  }

  // Every product control in one window.
  std::shared_ptr<ui::window> controls() {
    auto w = std::dynamic_pointer_cast<ui::window>(m.create("controls"));
    if (w) {
      w->set_visible(true);
      opened.push_back(w);
    }
    return w;
  }

  void toggle_language() { m.set_language(m.language() == "ru" ? "en" : "ru"); }

  void on_click(const std::string& name, std::function<void()> action) {
    auto v = main->child(name, false);
    if (!v) return;
    v->set_mouse_handler([action = std::move(action)](ui::mouse::event_t& e) {
      if (e.type == ui::mouse::event_t::click) action();
      return true;
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string language = "ru";
  bool tour = false;
  int close_after = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--language" && i + 1 < argc) {
      language = argv[++i];
    } else if (a == "--tour") {
      tour = true;
    } else if (a == "--close-after-ms" && i + 1 < argc) {
      close_after = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: libui-host [--language ru|en] [--tour] [--close-after-ms N]\n");
      return 2;
    }
  }
  host h;
  ui::register_controls(h.m);
  h.m.load_module("libui-ob-res.dll");
  h.m.load_module("libui-test-res.dll");
  // The framework's fonts come with the resource module once it carries them.
  h.m.load_fonts({"icons", "progress", "headers", "segoeui", "segoeuib"});
  h.m.set_language(language);
  h.main = std::dynamic_pointer_cast<ui::window>(h.m.create("host_main"));
  if (!h.main) {
    std::fprintf(stderr, "libui-host: no main window document\n");
    return 1;
  }
  for (const char* type : {"overlapped", "dialog", "popup", "child", "embedded"})
    h.on_click(type, [&h, type] { h.open(type); });
  h.on_click("modal", [&h] { h.modal(std::chrono::seconds(2)); });
  h.on_click("language", [&h] { h.toggle_language(); });
  h.on_click("controls", [&h] { h.controls(); });

  int failures = 0;
  auto close_later = [&h, close_after] {
    if (close_after < 0) return;
    HWND hwnd = h.main->hwnd();
    h.workers.emplace_back([&h, hwnd, close_after] {
      std::this_thread::sleep_for(std::chrono::milliseconds(close_after));
      h.m.post_task([hwnd] { DestroyWindow(hwnd); });
    });
  };
  if (tour) {
    h.m.post_task([&] {
      for (const char* type : {"overlapped", "dialog", "popup", "child", "embedded"})
        if (!h.open(type)) ++failures, std::fprintf(stderr, "libui-host: %s did not open\n", type);
      if (!h.controls()) ++failures, std::fprintf(stderr, "libui-host: the controls did not open\n");
      h.toggle_language();
      if (h.modal(std::chrono::milliseconds(50)) != 0) ++failures, std::fprintf(stderr, "libui-host: modal failed\n");
      if (!IsWindowEnabled(h.main->hwnd())) ++failures, std::fprintf(stderr, "libui-host: owner left disabled\n");
      close_later();
    });
  } else {
    close_later();
  }
  const int result = h.m.run_modal(h.main);
  for (auto& w : h.workers) w.join();
  h.opened.clear();
  std::printf("libui-host: ended with %d, language %s, %d failures\n", result, h.m.language().c_str(), failures);
  return failures == 0 ? result : 1;
}
