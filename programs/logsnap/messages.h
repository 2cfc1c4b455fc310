// CLogMessage: the one way logsnap prints. A message has a level that picks its
// prefix and whether it shows at all (by the console options of the command
// line); a scope prints a second text when it goes, and a plain-level scope
// indents everything printed while it is open. Lines are fitted to the width of
// the terminal standard output is (80 columns when it is none).
// One thread prints; the depth is not locked.
#pragma once

#include <boost/format.hpp>
#include <ostream>
#include <string>

namespace logsnap {

class CLogMessage {
 public:
  enum Level : int { Plain = 0, Trace = 1, Debug = 2, Error = 3, Warning = 4, Details = 5 };

  CLogMessage(int level, const std::string& text);
  CLogMessage(int level, const boost::format& text);
  // Trace scope: prints the entry text now and the exit text when it goes.
  CLogMessage(const boost::format& entry, const boost::format& exit);
  // Plain scope: prints the text, indents what follows until it goes.
  CLogMessage(const std::string& text, const std::string& exitText);
  CLogMessage(const boost::format& text, const std::string& exitText);
  ~CLogMessage();
  CLogMessage(const CLogMessage&) = delete;
  CLogMessage& operator=(const CLogMessage&) = delete;

  void Write(const std::string& text) const;

  // The stream messages go to (standard output unless a test sets its own) and
  // a reset of the level table and depth, for tests.
  static void SetStream(std::ostream* stream);
  static void ResetForTests();
  // The lines of a text as Write prints them at a prefix and depth, fitted to
  // a width in columns.
  static std::string Render(const std::string& text, const std::string& prefix, int depth, int columns = 80);
  // The width messages are fitted to: the terminal's when standard output is
  // one (and messages go there), otherwise 80.
  static int Columns();

 private:
  int m_level;
  std::string m_exit;
};

// The trace scope of an operation: "Entering function %s" / "\tLeaving function %s".
class CTraceScope {
 public:
  explicit CTraceScope(const char* name);

 private:
  CLogMessage m_message;
};

}  // namespace logsnap

#define LOGSNAP_TRACE(name) ::logsnap::CTraceScope logsnapTraceScope_(name)
