/*
 * Renames a log that outgrew its limit to a time-stamped name, then prunes old generations and
 * compresses the waiting ones. Rotate does both halves in one call; RenameForArchive does the
 * rename and leaves a debt that ArchiveOwed or the destructor settles. The second half works from
 * the names found in the folder, so files left by an earlier run are picked up too. The halves use
 * separate locks, and a module-wide count of debts lets WaitForLogArchives block until none is
 * left.
 */
#include "commonlib/log/log-rotator.h"

#include <fcntl.h>
#include <stdio.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include <zlib.h>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/log-seams.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"

namespace fs = std::filesystem;

namespace ob_log {

namespace {

constexpr std::size_t kBlockSize = 4096;
constexpr std::size_t kStampLength = 15;  // YYYYMMDDTHHMMSS
constexpr char kLogExtension[] = ".log";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void ThrowErrno(int err, const std::string& where) {
  ob::ThrowCode(platform::Win32FromErrno(err), where);
}

// The fields are zero-padded to fixed widths, so comparing stamps as text orders them by local
// time.
std::string TimeStamp() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return ob_str::Format("%04d%02d%02dT%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// Checks the shape only, not the ranges: "99999999T999999" passes.
bool IsStamp(std::string_view s) {
  if (s.size() != kStampLength || s[8] != 'T') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i != 8 && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

// The rotated generation a file name belongs to, when it is
// "<base>.<stamp>[-<n>].log" or that plus the archive extension.
struct Generation {
  std::string stamp;
  unsigned long counter = 0;
  // The counter is compared as a number, so "-10" sorts after "-2", which text order would
  // reverse.
  bool operator<(const Generation& o) const { return stamp != o.stamp ? stamp < o.stamp : counter < o.counter; }
};

// Both flags are set when an archive was finished but its source could not be removed; the two
// files still count as one generation.
struct GenerationFiles {
  bool rotated = false;
  bool archived = false;
};

// Must stay the inverse of ParseGeneration, since Archive rebuilds file names from parsed
// generations. Counter 0 adds no suffix.
std::string GenerationStem(const std::string& base, const Generation& g) {
  std::string stem = base + "." + g.stamp;
  if (g.counter != 0) stem += "-" + std::to_string(g.counter);
  return stem + kLogExtension;
}

// With base "app", "app.20240102T030405-2.log.gz" gives that stamp, counter 2 and archived true.
// The outputs may have been changed even when the result is false.
bool ParseGeneration(std::string_view name, const std::string& base, const std::string& archiveExt, Generation& g,
                     bool& archived) {
  if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base || name[base.size()] != '.') return false;
  name.remove_prefix(base.size() + 1);
  archived = name.size() >= archiveExt.size() && name.substr(name.size() - archiveExt.size()) == archiveExt;
  if (archived) name.remove_suffix(archiveExt.size());
  const std::string_view logExt(kLogExtension);
  if (name.size() < logExt.size() || name.substr(name.size() - logExt.size()) != logExt) return false;
  name.remove_suffix(logExt.size());
  // A name shorter than a stamp is refused here, so the prefix removal below cannot run past its
  // end.
  if (!IsStamp(name.substr(0, std::min(name.size(), kStampLength)))) return false;
  g.stamp = std::string(name.substr(0, kStampLength));
  name.remove_prefix(kStampLength);
  g.counter = 0;
  if (name.empty()) return true;
  // At most nine digits are taken, so the counter fits a 32-bit unsigned long. A leading zero is
  // refused because GenerationStem would not rebuild the same name.
  if (name.size() < 2 || name.size() > 10 || name[0] != '-' || name[1] == '0') return false;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return false;
    g.counter = g.counter * 10 + static_cast<unsigned long>(c - '0');
  }
  return true;
}

// Renames `from` to the first free name of this second's generation. A name is
// free when neither the rotated file nor its archive exists; the rename itself
// never replaces a file, so a rotation racing another process cannot overwrite.
fs::path RenameToFreeGeneration(const fs::path& from, const std::string& base, const std::string& archiveExt) {
  Generation g{TimeStamp(), 0};
  for (;; ++g.counter) {
    const fs::path rotated = from.parent_path() / GenerationStem(base, g);
    fs::path archive = rotated;
    archive += archiveExt;
    if (fs::exists(rotated) || fs::exists(archive)) continue;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, rotated.c_str(), RENAME_NOREPLACE) == 0) return rotated;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the no-replace rename: the name was free a moment ago.
      fs::rename(from, rotated);
      return rotated;
    }
    // EEXIST means the name was taken after the check above, so the loop goes on to the next
    // counter.
    if (errno != EEXIST) {
      throw fs::filesystem_error("cannot rotate the log file", from, rotated,
                                 std::error_code(errno, std::generic_category()));
    }
  }
}

}  // namespace

