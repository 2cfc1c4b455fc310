// libFuzzer entry for the JSON documents of the window programs' widget
// framework, the client's string tables first among them: each input is a
// document read as the framework reads one (parsed, its "include" laid under
// it, every entry's text looked up in both languages). A parse error is an
// answer, never a fault; a crash, a sanitizer report, a leak or an exception is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "libui/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto value = ui::parse_json(text, &error);
  if (!value || !value->is_object()) return 0;
  ui::json::object document = std::move(value->get_object());
  // An included table lies under the document, whose own entries win.
  ui::json::object base;
  if (const auto* include = ui::member(document, "include"); include && include->is_object())
    base = include->get_object();
  ui::erase(document, "include");
  ui::merge(base, document);
  std::size_t total = 0;
  for (const auto& entry : base) {
    if (!entry.value().is_object()) continue;
    for (const char* language : {"ru", "en"})
      if (const auto* s = ui::string_member(entry.value().get_object(), language)) total += s->size();
  }
  return total == static_cast<std::size_t>(-1);
}
