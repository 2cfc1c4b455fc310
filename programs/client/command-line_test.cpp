// app::command_line over recording services: what each line does in each of
// the three modes, and what it answers. Also the number formatting it uses.
#include "client/command-line.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/convert.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "platform/ui/desktop/shellapi.h"

namespace {

using Calls = std::vector<std::string>;

// The future is complete before it is returned, so the handler's get() calls never block and no
// thread is needed. Its shared state outlives the local promise.
std::future<int> ready(int value) {
  std::promise<int> p;
  p.set_value(value);
  return p.get_future();
}

// Writes the calls of the services and of their sessions into one list, so a test can check the
// order across both. The flags and results at the end are set by a test before it runs a line.
struct fake_services : app::command_services {
  struct fake_session : app::session_link {
    fake_session(fake_services& s) : owner(s) {}
    void set_auto_login(bool on) override { owner.calls.push_back(std::string("auto:") + (on ? "1" : "0")); }
    void set_login_mode(std::int32_t mode) override { owner.calls.push_back("mode:" + std::to_string(mode)); }
    // Recorded before the wipe, which would otherwise leave only zeros to compare. The wipe itself
    // keeps the promise session_link makes about the caller's string, and "bad" stands for a
    // refused password.
    bool set_password(std::string& password) override {
      owner.calls.push_back("password:" + password);
      const bool ok = password != "bad";
      std::fill(password.begin(), password.end(), '\0');
      return ok;
    }
    bool set_user(const std::string& user) override {
      owner.calls.push_back("user:" + user);
      return true;
    }
    std::future<int> start_connect() override {
      owner.calls.push_back("connect");
      return ready(owner.connectResult);
    }
    std::future<int> start_disconnect() override {
      owner.calls.push_back("disconnect");
      // A value no other call returns by default, so a 7 from the handler shows that the
      // disconnect's own result was passed on.
      return ready(7);
    }
    std::future<int> start_change_level(std::int32_t level) override {
      owner.calls.push_back("level:" + std::to_string(level));
      // Without a connection the future is invalid, which is how a session says that nothing was
      // started.
      return owner.connected ? ready(owner.levelResult) : std::future<int>();
    }
    fake_services& owner;
  };

  void show_help(const std::string& text) override {
    calls.push_back("help");
    help = text;
  }
  std::string ui_string(const std::string& id) override {
    // The square brackets differ from the handler's fallback form with round ones, so the output
    // shows which was used. Other ids give an empty text, as for a language that has none.
    return id == "ADD_NEW_KELVO_SERVER_ERROR" ? "Adding failed: %1% [%2%]" : "";
  }
  std::string lookup_server_by_name(const std::string& server) override {
    // Two spellings share key 7, so a test can tell the key from the typed name. Lookups are not
    // recorded: an unknown server leaves an empty call list.
    return server == "srv.example" || server == "SRV.example" ? "7" : "";
  }
  std::shared_ptr<app::session_link> find_session(const std::string& key) override {
    calls.push_back("find:" + key);
    // Null by default, which sends the handler on to new_connection(); with haveSession set, no
    // "new:" entry may appear.
    return haveSession ? std::make_shared<fake_session>(*this) : nullptr;
  }
  std::shared_ptr<app::session_link> new_connection(const std::string& server) override {
    calls.push_back("new:" + server);
    return std::make_shared<fake_session>(*this);
  }
  bool is_computer_in_domain() override { return inDomain; }
  void add_server(const std::wstring& server, bool admin, const std::optional<std::wstring>& user,
                  const std::optional<std::string>& password) override {
    // The entry reads add:server:admin or -:user:password. An absent user or password looks the
    // same as an empty one here.
    calls.push_back("add:" + ToNarrow(server) + ":" + (admin ? "admin" : "-") + ":" + (user ? ToNarrow(*user) : "") +
                    ":" + password.value_or(""));
    // Thrown after the call is recorded, with a known code and text that the error log test looks
    // for.
    if (server == L"fails.example") ob::ThrowError(ERROR_TIMEOUT, "no answer", OB_WHERE);
  }
  void remove_server(const std::wstring& server) override { calls.push_back("remove:" + ToNarrow(server)); }
  int start_admin_console(const std::string& key) override {
    calls.push_back("console:" + key);
    return 0;
  }
  std::string read_password_from_input() override {
    calls.push_back("stdin");
    return "from input";
  }
  // Cuts each character to a char, which is enough for the ASCII names used here.
  static std::string ToNarrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

