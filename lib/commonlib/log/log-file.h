// The log file of one logger. Lines are appended through one descriptor opened for
// appending, so other processes of the same program can append to the file too.
// Before each line, Prepare makes sure the descriptor still is the file the path
// names without walking the path: an inotify watch on the file and its folder
// reports a move or removal (an unlink changes the file's link count), and the
// descriptor's end gives the size (a file emptied or grown by someone else is
// seen). A file removed or moved by someone else is recreated by the next line;
// the folder (with its parents) is made when it is missing, and a file larger
// than the maximum is rotated, archived and old generations pruned before
// Prepare returns, so a program that exits at once leaves nothing half done.
//
// The file is created 0640 (narrowed further by the umask), never through a
// symbolic link and never when it has other hard links; a folder that a user
// other than this process's (or root) owns, or that others or a foreign group can
// write, is refused, since anyone who can write there could plant a link or read
// what the log says.
//
// Shared by the line writer of the logger; any thread may call it. Each line is
// one append, so lines of different threads and processes never interleave.
// Prepare throws when the folder cannot be made, is refused, or the rotation
// fails; WriteLine never throws and drops a line it cannot write.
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
  // Prepare and WriteLine as one step: `lineFormat` begins with the byte order
  // mark, which the line keeps only when it starts the file. Never throws.
  virtual void Append(int level, const std::string& lineFormat, va_list args);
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
  // Checks the file, rotates it and writes the line under one hold of the lock;
  // the archiving of a rotation follows once the lock is released.
  void Append(int level, const std::string& lineFormat, va_list args) override;
  ~CLogFile() override;

 private:
  // Closes the descriptor and drops its watches (under m_lock).
  void Close();
  // Opens (creating) the file for appending and watches it (under m_lock); false
  // when it cannot be opened or is refused.
  bool Open();
  // False when the open descriptor no longer is the file under the path
  // (moved, removed, replaced); otherwise m_size is its size now (under m_lock).
  bool StillCurrent();
  // Makes the folder when missing and refuses one that others can write; throws.
  void CheckFolder();
  // The size of the file under the path now (0 when there is none), with the
  // descriptor closed when it no longer is that file (under m_lock).
  std::uint64_t SizeNow();
  // Writes the rendered line, without its byte order mark unless it starts the
  // file (under m_lock).
  void WriteRendered(const std::string& line);

  std::mutex m_lock;
  std::shared_ptr<ILogSettings> m_settings;
  std::shared_ptr<ILogRotator> m_rotator;
  std::string m_path;    // the file, as the file system names it
  std::string m_folder;
  int m_fd = -1;         // open for appending, or -1
  std::uint64_t m_device = 0;
  std::uint64_t m_inode = 0;
  std::uint64_t m_size = 0;  // of the open file: at the last check plus this process's lines since
  int m_inotify = -1;        // watches of the open file and its folder, or -1 (the path is then checked)
  int m_fileWatch = -1;
  int m_folderWatch = -1;
  bool m_folderChecked = false;
  std::atomic<bool> m_folderMade{false};
};

}  // namespace ob_log
