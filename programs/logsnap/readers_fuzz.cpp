// Fuzz target: the texts logsnap reads from the machine and its database. The
// first byte picks the reader; the rest is the file, or an event's body and its
// insertion strings separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "logsnap/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::istringstream in(text);
      (void)logsnap::LogDirectoryOf(in);
      break;
    }
    case 1: {
      std::istringstream in(text);
      (void)logsnap::InstalledPackages(in);
      break;
    }
    default: {
      std::vector<std::string> pieces(1);
      for (char c : text) {
        if (c == '\0') {
          pieces.emplace_back();
        } else {
          pieces.back() += c;
        }
      }
      const std::string body = pieces.front();
      pieces.erase(pieces.begin());
      for (const auto& piece : pieces) (void)logsnap::MessageReference(piece);
      if (!logsnap::FormatEventBody(body, pieces)) {
        // The database's own template of a corrupt event is outside input too.
        (void)logsnap::CorruptEventText(body, 7, body, pieces);
      }
      break;
    }
  }
  return 0;
}
