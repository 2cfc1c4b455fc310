/*
 * Turns an error code into UTF-8 text, directly or through a boost error category. The code's bit
 * pattern picks a message module, Windows is asked for the text in two languages, and the result
 * is tidied or replaced by the number.
 */
#include "libhwauth/hwapi-error.h"

#include "commonlib/format.h"
#include "commonlib/str.h"
#include "platform/base/errors.h"
#include "platform/module/module.h"

namespace {

// The module whose message table holds the code's text, or null for the system's.
const wchar_t* MessageLibrary(std::uint32_t code) {
  if ((code & 0x06000000u) == 0x06000000u) return L"MirelError.dll";
  if ((code & 0xFFFFF000u) == 0x80005000u || (code & 0xFFFFF000u) == 0x00005000u) return L"ActiveDS.dll";
  if ((code & 0xFFFF0000u) == 0xC0020000u) return L"NtDll.dll";
  return nullptr;
}

std::wstring Lookup(HMODULE module, std::uint32_t code, DWORD language) {
  LPWSTR text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  // With ALLOCATE_BUFFER the call stores the address of a new buffer through this argument, hence
  // the cast and the LocalFree below.
  const DWORD n = FormatMessageW(flags, module, code, language, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring result = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  return result;
}

class CHwApiCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return ""; }
  std::string message(int code) const override { return HwApiMessage(static_cast<std::uint32_t>(code)); }
};

}  // namespace

std::string HwApiMessage(std::uint32_t code) {
  // Read before the module calls below, which may overwrite the thread's last error.
  if (code == 0xFFFFFFFFu) code = GetLastError();
  HMODULE module = nullptr;
  if (const wchar_t* library = MessageLibrary(code)) {
    module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  const bool wanted = MessageLibrary(code) != nullptr;
  std::wstring text;
  // A module that is wanted but did not load must not reach Lookup, where null means the system's
  // table. So 0x80005000 without its module ends as the number.
  if (!wanted || module) {
    text = Lookup(module, code, 1049);
    if (text.empty()) text = Lookup(module, code, 0);
  }
  if (module) FreeLibrary(module);
  if (text.empty()) return ob_str::Format("0x%08X (%d)", code, static_cast<std::int32_t>(code));
  // Drops the line break that ends system message texts.
  if (const auto cr = text.rfind(L'\r'); cr != std::wstring::npos) text.resize(cr);
  std::wstring clean;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The character after the percent sign goes too: "file %1" becomes "file ..".
    if (text[i] == L'%') {
      clean += L"..";
      ++i;
    } else {
      clean += text[i];
    }
  }
  return ob_str::ToNarrow(clean, CP_UTF8);
}

const boost::system::error_category& HwApiCategory() {
  static const CHwApiCategory category;
  return category;
}
