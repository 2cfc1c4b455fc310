// The temporary folder and temporary file names.
#pragma once

#include "platform/base/types.h"

// The folder for temporary files, with a trailing '/': TMPDIR when it names a
// folder of this user that nobody else may write to, otherwise this user's
// private temporary folder (platform::PrivateTempFolder). A world-writable folder
// such as /tmp is never given: names made there could be planted by another user.
// Returns its length without the terminator, or, when the buffer is too small,
// the size needed with the terminator (nothing copied); 0 and the last error
// when no private folder could be had.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);

// "<path>/<up to 3 characters of prefix><unique in hexadecimal>.tmp" into `tempFileName`
// (MAX_PATH characters). With `unique` 0 a free number is chosen and the file is
// created empty, readable and writable by its owner only (0600), never through a
// link; the number is returned. With another `unique` (its low 16 bits) only the
// name is made. 0 and the last error on failure (ERROR_DIRECTORY for a path that is
// no folder, ERROR_FILE_EXISTS when every number is taken).
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName);

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/unique-fd.h"

namespace platform {
// Whether `path` is a real folder (not a link) of the effective user that nobody
// else may write to (with `privateOnly`: nor enter).
bool IsOwnFolder(const std::filesystem::path& path, bool privateOnly);
// The owner of the real folder (not a link) `path`; none for anything else.
std::optional<uid_t> FolderOwner(const std::filesystem::path& path);

// The folder of this user's alone that every process of the user finds at the
// same path, where no other user can make an entry: $XDG_RUNTIME_DIR, else
// /run/user/<uid>, when it is a folder of the user's that nobody else may enter;
// else "<home>/.cache" (made 0700 when missing) when the home is the user's and
// nobody else may write to it; else, for root, "/run". Empty, with the last error
// set (ERROR_PATH_NOT_FOUND), for an account with none of them.
std::filesystem::path UserFolder();

// This user's own folder for temporary files, made when missing: "kelvo-tmp" in
// $XDG_RUNTIME_DIR when that is a folder of the user's that nobody else may
// enter, else ".cache/kelvo-tmp" in the user's home folder, else one folder of
// this process under a name nobody can compute. The folder is a real
// folder (no link), owned by the effective user, mode 0700; one found with a
// wider mode is narrowed, one owned by someone else is refused. Empty, with the
// last error set, when none could be had.
std::filesystem::path PrivateTempFolder();

// The folder of last resort PrivateTempFolder made for this process (an
// account with neither a runtime folder nor a home), removed when it is empty;
// nothing when none was made. The process's exit handlers do it; a process
// that leaves without them (ExitProcess) calls it first (LeaveProcess).
void RemoveProcessTempFolder();

// The folder GetTempPathW gives, without its trailing '/': what a program names
// as its temporary folder (TMPDIR when it is the user's and nobody else may
// write to it, else PrivateTempFolder). Empty, with the last error, when none.
std::filesystem::path TempFolder();

// A new folder "<prefix>XXXXXX" (random), 0700, in TempFolder: for a caller that
// needs several files together. Empty, with the last error set, on failure; the
// caller removes it.
std::filesystem::path MakeTempFolder(std::string_view prefix);

// Every temporary file of the system is made here: a new file "<prefix>XXXXXX"
// (random) in TempFolder, created exclusively (never through a link or
// over a file that is there), mode 0600, open for reading and writing. With
// `path` null the file is removed from its folder at once, so it lives only as
// long as the descriptor; otherwise its path is given and the caller removes it.
// An invalid descriptor, with the last error set, on failure.
CUniqueFd MakeTempFile(std::string_view prefix, std::filesystem::path* path = nullptr);

// A path by which this process reaches the file open on `fd`, valid exactly while
// the descriptor stays open: how a private temporary file that was removed from
// its folder at once is handed to a call that takes a file name.
std::wstring OpenFilePathW(int fd);
}  // namespace platform
