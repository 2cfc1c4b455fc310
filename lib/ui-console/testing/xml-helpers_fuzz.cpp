// libFuzzer entry for the console's XML reader (the layouts and rule templates
// the window programs load): each input is a document, parsed and walked whole
// as the readers walk one (names, values, every attribute by index and by name,
// every child). A CObError for text that is not well-formed or a missing
// attribute is an answer; a crash, a sanitizer report, a leak or any other
// exception is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commonlib/error.h"
#include "ui-console/xml-helpers.h"

namespace {

std::size_t Walk(const ob_console::CElem& e, int depth) {
  std::size_t total = e.GetName().size();
  if (const auto v = e.GetNodeValue()) total += v->size();
  if (!e.IsElement() || depth > 200) return total;
  const auto attributes = e.GetAttributes();
  for (long i = 0; i < attributes.GetCount(); ++i) {
    const auto a = attributes.Get(i);
    total += a.GetName().size();
    if (const auto found = attributes.FindAttr(a.GetName())) total += found->size();
  }
  try {
    total += attributes.GetAttr(L"name").size();
  } catch (const CObError&) {
  }
  const auto children = e.GetChildren();
  for (long i = 0; i < children.GetCount(); ++i) total += Walk(children.Get(i), depth + 1);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto root = ob_console::CElem::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    return Walk(root, 0) == static_cast<std::size_t>(-1);
  } catch (const CObError&) {
    return 0;
  }
}
