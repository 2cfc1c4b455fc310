#include "platform/eventlog/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/system.h"
#include "platform/base/testing/machine-root.h"
#include "platform/eventlog/eventlog.h"

namespace {

using platform::eventlog::JournalEntryOf;

// One environment variable set (or unset) for a scope.
class CVariable {
 public:
  CVariable(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~CVariable() {
    if (m_old) {
      ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

TEST(EventJournal, AnEventsEntry) {
  struct Case {
    WORD type;
    int priority;
    const char* typeName;
  };
  for (const Case& c : {Case{EVENTLOG_ERROR_TYPE, 3, "error"}, Case{EVENTLOG_WARNING_TYPE, 4, "warning"},
                        Case{EVENTLOG_AUDIT_FAILURE, 4, "audit failure"}, Case{EVENTLOG_AUDIT_SUCCESS, 5, "audit success"},
                        Case{EVENTLOG_INFORMATION_TYPE, 6, "information"}, Case{EVENTLOG_SUCCESS, 6, "success"}}) {
    const auto entry = JournalEntryOf(L"authsvc", c.type, 0xC0000065, {L"The service cannot start:", L"\u0444\u0430\u0439\u043b"});
    EXPECT_EQ(entry.identifier, "authsvc");
    EXPECT_EQ(entry.priority, c.priority) << c.typeName;
    EXPECT_EQ(entry.message, "The service cannot start: \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB");
    EXPECT_EQ(entry.fields, (std::vector<std::string>{
                                "MESSAGE=The service cannot start: \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB",
                                "PRIORITY=" + std::to_string(c.priority), "SYSLOG_IDENTIFIER=authsvc",
                                "KELVO_EVENT_SOURCE=authsvc", "KELVO_EVENT_ID=101", "KELVO_EVENT_CODE=3221225573",
                                std::string("KELVO_EVENT_TYPE=") + c.typeName,
                                "KELVO_EVENT_STRING_0=The service cannot start:",
                                "KELVO_EVENT_STRING_1=\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB"}));
  }
  // No insertion strings: the message says the event's number.
  EXPECT_EQ(JournalEntryOf(L"verityd", EVENTLOG_WARNING_TYPE, 7, {}).message, "event 7");
}

TEST(EventJournal, AThrowAwayMachineRootWritesOnlyWhenAsked) {
  struct Case {
    const char* root;  // nullptr: unset; "<own>": the machine's own root
    const char* asked;
    bool wanted;
  };
  const std::string own = platform::DefaultMachineRoot().string();
  for (const Case& c : {Case{nullptr, nullptr, true}, Case{"<own>", nullptr, true}, Case{"/tmp/kelvo-x", nullptr, false},
                        Case{"/tmp/kelvo-x", "0", false}, Case{"/tmp/kelvo-x", "1", true}}) {
    const std::string root = c.root && std::string(c.root) == "<own>" ? own : c.root ? c.root : "";
    CVariable machine("KELVO_MACHINE_ROOT", c.root ? root.c_str() : nullptr);
    CVariable asked("KELVO_EVENTLOG_JOURNAL", c.asked);
    EXPECT_EQ(platform::eventlog::JournalWanted(), c.wanted) << (c.root ? c.root : "unset") << " " << (c.asked ? c.asked : "");
  }
}

// Where a journal runs, a reported event is read back from it with journalctl
// under its source; elsewhere the entry above is what would be sent.
TEST(EventJournal, AReportedEventReachesTheJournal) {
  struct stat st {};
  if (::stat("/run/systemd/journal/socket", &st) != 0) GTEST_SKIP() << "no journal runs on this machine";
  ob_test::CMachineRoot root{{.prefix = "journal"}};
  CVariable asked("KELVO_EVENTLOG_JOURNAL", "1");
  const std::wstring source = L"kelvo-journal-test-" + std::to_wstring(::getpid());
  HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
  ASSERT_NE(h, nullptr);
  const wchar_t* strings[] = {L"journal check", L"second"};
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_WARNING_TYPE, 0, 42, nullptr, 2, 0, strings, nullptr));
  DeregisterEventSource(h);
  const std::string command = "journalctl -q -o cat --output-fields=MESSAGE,KELVO_EVENT_ID -t kelvo-journal-test-" +
                              std::to_string(::getpid()) + " 2>/dev/null";
  std::string out;
  for (int attempt = 0; attempt < 100 && out.find("journal check second") == std::string::npos; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out.clear();
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      ::pclose(pipe);
    }
  }
  EXPECT_NE(out.find("journal check second"), std::string::npos) << out;
}

}  // namespace
