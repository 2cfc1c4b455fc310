// Path helpers of the log collector: wide texts are paths in UTF-8 on this
// system, and the folders the collectors make are the run's own (0700).
#pragma once

#include <filesystem>
#include <string>

#include "commonlib/utf8.h"

namespace logsnap {

inline std::filesystem::path ToPath(const std::wstring& text) { return std::filesystem::path(ToUtf8(text)); }
inline std::wstring ToWide(const std::filesystem::path& path) { return FromUtf8(path.string()); }
inline std::string ToNarrowText(const std::wstring& text) { return ToUtf8(text); }

// Creates the folder with its missing parents, each readable by the user only;
// throws std::filesystem::filesystem_error, also (permission denied) when the
// folder or one on the way to it is not safe to write to (output-files.h).
void CreateFolders(const std::filesystem::path& folder);
// The same without the safety judgement.
void MakeFolders(const std::filesystem::path& folder);

// Prints the debug line of a file system error.
void ReportFilesystemError(const std::filesystem::filesystem_error& error);

}  // namespace logsnap
