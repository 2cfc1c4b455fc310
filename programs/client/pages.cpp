/*
 * Backs two pages built from layouts: one switches settings for the current user, the other shows
 * the program's version and opens its web address. The preferences constructor ties each check box
 * to a setter and then shows the stored setting, so the registry and not the page holds the state.
 * Start at logon is kept in two places, a registry value and a desktop file, which
 * set_auto_start() writes or removes together. The about page passes its link through
 * web_link_allowed() before m_open gets it. Both constructors log exceptions instead of passing
 * them on, so view() can be null.
 */
#include "client/pages.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "libui/manager.h"
#include "libui/text.h"
#include "platform/base/errors.h"
#include "platform/base/replace-file.h"
#include "platform/module/module.h"
#include "platform/resource/version.h"
#include "platform/ui/desktop/shellapi.h"

namespace app {

namespace {

constexpr char kAutostartFile[] = "kelvo-client.desktop";
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Orbeline\\Kelvo\\";

// A left click on the view calls `action` with the check box's state at the
// time of the click.
void on_click(const std::shared_ptr<ui::view>& v, std::function<void(const std::string&)> action) {
  if (!v) return;
  // The view holds this handler, so a strong pointer to the view in here would be a cycle that
  // keeps it alive for good.
  v->set_mouse_handler([weak = std::weak_ptr<ui::view>(v), action = std::move(action)](ui::mouse::event_t& e) {
    if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left))
      if (const auto self = weak.lock()) action(self->state());
    return true;
  });
}

// Desktop entry quoting: the argument in double quotes with '"', '`', '$' and
// '\' escaped, then the string value's own escape of '\'; '%' doubled.
std::string quote_exec(const std::string& path) {
  // Two passes, in this order: the second doubles the backslashes the first one added. A path
  // /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b"; one backslash in the path ends up as four.
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace

std::filesystem::path program_path() {
  std::vector<wchar_t> buffer(260);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result equal to the buffer's size means the path was cut off, so the loop tries again with
    // 260 more characters. Only a shorter result is the whole path.
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() + 260);
  }
}

std::filesystem::path autostart_folder() {
  // A relative XDG_CONFIG_HOME is ignored as if it were unset. With HOME missing or empty too, the
  // folder is /.config/autostart.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".config" / "autostart";
}

std::string autostart_entry(const std::filesystem::path& program) {
  return "[Desktop Entry]\nType=Application\nName=Kelvo Authentication Client\nExec=" + quote_exec(program.string()) +
         "\nX-GNOME-Autostart-enabled=true\n";
}

// ---- preferences ----

preferences::preferences() {
  try {
    m_view = ui::manager::instance().create("preferences");
    if (!m_view) return;
    if (const auto box = m_view->find("/parameters/auto_start")) {
      // The setter gets the opposite of the state clicked on: "default" turns the setting on and
      // "checked" turns it off. Other states change nothing.
      on_click(box, [this](const std::string& state) {
        if (state == "default") set_auto_start(true);
        if (state == "checked") set_auto_start(false);
      });
      if (auto_start()) box->set_state("checked");
    }
    if (const auto box = m_view->find("/parameters/hide_on_connect")) {
      on_click(box, [this](const std::string& state) {
        if (state == "default") set_hide_on_connect(true);
        if (state == "checked") set_hide_on_connect(false);
      });
      if (hide_on_connect()) box->set_state("checked");
    }
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: preferences::ctor() [Description: %1%]", ob::GetExceptionText(e));
  }
}

bool preferences::auto_start() const {
  std::wstring path;
  // Only the value's presence counts. The path read is dropped without comparing it with this
  // program's, and the desktop entry is not looked at.
  return CRegistryKey(kRunKey, HKEY_CURRENT_USER, KEY_QUERY_VALUE, true).GetValue(std::wstring(kRunValue), path);
}

