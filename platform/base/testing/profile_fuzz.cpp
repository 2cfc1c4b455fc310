// libFuzzer entry for the profile (INI) reader under the window programs' INI
// layouts: each input is a whole INI file, read as the layouts read it (the
// section names, each section whole, and a string and an integer of its keys
// through small and large buffers). A crash, a sanitizer report, a leak or an
// exception is a fault; the values are not judged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/profile.h"
#include "platform/base/system.h"

namespace {

// The names of a double-NUL list.
std::vector<std::wstring> Names(const std::vector<wchar_t>& list) {
  std::vector<std::wstring> names;
  for (const wchar_t* p = list.data(); *p; p += std::wcslen(p) + 1) names.emplace_back(p);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::wstring file =
      (platform::MachineRoot() / ("fuzz-" + std::to_string(::getpid()) + ".ini")).wstring();
  {
    std::filesystem::create_directories(platform::MachineRoot());
    std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<wchar_t> sections(4096, L'\0');
  GetPrivateProfileStringW(nullptr, nullptr, L"", sections.data(), static_cast<DWORD>(sections.size()), file.c_str());
  std::size_t total = 0;
  for (const std::wstring& section : Names(sections)) {
    std::vector<wchar_t> keys(4096, L'\0');
    GetPrivateProfileSectionW(section.c_str(), keys.data(), static_cast<DWORD>(keys.size()), file.c_str());
    std::vector<wchar_t> names(4096, L'\0');
    GetPrivateProfileStringW(section.c_str(), nullptr, L"", names.data(), static_cast<DWORD>(names.size()),
                             file.c_str());
    for (const std::wstring& key : Names(names)) {
      wchar_t tiny[3];
      std::vector<wchar_t> value(8001);
      total += GetPrivateProfileStringW(section.c_str(), key.c_str(), L"-", tiny, 3, file.c_str());
      total += GetPrivateProfileStringW(section.c_str(), key.c_str(), L"-", value.data(),
                                        static_cast<DWORD>(value.size()), file.c_str());
      total += GetPrivateProfileIntW(section.c_str(), key.c_str(), 7, file.c_str());
    }
  }
  return total == static_cast<std::size_t>(-1);
}
