#include "logsnap/output-files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace logsnap {
namespace {

// Why a folder on the way to the output (or the output folder itself, `target`)
// cannot be trusted; empty when it can. Root's group may write where root does.
std::string JudgeFolder(const fs::path& path, const struct stat& st, bool target) {
  const uid_t me = ::geteuid();
  if (st.st_uid != 0 && st.st_uid != me)
    return "\"" + path.string() + "\" belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  const bool othersWrite = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
  if (!othersWrite) return {};
  if (target) return "other users can write to \"" + path.string() + "\"";
  if ((st.st_mode & S_ISVTX) == 0)
    return "other users can write to \"" + path.string() + "\" and could move the folders below it";
  return {};
}

// Judges every folder of an absolute path from the top; `last` is the path
// itself, judged as the output folder when `lastIsTarget`.
std::string JudgeChain(const fs::path& path, bool lastIsTarget, bool lexical) {
  fs::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    struct stat st {};
    if (lexical) {
      // A link on the way is only as safe as whoever may replace it.
      if (::lstat(prefix.c_str(), &st) != 0) return {};
      if (S_ISLNK(st.st_mode) && st.st_uid != 0 && st.st_uid != ::geteuid())
        return "\"" + prefix.string() + "\" is a link of another user (uid " + std::to_string(st.st_uid) + ")";
    }
    if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    const bool last = prefix == path;
    if (std::string reason = JudgeFolder(prefix, st, last && lastIsTarget); !reason.empty()) return reason;
  }
  return {};
}

[[noreturn]] void ThrowCopy(const std::string& what, const fs::path& source, const fs::path& target, int error) {
  throw fs::filesystem_error(what, source, target, std::error_code(error, std::generic_category()));
}

}  // namespace

bool WriteFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string UnsafeFolderReason(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = folder.is_absolute() ? folder : fs::current_path(ec) / folder;
  absolute = absolute.lexically_normal();
  if (absolute.has_filename() == false && absolute != absolute.root_path()) absolute = absolute.parent_path();
  // The part that exists now; what is missing the run makes itself (and judges
  // again once made).
  fs::path existing = absolute;
  while (!fs::exists(fs::symlink_status(existing, ec)) && existing != existing.root_path())
    existing = existing.parent_path();
  const bool isTarget = existing == absolute;
  if (std::string reason = JudgeChain(existing, isTarget, true); !reason.empty()) return reason;
  // Through links the folders are those of the resolved path.
  const fs::path real = fs::canonical(existing, ec);
  if (ec) return {};
  return JudgeChain(real, isTarget, false);
}

int CreateOutputFile(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path.c_str()) != 0) return -1;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void CopyOutputFile(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) ThrowCopy("Cannot open the file to copy", source, target, errno);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno != 0 ? errno : EINVAL;
    ::close(in);
    ThrowCopy("Not a regular file", source, target, error);
  }
  const int out = CreateOutputFile(target);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    ThrowCopy("Cannot create the copy", source, target, error);
  }
  std::vector<char> buffer(256 * 1024);
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    if (!WriteFully(out, buffer.data(), static_cast<std::size_t>(n))) {
      error = errno;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) {
    // A part of the file is not the file: nothing of it is left to be packed.
    ::unlink(target.c_str());
    ThrowCopy("Cannot copy the file", source, target, error);
  }
}

bool WriteOutputFile(const fs::path& path, const std::string& bytes) {
  const int fd = CreateOutputFile(path);
  if (fd < 0) return false;
  const bool written = WriteFully(fd, bytes.data(), bytes.size());
  return ::close(fd) == 0 && written;
}

}  // namespace logsnap