void preferences::set_auto_start(bool on) {
  const std::filesystem::path folder = autostart_folder();
  const std::filesystem::path entry = folder / kAutostartFile;
  if (on) {
    const std::filesystem::path program = program_path();
    // Checked before anything is written, so a failure here leaves both the Run value and the
    // desktop entry as they were.
    if (program.empty()) ob::ThrowError(::GetLastError(), "The program's path cannot be read", OB_WHERE);
    // Quoted: a path with a blank is one program, not a program and arguments.
    CRegistryKey(kRunKey, HKEY_CURRENT_USER, KEY_SET_VALUE, true)
        .SetValue(std::wstring(kRunValue), L"\"" + program.wstring() + L"\"");
    std::filesystem::create_directories(folder);
    // Replaced whole: a full disk or a kill leaves the earlier entry as it was
    // and no part of the new one.
    if (const DWORD error = platform::ReplaceFileWhole(entry, autostart_entry(program)); error != ERROR_SUCCESS) {
      ob::ThrowError(error, "The autostart entry cannot be written: " + ob::SystemCategory().message(static_cast<int>(error)),
                     OB_WHERE);
    }
  } else {
    CRegistryKey(kRunKey, HKEY_CURRENT_USER, KEY_QUERY_VALUE | KEY_SET_VALUE, false).DeleteValue(std::wstring(kRunValue));
    // The overload with an error code does not throw when removal fails, and a missing entry is no
    // error to begin with.
    std::error_code ignored;
    std::filesystem::remove(entry, ignored);
  }
}

bool preferences::hide_on_connect() const {
  DWORD value = 0;
  CRegistryKey(kProductKey, HKEY_CURRENT_USER, KEY_QUERY_VALUE, true).GetValue(std::wstring(kHideOnConnectValue), value);
  // Exactly 1 means on, matching the 1 or 0 that set_hide_on_connect() writes; a stored 2 reads as
  // off.
  return value == 1;
}

void preferences::set_hide_on_connect(bool on) {
  CRegistryKey(kProductKey, HKEY_CURRENT_USER, KEY_SET_VALUE, true)
      .SetValue(std::wstring(kHideOnConnectValue), DWORD{on ? 1u : 0u});
}

// ---- about ----

bool web_link_allowed(const std::string& address) {
  const auto starts = [&](const char* scheme) {
    const std::string s = scheme;
    if (address.size() <= s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(address[i])) != s[i]) return false;
    return true;
  };
  if (!starts("http://") && !starts("https://")) return false;
  // One address, nothing a shell or an opener would read as more.
  for (const char c : address)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\'' || c == '`' || c == '\\') return false;
  return true;
}

std::string file_version(const std::filesystem::path& file) try {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.wstring().c_str(), &handle);
  if (size == 0) return {};
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfoW(file.wstring().c_str(), 0, size, block.data())) return {};
  void* root = nullptr;
  UINT length = 0;
  // root points into block, so it is valid only as long as block is and is not freed on its own.
  if (!VerQueryValueW(block.data(), L"\\", &root, &length) || !root || length < sizeof(VS_FIXEDFILEINFO)) return {};
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(root);
  if (fixed->dwSignature != 0xFEEF04BD) return {};
  return std::to_string(fixed->dwFileVersionMS >> 16) + "." + std::to_string(fixed->dwFileVersionMS & 0xFFFF) + "." +
         std::to_string(fixed->dwFileVersionLS >> 16) + "." + std::to_string(fixed->dwFileVersionLS & 0xFFFF);
} catch (const std::exception& e) {
  ob_log::ErrorFormat("Exception in: about::get_file_version() [Description: %1%]", ob::GetExceptionText(e));
  return {};
}

about::about(std::function<void(const std::string&)> open) : m_open(std::move(open)) {
  if (!m_open)
    m_open = [](const std::string& address) {
      ShellExecuteW(nullptr, L"open", FromUtf8(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
  try {
    auto& m = ui::manager::instance();
    m_view = m.create("about");
    if (!m_view) return;
    if (const auto web = std::dynamic_pointer_cast<ui::text>(m_view->find("/parameters/web"))) {
      // The handler reaches m_open through this, so the about object has to stay in place for as
      // long as its link can be clicked.
      web->set_mouse_handler([this, weak = std::weak_ptr<ui::text>(web)](ui::mouse::event_t& e) {
        if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left))
          if (const auto self = weak.lock()) {
            const std::string address = self->string();
            if (web_link_allowed(address))
              m_open(address);
            else
              ob_log::Warning("The about page's link is not an http or https address: " + address);
          }
        return true;
      });
    }
    if (const auto version = std::dynamic_pointer_cast<ui::text>(m_view->find("/parameters/version"))) {
      std::string text = m.string("VERSION");
      const std::string number = file_version(program_path());
      // Replaces the first "%1%", three characters long. When no version could be read, number is
      // empty and the placeholder just disappears.
      if (const auto at = text.find("%1%"); at != std::string::npos) text.replace(at, 3, number);
      version->set_string(text);
    }
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: about::ctor() [Description: %1%]", ob::GetExceptionText(e));
  }
}

}  // namespace app
