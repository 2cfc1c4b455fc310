// The log file of one logger: each line is appended by opening the file, writing
// and closing it, so the file is never held open and other processes of the same
// program can append to it too. Before each line, Prepare makes the folder (with
// its parents) and has the rotator bound the file's size.
//
// Shared by the line writer of the logger; any thread may call it. Lines of
// different threads never interleave (one lock around the write). Prepare throws
// when the folder cannot be made or the rotation fails; WriteLine never throws and
// drops a line it cannot write.
#pragma once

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
};

class CLogFile : public ILogFile {
 public:
  explicit CLogFile(std::shared_ptr<ILogSettings> settings,
                    std::shared_ptr<ILogRotator> rotator = std::make_shared<CSizeRotator>());

  bool Prepare() override;
  std::string LineTag() const override;
  void WriteLine(int level, const std::string& lineFormat, va_list args) override;
  void Reload() override;

 private:
  std::mutex m_lock;
  std::shared_ptr<ILogSettings> m_settings;
  std::shared_ptr<ILogRotator> m_rotator;
};

}  // namespace ob_log
