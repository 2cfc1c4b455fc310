#include "commonlib/log/log-file.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "commonlib/log/log-seams.h"

namespace ob_log {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The printf-style rendering of a format and its arguments, or nothing when the
// format cannot be rendered.
bool Render(const std::string& format, va_list args, std::string& out) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format.c_str(), measure);
  va_end(measure);
  if (length < 0) return false;
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  va_list write;
  va_copy(write, args);
  const int written = std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), write);
  va_end(write);
  if (written != length) return false;
  out.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

}  // namespace

CLogFile::CLogFile(std::shared_ptr<ILogSettings> settings, std::shared_ptr<ILogRotator> rotator)
    : m_settings(std::move(settings)), m_rotator(std::move(rotator)) {}

bool CLogFile::Prepare() {
  const std::filesystem::path folder = detail::ToPath(m_settings->Folder());
  if (!std::filesystem::is_directory(folder)) std::filesystem::create_directories(folder);
  return m_rotator->Rotate(m_settings->FilePath(), m_settings->MaxLogSize()) == 0;
}

std::string CLogFile::LineTag() const { return m_settings->LineTag(); }

void CLogFile::WriteLine(int level, const std::string& lineFormat, va_list args) {
  try {
    if (level > m_settings->LoggingLevel()) return;
    std::string line;
    if (!Render(lineFormat, args, line)) line = "Incorrect format string: '" + lineFormat + "'";

    std::lock_guard lock(m_lock);
    const std::filesystem::path path = detail::ToPath(m_settings->FilePath());
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "ab"));
    if (!file) return;
    // Two threads can both find the file empty before either writes; only the
    // line that really starts the file keeps its byte order mark.
    std::string_view bytes(line);
    if (bytes.starts_with(kByteOrderMark) && std::fseek(file.get(), 0, SEEK_END) == 0 && std::ftell(file.get()) > 0) {
      bytes.remove_prefix(std::size(kByteOrderMark) - 1);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  } catch (...) {
    // A line that cannot be built or written is lost; logging never fails its caller.
  }
}

void CLogFile::Reload() { m_settings->Load(); }

}  // namespace ob_log
