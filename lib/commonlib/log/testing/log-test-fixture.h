// Test support for the logging units: a temporary folder and machine root per
// test, settings held in memory, and readers for log files and gzip archives.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/log/log-file.h"
#include "commonlib/log/logger.h"
#include "platform/base/testing/machine-root.h"

namespace ob_log::testing {

namespace fs = std::filesystem;

// Settings with fixed values and no registry behind them.
class CFixedSettings : public ILogSettings {
 public:
  CFixedSettings(const fs::path& folder, const std::string& name, int level, std::uint32_t maxSize)
      : m_folder(folder), m_name(name), m_level(level), m_maxSize(maxSize) {}
  int LoggingLevel() const override { return m_level; }
  std::uint32_t MaxLogSize() const override { return m_maxSize; }
  std::wstring FileName() const override { return Wide(m_name + ".log"); }
  std::wstring Folder() const override { return Wide(m_folder.native()); }
  std::wstring FilePath() const override { return Wide((m_folder / (m_name + ".log")).native()); }
  std::string LineTag() const override { return {}; }
  void Load() override {}

  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

 private:
  fs::path m_folder;
  std::string m_name;
  int m_level;
  std::uint32_t m_maxSize;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The whole content of a gzip file; fails the test on a damaged archive.
inline std::string Gunzip(const fs::path& path) {
  const std::string packed = ReadFile(path);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[4096];
  int rc = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END) << path;
  EXPECT_EQ(z.avail_in, 0u) << path;
  inflateEnd(&z);
  return out;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The text of a line after its time stamp and thread ("<tag><text>").
inline std::string Body(const std::string& line) {
  const auto th = line.find(" TH:0x");
  if (th == std::string::npos) return line;
  const auto blank = line.find(' ', th + 1);
  return blank == std::string::npos ? line : line.substr(blank + 1);
}

// A temporary folder and machine root for one test, removed afterwards.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The process-wide logger outlives the test; point it away from the folder.
    SetLogWriter(nullptr);
  }

  // Lets the time pass after which a line looks at the log file again (what
  // others did to it is seen by the first line after it).
  static void PastTheCheckInterval() { std::this_thread::sleep_for(CLogFile::kCheckInterval + std::chrono::milliseconds(5)); }

  // The test's folder; the machine root is its "machine".
  const fs::path& Root() const { return m_machine.Folder(); }

  // Installs a logger writing `name`.log into `folder` with fixed settings.
  std::shared_ptr<ILogWriter> InstallFixed(const fs::path& folder, const std::string& name, int level,
                                           std::uint32_t maxSize = kDefaultMaxLogSize) {
    auto writer = std::make_shared<CLineWriter>(
        std::make_shared<CLogFile>(std::make_shared<CFixedSettings>(folder, name, level, maxSize)));
    SetLogWriter(writer);
    return writer;
  }

 private:
  ob_test::CMachineRoot m_machine{{.prefix = "log", .subfolder = "machine"}};
};

}  // namespace ob_log::testing
