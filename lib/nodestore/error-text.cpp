/*
 * Turns a result code into readable text and leaves it in the calling thread's error information.
 * SetStoreErrorInfo gets the text from FormatErrorText, which tries the message module's string
 * table first and the system second. GetMessageModule joins a registry folder and a name from an
 * ini file to find that module. The name is read once, at start-up; the path is kept, under a
 * lock, from the first time the file can be read.
 */
#include "nodestore/error-text.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "commonlib/format.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "platform/base/errors.h"
#include "platform/base/profile.h"
#include "platform/com/errorinfo.h"
#include "platform/module/module.h"
#include "platform/resource/blob.h"
#include "platform/resource/resource.h"

namespace nodestore {

namespace {

// The address of ReadProductInfo picks the module this code is linked into; its reference count
// stays unchanged, so nothing has to be released. If that fails, the null module makes
// GetModuleFileNameW name the program itself. The result keeps its last slash, so a file name can
// follow directly: /opt/app/x.so gives /opt/app/.
std::wstring ProgramFolder() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ReadProductInfo), &module)) {
    module = nullptr;
  }
  wchar_t path[261] = {};
  if (::GetModuleFileNameW(module, path, 261) == 0) return {};
  std::wstring folder(path);
  const auto slash = folder.find_last_of(L"/\\");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

// Read when the program starts, before its own code runs.
const std::wstring& g_startupRead = ReadProductInfo();

// The string `id` of a module file's string table, read from the file.
std::optional<std::wstring> FileString(const std::string& path, unsigned id) {
  std::vector<std::uint8_t> storage;
  auto blob = platform::resource::FileBlob(path, storage);
  if (!blob || id > 0xFFFF) return std::nullopt;
  // A string table holds 16 strings to a block, with blocks counted from 1: id 1000 is in block
  // 63, at position 8.
  const auto block = static_cast<WORD>((id >> 4) + 1);
  const auto* e = platform::resource::FindEntry(*blob, RT_STRING, MAKEINTRESOURCEW(block), 0, false);
  if (e == nullptr) return std::nullopt;
  const std::uint8_t* p = blob->Data(*e);
  const std::uint8_t* end = p + e->size;
  for (unsigned i = 0; i <= (id & 15); ++i) {
    std::uint32_t length = 0;
    if (end - p < 4) return std::nullopt;
    std::memcpy(&length, p, 4);
    p += 4;
    // Dividing the bytes left, instead of multiplying the length, avoids overflow: 0x40000001
    // times 4 would wrap to 4 in 32 bits.
    if (length > static_cast<std::size_t>(end - p) / 4) return std::nullopt;
    if (i == (id & 15)) {
      // An unused position has length 0 and counts as no message, so the system's text is taken.
      if (length == 0) return std::nullopt;
      std::wstring text(length, L'\0');
      std::memcpy(text.data(), p, length * 4);
      return text;
    }
    p += length * 4;
  }
  return std::nullopt;
}

}  // namespace

const std::wstring& ReadProductInfo() {
  static const std::wstring name = [] {
    const std::wstring folder = ProgramFolder();
    if (folder.empty()) return std::wstring();
    wchar_t value[260] = {};
    ::GetPrivateProfileStringW(L"ProductInfo", L"MessageFile", L"", value, 260,
                               (folder + L"ProductInfo.ini").c_str());
    return std::wstring(value);
  }();
  return name;
}

std::string GetMessageModule() {
  static std::mutex lock;
  static std::string found;
  std::lock_guard guard(lock);
  // An empty result is not kept, so a registry value or module file that appears later is still
  // found; the ini name is not read again.
  if (!found.empty()) return found;
  const std::wstring& name = ReadProductInfo();
  if (name.empty()) return {};
  std::wstring folder;
  try {
    CRegistryKey key(L"Software\\Orbeline\\Zare1", HKEY_LOCAL_MACHINE, KEY_READ, false);
    if (!key.GetValue(std::wstring(L"ProductInstallPath"), folder) || folder.empty()) return {};
  } catch (...) {
    return {};
  }
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'/';
  std::wstring file = name;
  // A module name is a Windows name: "X.dll" is the file "X.so".
  if (file.size() > 4 && (file.ends_with(L".dll") || file.ends_with(L".DLL"))) file.replace(file.size() - 4, 4, L".so");
  const std::string path = ob_str::ToNarrow(folder + file, CP_UTF8);
  std::vector<std::uint8_t> storage;
  if (!platform::resource::FileBlob(path, storage)) return {};
  found = path;
  return found;
}

std::wstring FormatErrorText(HRESULT code, const std::wstring* insert) {
  std::wstring text;
  bool fromModule = false;
  const std::string module = GetMessageModule();
  if (!module.empty()) {
    if (auto message = FileString(module, static_cast<unsigned>(code) & 0xFFFFu)) {
      text = *message;
      fromModule = true;
    }
  }
  if (!fromModule) text = ob_str::ToWide(platform::SystemMessage(static_cast<DWORD>(code)), CP_ACP);
  if (!text.empty() && text.back() == L'\n') text.pop_back();
  // The system's text is not used as a format, since it may contain percent signs of its own.
  if (fromModule && insert != nullptr) {
    // The message is only ever a format for SafeFormat, which shows a bad
    // format instead of reading arguments that were not given.
    text = ob_str::ToWide(ob_str::Format(ob_str::ToNarrow(text, CP_UTF8), *insert), CP_UTF8);
  }
  return text;
}

HRESULT SetStoreErrorInfo(HRESULT code, const std::wstring& insert) {
  std::optional<platform::com::ErrorInfo> info = platform::com::TakeErrorInfo();
  if (!info) info.emplace();
  const std::wstring old = info->description;
  std::wstring text = FormatErrorText(code, &insert);
  // The newest text comes first and older ones nest behind it: A, then B|A|, then C|B|A||.
  if (!old.empty()) text = text.empty() ? old : text + L"|" + old + L"|";
  info->description = text;
  platform::com::SetErrorInfo(std::move(info));
  return code;
}

}  // namespace nodestore
