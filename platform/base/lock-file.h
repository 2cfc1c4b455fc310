// Lock files the layer keeps under the machine root (the service supervisor's,
// its starters'): private to their user and never waited on without a bound, so
// that no other local user can hold one to freeze the machine's services.
#pragma once

#include <chrono>
#include <string>

namespace platform {

// Opens the lock file at `path`, making it when missing, with mode 0600 whatever
// the umask. An existing file of ours with a wider mode is replaced by a new one
// (others may hold the old one open). Never through a symbolic link, and only a
// file of the calling user: another user's file there is refused with EACCES.
// -1 with errno set on failure.
int OpenPrivateLockFile(const std::string& path);

// flock(fd, operation) waiting at most `timeout`. False with errno EWOULDBLOCK when
// the lock stayed taken that long, or with the error of flock.
bool LockWithin(int fd, int operation, std::chrono::milliseconds timeout);

}  // namespace platform
