// A short program for the logger's tests: logs its lines into a given folder with
// a given maximum size and leaves at once, through _Exit, so no destructor or
// exit handler can finish anything the logging calls left undone.
//   log_test_child <folder> <name> <max size> <line>...
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "commonlib/log/logger.h"

namespace {

class CSettings : public ob_log::ILogSettings {
 public:
  CSettings(std::filesystem::path folder, std::string name, std::uint32_t maxSize)
      : m_folder(std::move(folder)), m_name(std::move(name)), m_maxSize(maxSize) {}
  int LoggingLevel() const override { return 2; }
  std::uint32_t MaxLogSize() const override { return m_maxSize; }
  std::wstring FileName() const override { return Wide(m_name + ".log"); }
  std::wstring Folder() const override { return Wide(m_folder.native()); }
  std::wstring FilePath() const override { return Wide((m_folder / (m_name + ".log")).native()); }
  std::string LineTag() const override { return {}; }
  void Load() override {}

 private:
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  std::filesystem::path m_folder;
  std::string m_name;
  std::uint32_t m_maxSize;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  ob_log::SetLogWriter(std::make_shared<ob_log::CLineWriter>(std::make_shared<ob_log::CLogFile>(
      std::make_shared<CSettings>(argv[1], argv[2], static_cast<std::uint32_t>(std::stoul(argv[3]))))));
  for (int i = 4; i < argc; ++i) ob_log::Error(argv[i]);
  std::_Exit(0);
}
