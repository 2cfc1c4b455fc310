// A library with its own copy of the common runtime; it answers questions about
// its own module through that copy.
#include <cwchar>
#include <string>

#include "commonlib/sys/module-info.h"
#include "commonlib/winres.h"

namespace {

int CopyOut(const std::wstring& text, wchar_t* buffer, int size) {
  if (size <= 0) return -1;
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
  std::wmemcpy(buffer, text.data(), n);
  buffer[n] = L'\0';
  return static_cast<int>(text.size());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HMODULE ProbeCurrentModule() {
  return ob_sys::GetCurrentModule().GetHandle();
}

extern "C" __attribute__((visibility("default"))) int ProbeModuleFileName(wchar_t* buffer, int size) {
  return CopyOut(ob_sys::GetCurrentModule().GetFileName(), buffer, size);
}

extern "C" __attribute__((visibility("default"))) int ProbeOwnString(unsigned id, wchar_t* buffer, int size) {
  return CopyOut(ob_res::LoadStringFrom(ob_sys::GetCurrentModule().GetHandle(), id), buffer, size);
}
