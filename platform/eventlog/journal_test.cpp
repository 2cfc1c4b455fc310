#include "platform/eventlog/journal.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// The fields of one datagram of the journal's native protocol: "NAME=value\n",
// or, for a value with a line break, "NAME\n", its length (64 bits, little
// endian) and the value and "\n".
std::vector<std::string> NativeFields(const std::string& datagram) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < datagram.size()) {
    const std::size_t line = datagram.find('\n', at);
    if (line == std::string::npos) break;
    const std::string head = datagram.substr(at, line - at);
    if (head.find('=') != std::string::npos) {
      fields.push_back(head);
      at = line + 1;
      continue;
    }
    if (line + 9 > datagram.size()) break;
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(datagram[line + 1 + i]);
    if (line + 9 + size + 1 > datagram.size()) break;
    fields.push_back(head + "=" + datagram.substr(line + 9, size));
    at = line + 9 + size + 1;
  }
  return fields;
}

// What ReportEventW sends to a journal socket, caught by a socket of the test's
// own at the journal's path in a mount namespace of a child process (the
// machine's /run stays as it is). Empty when nothing came.
std::string CaughtDatagram(const std::wstring& source, const std::vector<const wchar_t*>& strings, DWORD id) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/systemd/journal/socket");
    timeval wait{5, 0};
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run/systemd", "tmpfs", 0, "size=1m") != 0 || ::mkdir("/run/systemd/journal", 0755) != 0 ||
        sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
      ::_exit(3);
    }
    HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
    if (!h || !ReportEventW(h, EVENTLOG_WARNING_TYPE, 0, id, nullptr, static_cast<WORD>(strings.size()), 0,
                            const_cast<LPCWSTR*>(strings.data()), nullptr)) {
      ::_exit(4);
    }
    DeregisterEventSource(h);
    std::vector<char> buffer(1 << 16);
    const ssize_t n = ::recv(sock, buffer.data(), buffer.size(), 0);
    if (n <= 0) ::_exit(5);
    if (::write(pipe[1], buffer.data(), static_cast<std::size_t>(n)) != n) ::_exit(6);
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
  return out;
}

// A reported event reaches the journal under its source, as warning (4), with
// its text and id. Where a journal runs it is read back with journalctl -o json;
// where none runs (a container without systemd-journald) the datagram the event
// log sends is caught at the journal's socket in a mount namespace of its own
// and its fields are checked.
TEST(EventJournal, AReportedEventReachesTheJournal) {
  ob_test::CMachineRoot root{{.prefix = "journal"}};
  CVariable asked("KELVO_EVENTLOG_JOURNAL", "1");
  const std::string name = "kelvo-journal-test-" + std::to_string(::getpid());
  const std::wstring source(name.begin(), name.end());
  const std::vector<const wchar_t*> strings = {L"journal check", L"second\nline"};
  struct stat st {};
  if (::stat("/run/systemd/journal/socket", &st) == 0) {
    HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(ReportEventW(h, EVENTLOG_WARNING_TYPE, 0, 42, nullptr, 2, 0, const_cast<LPCWSTR*>(strings.data()),
                             nullptr));
    DeregisterEventSource(h);
    const std::string command = "journalctl -q -o json -t " + name + " 2>/dev/null";
    std::string out;
    for (int attempt = 0; attempt < 100 && out.find("\"KELVO_EVENT_ID\":\"42\"") == std::string::npos; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      out.clear();
      if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
      }
    }
    for (const std::string& field :
         {std::string("\"MESSAGE\":\"journal check second\\nline\""), std::string("\"PRIORITY\":\"4\""),
          "\"SYSLOG_IDENTIFIER\":\"" + name + "\"", std::string("\"KELVO_EVENT_ID\":\"42\""),
          std::string("\"KELVO_EVENT_STRING_1\":\"second\\nline\"")}) {
      EXPECT_NE(out.find(field), std::string::npos) << field << " in " << out;
    }
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "no journal runs here, and catching what would be sent needs root";
  // The journal's library adds where in the code the entry was sent.
  std::vector<std::string> fields;
  for (const std::string& field : NativeFields(CaughtDatagram(source, strings, 42))) {
    if (field.rfind("CODE_", 0) != 0) fields.push_back(field);
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"MESSAGE=journal check second\nline", "PRIORITY=4",
                                              "SYSLOG_IDENTIFIER=" + name, "KELVO_EVENT_SOURCE=" + name,
                                              "KELVO_EVENT_ID=42", "KELVO_EVENT_CODE=42", "KELVO_EVENT_TYPE=warning",
                                              "KELVO_EVENT_STRING_0=journal check",
                                              "KELVO_EVENT_STRING_1=second\nline"}));
}

}  // namespace