void CGzipArchiver::Compress(const std::wstring& path) {
  const fs::path source = detail::ToPath(path);
  fs::path archive = source;
  archive += detail::ToPath(Extension());

  // The source is opened first, so a missing source does not leave an empty archive behind.
  FilePtr in(std::fopen(source.c_str(), "rb"));
  if (!in) ThrowErrno(errno, OB_WHERE);
  FilePtr out(std::fopen(archive.c_str(), "wb"));
  if (!out) ThrowErrno(errno, OB_WHERE);

  // The archive is complete only when every step below succeeded; otherwise the
  // partial archive goes and the source stays.
  struct Cleanup {
    const fs::path& archive;
    bool done = false;
    ~Cleanup() {
      if (!done) {
        std::error_code ec;
        fs::remove(archive, ec);
      }
    }
  } cleanup{archive};

  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ob::ThrowCode(ERROR_NOT_ENOUGH_MEMORY, OB_WHERE);
  }
  struct DeflateEnd {
    z_stream& z;
    ~DeflateEnd() { deflateEnd(&z); }
  } deflateEnd{z};
  // zlib keeps a pointer to this structure and reads it during deflate, so it must outlive the
  // loop below.
  gz_header header{};
  header.os = 255;
  deflateSetHeader(&z, &header);

  std::array<unsigned char, kBlockSize> input{};
  std::array<unsigned char, kBlockSize> output{};
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t n = std::fread(input.data(), 1, input.size(), in.get());
    if (std::ferror(in.get())) ThrowErrno(EIO, OB_WHERE);
    // End of file shows only when a read falls short. A file of exactly 4096 bytes takes a second
    // read of 0 bytes, which finishes the stream.
    flush = std::feof(in.get()) ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    // A completely filled output block may mean more is waiting, so deflate is called again until
    // it leaves room.
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) ThrowErrno(EIO, OB_WHERE);
      const std::size_t have = output.size() - z.avail_out;
      if (std::fwrite(output.data(), 1, have, out.get()) != have) ThrowErrno(errno ? errno : EIO, OB_WHERE);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);

  std::FILE* closing = out.release();
  if (std::fflush(closing) != 0 || std::fclose(closing) != 0) ThrowErrno(errno ? errno : EIO, OB_WHERE);
  // Set only after flush and close, where buffered data can still fail to be written. From here a
  // failed removal of the source keeps the archive.
  cleanup.done = true;
  in.reset();
  fs::remove(source);
}

namespace {

// Rotations of this module handed to the background and not yet archived.
std::mutex g_pendingLock;
std::condition_variable g_pendingDone;
std::size_t g_pending = 0;

}  // namespace

// Does no archiving itself, so a thread that owes a rotation must call ArchiveOwed before waiting
// here.
void WaitForLogArchives() {
  std::unique_lock lock(g_pendingLock);
  g_pendingDone.wait(lock, [] { return g_pending == 0; });
}

CSizeRotator::CSizeRotator(std::shared_ptr<ILogArchiver> archiver) : m_archiver(std::move(archiver)) {}

// Without this, a debt left at destruction would keep g_pending above zero and block waiters
// forever.
CSizeRotator::~CSizeRotator() { ArchiveOwed(); }

std::optional<std::uint64_t> CSizeRotator::RenameIfOver(const std::wstring& filePath, std::uint64_t maxSize) {
  std::lock_guard lock(m_lock);
  const fs::path file = detail::ToPath(filePath);
  // This 0 is a held value, unlike nullopt, so callers return it without archiving.
  if (!fs::exists(file)) return 0;
  const std::uint64_t size = fs::file_size(file);
  // A file exactly at the limit stays: with a maximum of 100, size 100 is returned and 101 is
  // renamed.
  if (size <= maxSize) return size;
  RenameToFreeGeneration(file, file.stem().native(), detail::ToPath(m_archiver->Extension()).native());
  return std::nullopt;
}

std::uint64_t CSizeRotator::Rotate(const std::wstring& filePath, std::uint64_t maxSize) {
  if (const auto size = RenameIfOver(filePath, maxSize)) return *size;
  Archive(filePath);
  return 0;
}

std::uint64_t CSizeRotator::RenameForArchive(const std::wstring& filePath, std::uint64_t maxSize) {
  if (const auto size = RenameIfOver(filePath, maxSize)) return *size;
  std::lock_guard lock(m_owedLock);
  // Counted only when no debt exists yet. Two renames before ArchiveOwed make one debt, because
  // one Archive pass handles all generations in the folder.
  if (!m_owed) {
    std::lock_guard pending(g_pendingLock);
    ++g_pending;
  }
  m_owed = filePath;
  return 0;
}

void CSizeRotator::ArchiveOwed() {
  std::optional<std::wstring> owed;
  {
    std::lock_guard lock(m_owedLock);
    // Taking the debt out under the lock lets Archive run without it, so another thread can record
    // a new debt, counted separately, meanwhile.
    owed.swap(m_owed);
  }
  if (!owed) return;
  try {
    Archive(*owed);
  } catch (const std::exception&) {
    // An old generation that cannot be deleted now is tried again next time.
  }
  std::lock_guard pending(g_pendingLock);
  --g_pending;
  g_pendingDone.notify_all();
}

void CSizeRotator::Archive(const std::wstring& filePath) {
  std::lock_guard lock(m_archiveLock);
  const fs::path file = detail::ToPath(filePath);
  const std::string base = file.stem().native();
  const std::string archiveExt = detail::ToPath(m_archiver->Extension()).native();

  std::map<Generation, GenerationFiles> generations;
  const fs::path folder = file.parent_path();
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    Generation g;
    bool archived = false;
    if (!ParseGeneration(entry.path().filename().native(), base, archiveExt, g, archived)) continue;
    (archived ? generations[g].archived : generations[g].rotated) = true;
  }
  // The map is ordered by stamp and counter, so begin() is the oldest; with 12 generations the
  // first two go.
  while (generations.size() > kKeptGenerations) {
    const auto oldest = generations.begin();
    const fs::path rotated = folder / GenerationStem(base, oldest->first);
    fs::path archive = rotated;
    archive += archiveExt;
    // Removing a file that does not exist is no error, so both names are tried without looking at
    // the flags.
    fs::remove(archive);
    fs::remove(rotated);
    generations.erase(oldest);
  }
  // Every rotated file still waiting (this one, and any whose compression failed
  // before) is compressed now; one that fails again waits for the next rotation.
  for (const auto& [g, files] : generations) {
    if (!files.rotated) continue;
    try {
      m_archiver->Compress(detail::FromPath(folder / GenerationStem(base, g)));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace ob_log
