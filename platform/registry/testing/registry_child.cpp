// A second process for the registry tests, run with the parent's machine root.
//   registry_test_child set <subkey> <value name> <text>
//       creates HKLM\<subkey> and sets the REG_SZ value; exit code: the failing
//       call's code, or 0.
//   registry_test_child flood <subkey>
//       writes "v<i>" (4096 bytes of BinaryPattern(i)) and then "last" = i for
//       i = 0, 1, ... forever, printing i on a line after each pair commits.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/utf16.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing/pattern.h"

namespace {

int Set(const char* subKey, const char* name, const char* text) {
  HKEY key = nullptr;
  LSTATUS e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return static_cast<int>(e);
  const auto wide = std::wstring(text, text + std::strlen(text));
  const auto bytes = platform::utf16::ToBytesLE(wide, true);
  const std::wstring wideName(name, name + std::strlen(name));
  e = RegSetValueExW(key, wideName.c_str(), 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return static_cast<int>(e);
}

int Flood(const char* subKey) {
  HKEY key = nullptr;
  LSTATUS e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (e != ERROR_SUCCESS) return static_cast<int>(e);
  for (DWORD i = 0;; ++i) {
    const auto data = registry_testing::BinaryPattern(i);
    const std::string name = "v" + std::to_string(i);
    e = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "last", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
    if (e != ERROR_SUCCESS) return static_cast<int>(e);
    std::printf("%u\n", i);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "set") == 0) return Set(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "flood") == 0) return Flood(argv[2]);
  std::fprintf(stderr, "usage: registry_test_child set <subkey> <name> <text> | flood <subkey>\n");
  return 87;
}
