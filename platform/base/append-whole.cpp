/*
 * Writes until all bytes are in, and after a failure uses the file position to tell whether the
 * written part can be truncated away.
 */
#include "platform/base/append-whole.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

AppendOutcome AppendWhole(int fd, std::string_view bytes) {
  std::size_t done = 0;
  int failed = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno.
      failed = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done == bytes.size()) return AppendOutcome::kWhole;
  AppendOutcome outcome = AppendOutcome::kNone;
  if (done > 0) {
    // The part is the file's end as long as no other writer appended since.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    // The position stands after this descriptor's last write, so an equal file size means nobody
    // appended since. With end 108 and done 8 the file is cut to 100.
    const bool cut = end >= static_cast<off_t>(done) && ::fstat(fd, &st) == 0 && st.st_size == end &&
                     ::ftruncate(fd, end - static_cast<off_t>(done)) == 0;
    if (!cut) outcome = AppendOutcome::kPartStayed;
  }
  errno = failed;
  return outcome;
}

}  // namespace platform
