// The log file of one logger. Lines are appended through one descriptor opened for
// appending, so other processes of the same program can append to the file too.
// A line costs one `write` in the common case. The descriptor is checked against
// the file the path names, without walking the path, at most once every
// kCheckInterval and whenever this process's own lines took the file past the
// maximum: an inotify watch on the file and its folder reports a move or removal
// (an unlink changes the file's link count), and the descriptor's end gives the
// size (a file emptied or grown by someone else is seen). So a file removed,
// moved or emptied by someone else is seen by the first line after the interval
// (the lines before it go where the descriptor points), and one that others' lines
// took past the maximum is rotated by then; the folder (with its parents) is made
// when it is missing, and a file larger than the maximum is rotated, archived and
// old generations pruned before the line that found it returns, so a program that
// exits at once leaves nothing half done; the compression waits out one check
// interval after the rename, so the lines other processes still append to the
// renamed file until they look again are archived with it. Every line takes
// part in the size check,
// those above the logging level too (they are not written, but an oversized file
// is rotated by them as by any other).
//
// A line is written whole or not at all: a write cut short (a full disk, a file
// size limit) is cut back to where the line began, and when that cannot be done
// (another process appended after it, or the truncation fails) the next line
// written starts on a line of its own.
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
#include <chrono>
#include <cstdint>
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
  // A line not written makes the folder, the first time only; after that it
  // costs no system call unless a check of the file is due.
  // A line not written still checks the file's size as a written one does (at
  // the same times) and rotates a file that is too large.
  bool Enabled(int level) override;
  // Checks the file, rotates it and writes the line under one hold of the lock;
  // the archiving of a rotation follows once the lock is released.
  void Append(int level, const std::string& lineFormat, va_list args) override;
  ~CLogFile() override;

  // How long a line may trust the last look at the file (its size, and that the
  // path still names it) without looking again.
  static constexpr std::chrono::milliseconds kCheckInterval{20};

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
  // descriptor closed when it no longer is that file (under m_lock). Unless
  // `force`, the size known from the last check and this process's lines since
  // is taken while a check is not due.
  std::uint64_t SizeNow(bool force, std::uint64_t maxSize);
  // Renames the file for archiving when it is larger than the maximum (under
  // m_lock); true when the caller owes the archiving once the lock is released.
  bool RenameIfOver(bool force);
  // Archives the generation renamed by this thread, once no other process's
  // line can still be on its way into it (outside m_lock).
  void ArchiveRenamed();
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
  // When the next check of the file is due (steady clock, in nanoseconds), and
  // whether this process's lines took it past the maximum: read without the
  // lock by lines that are not written.
  std::atomic<std::int64_t> m_checkDue{0};
  std::atomic<bool> m_over{false};
  std::uint64_t m_maxSize = UINT64_MAX;  // as the last check read it
  bool m_newLineOwed = false;  // the last line was cut short and could not be cut back
};

}  // namespace ob_log