  Calls calls;
  std::string help;
  bool haveSession = false, inDomain = false, connected = true;
  int connectResult = 0, levelResult = 0;
};

// Stands for the two flags of handle(): first sets neither, second sets secondary, and handed sets
// from_pipe.
enum mode { first, second, handed };

// Each row gives a line, the instance that handles it, the expected answer and exit flag, and the
// exact calls in order. The same line often appears under several modes, because what it may do
// depends on where it runs.
TEST(CommandLine, EachLineInEachMode) {
  struct Case {
    const wchar_t* line;
    mode where;
    int result;
    bool exit;
    Calls calls;
    std::function<void(fake_services&)> setup = {};
  };
  const std::vector<Case> cases = {
      {L"client --bogus", handed, app::kParseError, false, {}},
      {L"client -s srv.example -s srv.example", handed, app::kParseError, false, {}},
      {L"client -l notanumber", second, app::kParseError, false, {}},
      {L"client -a maybe", handed, app::kParseError, false, {}},
      {L"client -?", second, 0, true, {"help"}},
      {L"client --help", handed, -1, false, {}},  // never a box from the hand-over
      {L"client -q", first, -1, false, {}},
      {L"client -q", second, 0, false, {}},
      {L"client -q", handed, 0, true, {}},
      {L"client", handed, -1, false, {}},
      {L"client -s unknown.example", handed, -1, false, {}},
      // A new session; the auto-login flag follows the line, off by default.
      {L"client -s srv.example", handed, 0, false, {"find:7", "new:srv.example", "auto:0"}},
      {L"client -s SRV.example -a yes", handed, 0, false, {"find:7", "new:SRV.example", "auto:1"}},
      {L"client --servern=srv.example", handed, 0, false, {"find:7", "new:srv.example", "auto:0"}},
      // Password before user; the level waits for the connection.
      {L"client -s srv.example -u ann -p secret -l 2",
       handed,
       5,
       false,
       {"find:7", "auto:0", "mode:0", "password:secret", "user:ann", "connect", "level:2"},
       [](fake_services& s) {
         // With the session already listed the calls go from "find:7" straight to "auto:0". The
         // connection answers 0, so the level change's 5 becomes the final answer.
         s.haveSession = true;
         s.levelResult = 5;
       }},
      {L"client -s srv.example -u ann -p bad", handed, -1, false, {"find:7", "auto:0", "mode:0", "password:bad"},
       [](fake_services& s) { s.haveSession = true; }},
      // A failed connection's code comes back and nothing else is done.
      {L"client -s srv.example -u ann -p pw -l 1 -i",
       handed,
       1326,
       false,
       {"find:7", "auto:0", "mode:0", "password:pw", "user:ann", "connect"},
       [](fake_services& s) {
         s.haveSession = true;
         // A non-zero connection result must end the line: neither the level nor the console asked
         // for in it may show up in the calls.
         s.connectResult = 1326;
       }},
      {L"client -s srv.example -c", handed, -1, false, {"find:7", "auto:0"}, [](fake_services& s) { s.haveSession = true; }},
      {L"client -s srv.example -c",
       handed,
       0,
       false,
       {"find:7", "auto:0", "mode:1", "connect"},
       [](fake_services& s) {
         s.haveSession = true;
         // The row above runs the same line outside a domain, where it stops with -1 before any
         // login mode is set.
         s.inDomain = true;
       }},
      {L"client -s srv.example -l 3", handed, -1, false, {"find:7", "auto:0", "level:3"},
       [](fake_services& s) {
         s.haveSession = true;
         // The level call is still recorded, but its future is invalid, so the answer is -1 and
         // not the stored level result.
         s.connected = false;
       }},
      {L"client -s srv.example -o", handed, 7, false, {"find:7", "auto:0", "disconnect"},
       [](fake_services& s) { s.haveSession = true; }},
      {L"client -s srv.example -o", first, 0, false, {"find:7", "auto:0"}, [](fake_services& s) { s.haveSession = true; }},
      {L"client -s srv.example -i", handed, 0, false, {"find:7", "auto:0", "console:7"},
       [](fake_services& s) { s.haveSession = true; }},
      {L"client -s srv.example -i", second, 0, false, {"console:7"}},
      // Registration runs in the starting process and ends it; only the addition runs.
      {L"client -n new.example -d old.example", second, 0, true, {"add:new.example:-::"}},
      {L"client -d old.example", first, 0, true, {"remove:old.example"}},
      {L"client -n new.example -z -u admin -p -", first, 0, true, {"stdin", "add:new.example:admin:admin:from input"}},
      {L"client -n new.example", handed, -1, false, {}},
      // The first instance's "-p -" reads standard input too.
      {L"client -s srv.example -u ann -p -",
       first,
       0,
       false,
       {"find:7", "auto:0", "mode:0", "stdin", "password:from input", "user:ann", "connect"},
       [](fake_services& s) { s.haveSession = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line, c.line + std::wcslen(c.line)) + " mode " + std::to_string(c.where));
    // New services and a new handler for each row, so that no call or parsed option carries over
    // from the one before.
    fake_services services;
    if (c.setup) c.setup(services);
    app::command_line handler(services);
    // Starts as true, so the rows that expect false also prove that handle() resets the flag.
    bool exit = true;
    EXPECT_EQ(handler.handle(c.line, c.where == second, c.where == handed, exit), c.result);
    EXPECT_EQ(exit, c.exit);
    // Compares the whole list: an extra, missing or reordered call fails the row.
    EXPECT_EQ(services.calls, c.calls);
  }
}

TEST(CommandLine, HelpListsTheOptions) {
  fake_services services;
  app::command_line handler(services);
  bool exit = false;
  EXPECT_EQ(handler.handle(L"client -?", false, false, exit), 0);
  EXPECT_NE(services.help.find("Allowed options"), std::string::npos);
  // A sample of long names, a short form and a description, which shows that the listing carries
  // both the options and their explanations.
  for (const char* option : {"--servername", "--pswd", "-?", "--admin-console", "run minimized"})
    EXPECT_NE(services.help.find(option), std::string::npos) << option;
}

TEST(CommandLine, MinimizedAndTheParsedOptions) {
  fake_services services;
  app::command_line handler(services);
  bool exit = false;
  handler.handle(L"client -m", false, false, exit);
  EXPECT_TRUE(handler.minimized());
  EXPECT_FALSE(handler.parsed_empty());
  // The same handler takes a second, faulty line. The minimized flag of the first must be gone
  // afterwards, as a failed parse leaves no options behind.
  handler.handle(L"client --nope", false, true, exit);
  EXPECT_FALSE(handler.minimized());
  EXPECT_TRUE(handler.parsed_empty());
}

// A second start's "-p -" reads the password and hands it on in its line, quoted
// so that the main instance splits it back into one word.
TEST(CommandLine, APasswordFromInputGoesIntoTheHandedLine) {
  // The password combines what makes quoting hard: blanks, a bare quote, a backslash before a
  // quote and a backslash at the end.
  struct passwords : fake_services {
    std::string read_password_from_input() override { return "a \"b\\\" c\\"; }
  } services;
  app::command_line handler(services);
  bool exit = false;
  EXPECT_EQ(handler.handle(L"client -s srv.example -u ann -p -", true, false, exit), 0);
  const auto words = platform::ui::SplitCommandLine(handler.handed_line());
  // The words are client, -s, srv.example, -u, ann, -p and the password, which puts the password
  // at index 6. The assertion stops the test before that index is read from a shorter list.
  ASSERT_EQ(words.size(), 7u);
  EXPECT_EQ(words[6], L"a \"b\\\" c\\");
  // A password in a file only the user may read goes on the same way, whatever
  // form the option takes.
  const auto file = std::filesystem::temp_directory_path() / ("kelvo-client-pw-" + std::to_string(::getpid()));
  // The newline at the end of the file must not become part of the password; the handed line below
  // is expected without it.
  std::ofstream(file) << "from file\n";
  // The permissions matter: the same file is refused further down once others may read it.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const std::wstring& option : {L"-p @" + file.wstring(), L"--pswd=@" + file.wstring()}) {
    EXPECT_EQ(handler.handle(L"client -s srv.example " + option + L" -u ann", true, false, exit), 0);
    // Both forms come out as -p with a quoted word, in the option's old place before -u.
    EXPECT_EQ(handler.handed_line(), L"client -s srv.example -p \"from file\" -u ann");
  }
  // The password itself on the process's own command line, where every local
  // user reads it, is refused, and nothing is handed on; a test may allow it.
  ::unsetenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE");
  // The rule holds for a second start and for the first instance alike, and both are told to exit.
  for (const bool secondary : {true, false}) {
    EXPECT_EQ(handler.handle(L"client -s srv.example -p x", secondary, false, exit), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(exit);
  }
  ::chmod(file.c_str(), 0644);
  // Mode 0644 lets the group and others read the file, so its content is no longer accepted as a
  // password.
  EXPECT_EQ(handler.handle(L"client -s srv.example -p @" + file.wstring(), true, false, exit), ERROR_ACCESS_DENIED);
  std::filesystem::remove(file);
  ::setenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE", "1", 1);
  EXPECT_EQ(handler.handle(L"client -s srv.example -p x", true, false, exit), 0);
  // With the variable set the password is taken as given, and x needs no quotes because it has
  // neither blanks nor quotes.
  EXPECT_EQ(handler.handed_line(), L"client -s srv.example -p x");
  ::unsetenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE");
}

// Both lines write to the same file, and their order matters: the failure fills it, then the
// success must leave it empty, which shows that the old text was truncated.
TEST(CommandLine, ARegistrationFailureGoesToTheErrorLog) {
  const auto log = std::filesystem::temp_directory_path() / ("kelvo-client-log-" + std::to_string(::getpid()));
  struct Case {
    std::wstring line;
    int result;
    std::string text;
  };
  for (const Case& c : {Case{L"client -n fails.example -e " + log.wstring(), static_cast<int>(ERROR_TIMEOUT), ""},
                        Case{L"client -n ok.example -e " + log.wstring(), 0, ""}}) {
    fake_services services;
    app::command_line handler(services);
    bool exit = false;
    EXPECT_EQ(handler.handle(c.line, false, false, exit), c.result);
    EXPECT_TRUE(exit);
    // The handler's stream is local to its call and closed by now, so the whole message can be
    // read.
    std::ifstream in(log);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.result == 0) {
      EXPECT_EQ(written, "");
    } else {
      // Searching backwards from position 0 can match only at the start, so this checks the
      // prefix. It also proves that the UI text was used and not the fallback form.
      EXPECT_EQ(written.rfind("Adding failed: ", 0), 0u) << written;
      EXPECT_NE(written.find("no answer"), std::string::npos) << written;
      EXPECT_NE(written.find("[" + std::to_string(ERROR_TIMEOUT) + "]"), std::string::npos) << written;
    }
  }
  std::filesystem::remove(log);
}

