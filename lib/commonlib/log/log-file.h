// The log file of one logger. Lines are appended through one descriptor opened for
// appending, so other processes of the same program can append to the file too;
// before each line, Prepare checks that the path still names the open file (a
// file removed or moved by someone else is recreated by the next line), makes the
// folder (with its parents) when it is missing and has the rotator bound the
// file's size. A rotation renames the file at once; its compression runs on the
// rotator's thread, off the writing path.
//
// Shared by the line writer of the logger; any thread may call it. Each line is
// one append, so lines of different threads and processes never interleave.
// Prepare throws when the folder cannot be made or the rotation fails; WriteLine
// never throws and drops a line it cannot write.
#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/log/log-rotator.h"
#include "commonlib/log/log-settings.h"

namespace ob_log {

class ILogFile {
 public:
  virtual ~ILogFile() = default;
  // True when the file is empty or absent now (after any rotation): the next
  // line starts the file.
  virtual bool Prepare() = 0;
  virtual std::string LineTag() const = 0;
  // Writes `lineFormat` printf-formatted with `args` when `level` is at most the
  // settings' LoggingLevel.
  virtual void WriteLine(int level, const std::string& lineFormat, va_list args) = 0;
  virtual void Reload() = 0;
  // False when lines of this level are not written, so the caller need not build
  // them.
  virtual bool Enabled(int level) { return true; }
};

class CLogFile : public ILogFile {
 public:
  explicit CLogFile(std::shared_ptr<ILogSettings> settings,
                    std::shared_ptr<ILogRotator> rotator = std::make_shared<CSizeRotator>());

  bool Prepare() override;
  std::string LineTag() const override;
  void WriteLine(int level, const std::string& lineFormat, va_list args) override;
  void Reload() override;
  // A line not written still makes the folder, the first time only; after that
  // it costs no system call.
  bool Enabled(int level) override;
  ~CLogFile() override;

 private:
  // Closes the descriptor (under m_lock).
  void Close();

  std::mutex m_lock;
  std::shared_ptr<ILogSettings> m_settings;
  std::shared_ptr<ILogRotator> m_rotator;
  std::string m_path;    // the file, as the file system names it
  std::string m_folder;
  int m_fd = -1;         // open for appending, or -1
  std::uint64_t m_device = 0;
  std::uint64_t m_inode = 0;
  std::atomic<bool> m_folderMade{false};
};

}  // namespace ob_log
