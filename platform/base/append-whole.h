// Appending one record (a log line, a report) to a file whole: it goes to the
// end in as many writes as it takes, and a write that fails part way (a full
// disk, a user past a quota) has the part that reached the file cut back, so
// the file keeps whole records and the next one does not run into a cut one.
// A part can be cut back only while it is still the file's end; when another
// writer appended after it, it stays, and the caller starts its next record on
// a line of its own.
#pragma once

#include <string_view>

namespace platform {

enum class AppendOutcome {
  kWhole,       // every byte is in the file
  kNone,        // nothing of it is in the file (nothing written, or the part cut back)
  kPartStayed,  // a part stayed in the file: another writer appended after it
};

// `fd` is open for appending (O_APPEND). After anything but kWhole, errno
// holds the failing write's error (ENOSPC for a write that found no room).
AppendOutcome AppendWhole(int fd, std::string_view bytes);

}  // namespace platform
