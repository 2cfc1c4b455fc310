// What the collectors share: the catch ladder that turns a failure of a step
// into console lines, the text file that writes lines the way a Windows text
// stream does (every line feed as CR LF, wide characters narrowed one to one),
// and the install-folder lookup of the product key.
#pragma once

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/format.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "commonlib/error.h"
#include "logsnap/configuration.h"
#include "logsnap/exceptions.h"
#include "logsnap/factory.h"
#include "logsnap/messages.h"
#include "logsnap/paths.h"

namespace logsnap {

// Runs the step; a failure prints the ladder's lines (the boost and std rows on
// the debug level, then "Unknown error.\n<notProvided>") and gives false.
template <typename F>
bool Guarded(const std::string& notProvided, F&& step) {
  try {
    step();
    return true;
  } catch (const boost::exception& e) {
    CLogMessage(CLogMessage::Debug,
                boost::format("Unknown boost error.\nDiagnostic information: %s") % boost::diagnostic_information(e));
  } catch (const std::exception& e) {
    CLogMessage(CLogMessage::Debug, boost::format("Unknown std error.\nReason: %s") % ob::GetExceptionText(e));
  } catch (...) {
  }
  CLogMessage(CLogMessage::Error, boost::format("Unknown error.\n%s") % notProvided);
  return false;
}

// A file written as a Windows text stream: each '\n' becomes CR LF, wide text is
// narrowed one character to one byte (characters above U+00FF become '?'). The
// file is created new, never through a link (see output-files.h); text collects
// in memory and is written in large pieces, at Flush and at the end.
class CTextFile {
 public:
  explicit CTextFile(const std::filesystem::path& path);
  ~CTextFile();
  CTextFile(const CTextFile&) = delete;
  CTextFile& operator=(const CTextFile&) = delete;
  bool IsOpen() const { return m_fd >= 0; }
  CTextFile& operator<<(const std::string& text);
  CTextFile& operator<<(const std::wstring& text) { return *this << Narrow(text); }
  CTextFile& operator<<(const char* text) { return *this << std::string(text); }
  CTextFile& operator<<(const boost::format& text) { return *this << text.str(); }
  CTextFile& operator<<(const boost::wformat& text) { return *this << text.str(); }
  void Flush();
  bool Good() const { return m_fd >= 0 && m_good; }
  static std::string Narrow(const std::wstring& text);

 private:
  int m_fd = -1;
  bool m_good = true;
  std::string m_pending;
};

// The product key and its install folder value.
inline constexpr const char* kProductKey = "SOFTWARE\\Orbeline\\Kelvo\\";

// "InstallDir" of the product key, the 32-bit view tried before the 64-bit one;
// throws kelvo_registry_key_not_found or install_folder_key_is_empty.
std::filesystem::path ReadInstallDir();
// ReadInstallDir, then the folder must exist and hold something:
// install_folder_does_not_exist, install_folder_is_empty.
std::filesystem::path GetInstallDir();

}  // namespace logsnap
