// libFuzzer entry for the registry's text import ("reg import <file>"): each
// input is a whole .reg file (UTF-16LE after its mark, or UTF-8), imported by
// the tool's own code into the fuzz run's machine root, as a person's file or
// another program's export would be. Every line is checked before anything is
// written; a bad file is an error message. A crash, a sanitizer report, a leak
// or an exception out of the tool is a fault. What an input wrote is removed
// after it, so each input meets an empty registry (and a deletion in one input
// never walks the keys of thousands before it).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// The tool itself, its entry point renamed so that each input runs it in this
// process.
#define main RegToolMain
#include "platform/registry/tools/reg.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string file =
      (std::filesystem::temp_directory_path() / ("reg-import-fuzz-" + std::to_string(::getpid()) + ".reg")).string();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string program = "reg", operation = "import", path = file;
  char* argv[] = {program.data(), operation.data(), path.data(), nullptr};
  (void)RegToolMain(3, argv);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS}) {
    std::vector<std::wstring> made;
    if (Subkeys(root, made) != ERROR_SUCCESS) continue;
    for (const std::wstring& key : made) (void)DeleteTree(root, key);
  }
  return 0;
}
