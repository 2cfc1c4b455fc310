// libFuzzer entry for the guest checksum files, which are written inside a guest
// (anyone with the guest's administrator rights writes them): each input is a
// file's whole text, read by the reader as the management client reads the
// files it copies out. CObError and the JSON and date-time readers' own
// exceptions are refusals; a crash, a sanitizer report, a leak or running out of
// memory is a fault.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "guest-chsum-calc/checksum-reader.h"

namespace {

// One file in a private folder, rewritten for every input.
const std::filesystem::path& FilePath() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "chsum-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern) / "checksums.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  rarod::guest_checksums_t checksums;
  try {
    (void)ReadCheckSums(FilePath().wstring(), checksums);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  return 0;
}
