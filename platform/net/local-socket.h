// Unix stream sockets between the processes of one user (a program's single
// instance hands its command line to the first one this way): made, reached,
// read and written here, below the platform seam, with the peer's user known.
//
// Descriptors are owned by the returned CUniqueFd; every call may be made from
// any thread on descriptors it is given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/unique-fd.h"
#include "platform/net/local-server.h"

namespace platform::net {

// The folder of a program's local socket for this user: "<parent>/<name>", the
// user's alone (0700, a real folder), at the same path in every process of the
// user. The parent is platform::UserFolder(); for an account that has none it is
// `sharedParent` (the machine's /tmp), where another user may have made an entry
// under the name first: such an entry (a folder, file, socket or link of anyone
// else's, or a folder of the user's that others may enter and that cannot be
// narrowed) is passed over, never entered nor removed, for the next of a few
// names that follow ("<name>-1", ...), and every process walks the same names.
// The folder taken is the first of the user's own, else the first free name,
// made 0700 when `make`. `path` is empty, with the last error set, when every
// name is taken by someone else.
struct SLocalFolder {
  std::filesystem::path path;
  std::vector<std::filesystem::path> passedOver;  // entries of someone else's met
};
inline constexpr int kLocalFolderNames = 8;
SLocalFolder FindLocalFolder(std::string_view name, bool make,
                             const std::filesystem::path& sharedParent = "/tmp");
// The walk itself, in `parent` whoever's it is.
SLocalFolder FindLocalFolderIn(const std::filesystem::path& parent, std::string_view name, bool make);

// Listens at `path` (a socket left there by a killed holder is removed first),
// its accepts not blocking. Invalid, with the last error set, on failure
// (ERROR_FILENAME_EXCED_RANGE for a path too long for a socket address).
CUniqueFd ListenLocal(const std::filesystem::path& path, int backlog);
// The next connection waiting on `listener`; invalid when none is.
CUniqueFd AcceptLocal(int listener);
// A connection to the socket at `path`; invalid, with the last error set, when
// nobody listens there.
CUniqueFd ConnectLocal(const std::filesystem::path& path);
// Whether `path` fits a socket address.
bool FitsLocalAddress(const std::filesystem::path& path);

// The user at the other end of a local connection.
std::optional<uid_t> LocalPeerUid(int fd);

// Sends every byte; false when the peer is gone.
bool SendAll(int fd, const void* data, std::size_t size);
// Receives into `data` until `size` bytes came, the peer ended its side or the
// deadline passed: the bytes received.
std::size_t ReceiveUpTo(int fd, void* data, std::size_t size, const Deadline& deadline);
// Reads and drops what the peer still sends, at most `rounds` reads of a second
// each: lets a peer that wrote before reading take an answer before the close.
void DrainInput(int fd, int rounds);
// Ends this side's writing: the peer reads the end of the stream.
void ShutdownWrite(int fd);
// Ends this side's reading: connections still queued on a listener are refused.
void ShutdownRead(int fd);

// A pipe whose write end wakes a waiter on its read end (a loop's stop).
struct CWakePipe {
  CUniqueFd read, write;
  static std::optional<CWakePipe> Make();
  void Wake() const;
};

}  // namespace platform::net
