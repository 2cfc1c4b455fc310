// The record of one synchronisation session: the plain-text report (one block
// per target, the header in front, lines ended by CR LF) that the finish page
// shows and the silent mode appends to a file, and the session log's name.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "cfgsync/cfg-sync.h"

namespace forest {

class CReportHelperImpl {
 public:
  // The three header lines, put in front of what the report holds.
  void AddHeader(unsigned kinds, bool overwrite);
  // A target that was written: one line per selected kind (2, 4, 1); the error
  // count rises by one when any line carries an error, of any kind.
  void AddTargetResult(const std::wstring& target, const std::vector<cfgsync::SyncResult>& results,
                       unsigned kinds);
  // A target that failed as a whole; the caller counts it.
  void AddTargetError(const std::wstring& target, const std::wstring& error);
  // Appends "\r\n" and the report as UTF-8 to the file (the session log when the
  // path is empty). False, with an ERROR line, when it cannot be written whole.
  bool SaveReport(const std::wstring& path);
  // "<installDir>Logs/KelvoForest_<YYYYMMDDTHHMMSS>.log", kept as the log file.
  std::wstring MakeLogFileName(const std::wstring& installDir, const std::tm& localTime);

  // This computer's fully qualified DNS name in lower case; CObError when it
  // cannot be read.
  static std::wstring GetComputerNameW();
  static std::wstring FormatKindsLine(unsigned kinds);

  std::wstring m_logFile;
  int m_errors = 0;
  std::wstring m_report;
  std::wstring m_source;
};

}  // namespace forest
