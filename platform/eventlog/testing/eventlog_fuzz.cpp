// libFuzzer entry for the event log's reader: each input is the whole file of
// one source (any local process of the machine's accounts appends to it, and a
// cut or damaged record must be skipped, never read past). A crash, a
// sanitizer report, a leak or an exception out of the reader is a fault.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/eventlog/eventlog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = platform::EventLogPath(L"FuzzSource");
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::size_t total = 0;
  for (const auto& record : platform::ReadEventLog(L"FuzzSource")) {
    for (const auto& s : record.strings) total += s.size();
    total += record.data.size();
  }
  return total == static_cast<std::size_t>(-1);
}