// A round trip through the splitter, so the test holds whatever quoting is chosen as long as the
// word comes back unchanged.
TEST(QuoteArgument, SplitsBackIntoTheSameWord) {
  // The words cover the untouched case, the empty word, blanks, quotes, a trailing backslash
  // without blanks, and backslashes before a quote: two of them and a quote go out as five and a
  // quote.
  for (const std::wstring word : {L"plain", L"", L"two words", L"say \"hi\"", L"C:\\path\\", L"a\\\\\"b", L"\\\""}) {
    // The x takes the program's place at the front of the line, so the word under test is split as
    // an ordinary argument.
    const auto words = platform::ui::SplitCommandLine(L"x " + app::quote_argument(word));
    ASSERT_EQ(words.size(), 2u) << std::string(word.begin(), word.end());
    EXPECT_EQ(words[1], word);
  }
}

// The most negative value is the hard one, as its positive counterpart does not fit in 32 bits. In
// radix 2 it also gives the longest text: a minus sign, a 1 and 31 zeros.
TEST(IntToString, RadixesAndTheMostNegativeValue) {
  struct Case {
    std::int32_t value;
    int radix;
    const char* text;
  };
  for (const Case& c : {Case{0, 10, "0"}, Case{-42, 10, "-42"}, Case{255, 16, "FF"}, Case{3800, 10, "3800"},
                        Case{INT_MAX, 10, "2147483647"}, Case{INT_MIN, 10, "-2147483648"},
                        Case{INT_MIN, 2, "-10000000000000000000000000000000"}, Case{-1, 16, "-1"}}) {
    // Other radixes also write a sign and a magnitude, so -1 in radix 16 is "-1" and not the bit
    // pattern FFFFFFFF. The wide form must agree character for character.
    EXPECT_EQ(client_app::IntToString(c.value, c.radix), c.text);
    EXPECT_EQ(client_app::IntToWString(c.value, c.radix), std::wstring(c.text, c.text + std::strlen(c.text)));
  }
  // 1 and 17 lie just outside the radixes 2 and 16 used above, so they pin both ends of the
  // accepted range.
  EXPECT_THROW(client_app::IntToString(1, 1), std::invalid_argument);
  EXPECT_THROW(client_app::IntToString(1, 17), std::invalid_argument);
}

}  // namespace
