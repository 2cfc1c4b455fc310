// A signing set-up for the integrity tests: one 1024-bit key pair per program
// (made by the library itself), a 32-byte seal key, a temporary folder with the
// files to protect, and helpers that sign input templates and check signed ones
// through the exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/testing/machine-root.h"
#include "verity/verity.h"

namespace verity_test {

struct CKeys {
  std::vector<std::uint8_t> privateKey;
  std::vector<std::uint8_t> publicKey;
  std::vector<std::uint8_t> sealKey;
};

// The keys are made on the first call and kept in a static, so the slow generation happens once
// and signing and checking use the same pair. If generation throws, the static stays unset and the
// next call tries again.
inline const CKeys& TestKeys() {
  static const CKeys keys = [] {
    CKeys k;
    void* block = nullptr;
    unsigned privLength = 0;
    void* pub = nullptr;
    unsigned pubLength = 0;
    if (VerityGenRsaKey(1024, &block, &privLength, &pub, &pubLength) != 0) throw std::runtime_error("no key");
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    k.privateKey.assign(bytes, bytes + privLength);
    k.publicKey.assign(static_cast<const std::uint8_t*>(pub), static_cast<const std::uint8_t*>(pub) + pubLength);
    // Both keys are copied before this call, since the library's memory must not be read after it.
    // Only block is handed back; pub gets no free of its own.
    VerityFreeRsaKey(block);
    // Fixed bytes 0xA0 to 0xBF, the same in each run.
    for (int i = 0; i < 32; ++i) k.sealKey.push_back(static_cast<std::uint8_t>(0xA0 + i));
    return k;
  }();
  return keys;
}

// The result only points at the bytes and owns nothing, so the vector or string must stay alive
// and unchanged as long as the buffer is used. A temporary lasts until the end of the full
// expression, which is enough for a single call.
inline VerityBuffer Buf(const std::vector<std::uint8_t>& bytes) {
  return {static_cast<std::uint32_t>(bytes.size()), bytes.data()};
}
inline VerityBuffer Buf(const std::string& text) { return {static_cast<std::uint32_t>(text.size()), text.data()}; }

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps line breaks as given on every platform, which the byte-exact comparisons
  // need. The stream closes on return, so the content can be read right after.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
// A file that cannot be opened reads as an empty text, not as a failure.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One report entry with its texts copied, so it stays valid after the library's list is freed. Two
// entries are equal when all five texts are.
struct CEntry {
  std::string method, path, fid, kind, detail;
  bool operator==(const CEntry&) const = default;
};

// Lets GoogleTest print entries when a comparison fails; the detail is cut to 40 characters to
// keep the message short.
inline std::ostream& operator<<(std::ostream& out, const CEntry& e) {
  return out << "{" << e.method << ", " << e.path << ", " << e.fid << ", " << e.kind << ", "
             << e.detail.substr(0, 40) << "}";
}

struct CCheck {
  // Stays -1 until a check has run, a value the library names no error for.
  int code = -1;
  std::vector<CEntry> entries;
};

class CVerityFolder : public ::testing::Test {
 protected:
  ob_test::CMachineRoot m_root{ob_test::CMachineRoot::Options{"verity", "machine", false}};
  std::filesystem::path Dir() const { return m_root.Folder(); }

  // A file to protect, made with the content given.
  std::string File(const std::string& name, const std::string& content) {
    const auto path = Dir() / name;
    WriteText(path, content);
    return path.string();
  }

  // An input template of one component whose files are read and checked where
  // they lie (src = path), written to a file; its name.
  std::string InputTemplate(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    // The texts are put in without escaping, so names and paths must be ones that can stand in a
    // JSON string as they are.
    std::string doc = "{\"version\": 3, \"components\": [{\"name\": \"c\", \"files\": [";
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The comma goes in front of each entry but the first, since JSON allows none after the
      // last.
      if (i) doc += ",";
      doc += "{\"fid\": \"" + files[i].first + "\", \"src\": \"" + files[i].second + "\", \"path\": \"" +
             files[i].second + "\"}";
    }
    doc += "]}]}";
    const auto path = Dir() / name;
    WriteText(path, doc);
    return path.string();
  }

  int Sign(const std::vector<std::string>& sources, const std::string& output, const char* selection = nullptr,
           bool sealing = true, unsigned flags = VERITY_KIND_FILE, const char* component = "files") {
    const CKeys& keys = TestKeys();
    std::vector<VerityBuffer> buffers;
    // The buffers point into the strings of sources, which outlive the call below.
    for (const std::string& s : sources) buffers.push_back(Buf(s));
    const VerityBuffer priv = Buf(keys.privateKey);
    // Without sealing the library gets a length of zero and a null pointer in place of the key.
    const VerityBuffer seal = sealing ? Buf(keys.sealKey) : VerityBuffer{0, nullptr};
    const VerityBuffer out = Buf(output);
    return VeritySign(&priv, &seal, selection, buffers.data(), static_cast<unsigned>(buffers.size()), &out, flags,
                      component);
  }

  CCheck Check(const std::string& source, unsigned flags = VERITY_KIND_FILE) {
    const CKeys& keys = TestKeys();
    const VerityBuffer pub = Buf(keys.publicKey);
    const VerityBuffer seal = Buf(keys.sealKey);
    const VerityBuffer src = Buf(source);
    VerityReport* report = nullptr;
    CCheck result;
    result.code = VerityCheckIntegrity2(&pub, &seal, &src, &report, flags);
    // The list may be missing, in which case the result has the code and no entries.
    if (report) {
      for (std::uint32_t i = 0; i < report->count; ++i) {
        const VerityReportItem& item = report->items[i];
        result.entries.push_back({item.method, item.path, item.fid, item.kind, item.detail});
      }
      // Freed only after the loop has copied every text out of it.
      VerityFreeReport(report);
    }
    return result;
  }
};

}  // namespace verity_test
