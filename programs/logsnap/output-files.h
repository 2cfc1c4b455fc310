// The files and folders the log collector writes. logsnap usually runs as root
// and may be pointed at any folder, so what it writes must not be redirected by
// anyone else: the output folder, and every folder the path to it passes, must
// belong to the caller or to root and be writable by nobody else (a folder
// others may write to is accepted on the way only with the sticky bit, as /tmp
// has it). Every file is created new, never through a link: an entry of the same
// name is removed first (the folder is the caller's, so nobody else can put one
// back but to make the creation fail).
#pragma once

#include <filesystem>
#include <string>

namespace logsnap {

// Empty when the folder (as far as it exists) and the folders above it are safe
// to write to; otherwise why not, as a sentence naming the folder at fault. A
// path that passes a file or cannot be read is not judged here: making the
// folder fails on it later with its own error.
std::string UnsafeFolderReason(const std::filesystem::path& folder);

// Creates `path` for writing (mode 0600): an existing entry that is not a folder
// is removed, then the file is made with O_EXCL and O_NOFOLLOW. The descriptor,
// or -1 with errno set.
int CreateOutputFile(const std::filesystem::path& path);

// Copies the regular file `source` to the new file `target` made as above;
// throws std::filesystem::filesystem_error naming both, after removing what it
// wrote of the copy.
void CopyOutputFile(const std::filesystem::path& source, const std::filesystem::path& target);

// Writes all of `size` bytes to the descriptor; false (errno set) when it could not.
bool WriteFully(int fd, const char* data, std::size_t size);

// Writes `bytes` to the new file `path` made as above; false when it could not.
bool WriteOutputFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace logsnap
