/*
 * Prints a message on one shared stream if its level is in a table of prefixes. The table is built
 * from the configuration at the first write and then kept, so options parsed later change nothing
 * until the reset. Constructors and the destructor hand their texts to Write, which looks up the
 * prefix and has Render fit the text at the current depth.
 */
#include "logsnap/messages.h"


#include <iostream>
#include <map>
#include <memory>

#include "logsnap/configuration.h"
#include "logsnap/factory.h"
#include "platform/base/terminal.h"

namespace logsnap {
namespace {

std::ostream* g_stream = &std::cout;
int g_depth = 0;
std::unique_ptr<std::map<int, std::string>> g_levels;

const std::map<int, std::string>& Levels() {
  if (!g_levels) {
    g_levels = std::make_unique<std::map<int, std::string>>();
    auto config = CObjectFactory::GetConfiguration();
    // A silent run leaves the table empty, so even errors find no prefix and are dropped.
    if (!config->IsSilent()) {
      auto& t = *g_levels;
      if (config->IsDebugOutput()) t.emplace(CLogMessage::Debug, "Debug:   ");
      if (config->IsTraceCalls()) t.emplace(CLogMessage::Trace, "Trace:   ");
      if (config->IsVerbose()) t.emplace(CLogMessage::Details, "Details: ");
      t.emplace(CLogMessage::Plain, "");
      t.emplace(CLogMessage::Error, "Error:   ");
      t.emplace(CLogMessage::Warning, "Warning: ");
    }
  }
  return *g_levels;
}

}  // namespace

CLogMessage::CLogMessage(int level, const std::string& text) : m_level(level) { Write(text); }

CLogMessage::CLogMessage(int level, const boost::format& text) : m_level(level) { Write(text.str()); }

CLogMessage::CLogMessage(const boost::format& entry, const boost::format& exit) : m_level(Trace), m_exit(exit.str()) {
  Write(entry.str());
}

CLogMessage::CLogMessage(const std::string& text, const std::string& exitText) : m_level(Plain), m_exit(exitText) {
  Write(text);
  // Raised after the text is written, so the heading keeps the outer indent; the destructor lowers
  // it first, so the closing text lines up with the heading.
  ++g_depth;
}

CLogMessage::CLogMessage(const boost::format& text, const std::string& exitText)
    : CLogMessage(text.str(), exitText) {}

CLogMessage::~CLogMessage() {
  if (m_exit.empty()) return;
  if (m_level == Plain) --g_depth;
  // An exception leaving a destructor would end the program, so a failed closing text is dropped.
  try {
    Write(m_exit);
  } catch (...) {
  }
}

int CLogMessage::Columns() {
  const int columns = g_stream == &std::cout ? platform::TerminalColumns(1) : 0;
  return columns > 0 ? columns : 80;
}

std::string CLogMessage::Render(const std::string& text, const std::string& prefix, int depth, int columns) {
  const std::string firstLead(static_cast<std::size_t>(2 * std::max(depth, 0)), ' ');
  // Continuation lines start under the text, not under the prefix: at depth 1 the nine characters
  // of "Error:   " give 11 spaces, leaving 69 of 80 columns. At depth 40 nothing is left, and the
  // width test below then turns wrapping off.
  const std::string nextLead(prefix.size() + firstLead.size(), ' ');
  const long width = columns - static_cast<long>(nextLead.size());
  std::string out = firstLead + prefix;
  std::string segment;
  bool first = true;
  auto cut = [&] {
    if (!first) out += nextLead;
    out += segment;
    segment.clear();
    first = false;
  };
  for (char c : text) {
    segment.push_back(c);
    const long n = static_cast<long>(segment.size());
    if (c == '\r' || c == '\n') {
      // A break with nothing before it stays in the segment and opens the next one, so "a\n\nb" is
      // cut as "a\n" and "\nb" and no indent is put on the empty line.
      if (n >= 2) cut();
    } else if (width > 0 && n == width) {
      cut();
    }
  }
  segment.push_back('\n');
  cut();
  return out;
}

void CLogMessage::Write(const std::string& text) const {
  const auto& levels = Levels();
  if (text.empty()) return;
  const auto found = levels.find(m_level);
  if (found == levels.end()) return;
  *g_stream << Render(text, found->second, g_depth, Columns());
}

void CLogMessage::SetStream(std::ostream* stream) { g_stream = stream ? stream : &std::cout; }

void CLogMessage::ResetForTests() {
  g_levels.reset();
  g_depth = 0;
}

CTraceScope::CTraceScope(const char* name)
    : m_message(boost::format("Entering function %s") % name, boost::format("\tLeaving function %s") % name) {}

}  // namespace logsnap
