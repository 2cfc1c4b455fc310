// Program starts: the command-line split, an executable started by its full
// path, documents and addresses handed to a recording xdg-open, elevation
// through a recording helper that grants or refuses, and who is an admin.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/testing/machine-root.h"
#include "platform/kernel/kernel.h"
#include "platform/module/module.h"
#include "platform/process/process-handle.h"
#include "platform/ui/desktop/shellapi.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(SplitCommandLine, SplitsAsTheWindowsRulesDo) {
  struct Row {
    const wchar_t* line;
    std::vector<std::wstring> arguments;
  };
  const std::array<Row, 11> rows{{
      {L"", {}},
      {L"  a\tb  c ", {L"a", L"b", L"c"}},
      {LR"(-n "my server" -e "C:\logs\x.log")", {L"-n", L"my server", L"-e", LR"(C:\logs\x.log)"}},
      {LR"("a b"c d)", {L"a bc", L"d"}},
      {LR"(a\\\"b)", {LR"(a\"b)"}},           // 2n+1 backslashes: n and a quote
      {LR"("a\\" b)", {LR"(a\)", L"b"}},      // 2n backslashes: n, and the quote ends the run
      {LR"(a\\b c\)", {LR"(a\\b)", LR"(c\)"}},  // backslashes before no quote stay
      {LR"("" x)", {L"", L"x"}},               // an empty argument
      {LR"("say ""hi""")", {LR"(say "hi")"}},  // "" inside quotes is a quote
      {LR"(ab"c d)", {L"abc d"}},              // an open quote runs to the end
      // Values quoted as the client quotes them come back as they were.
      {LR"(-e "C:\Logs\\" -n "a \"b\" c")", {L"-e", LR"(C:\Logs\)", L"-n", LR"(a "b" c)"}},
  }};
  for (const Row& row : rows) EXPECT_EQ(platform::ui::SplitCommandLine(row.line), row.arguments) << row.line;
}

class ShellExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shellexec-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    fs::create_directories(m_dir / "bin");
    fs::create_directories(m_dir / "app");
    // A program that records its working folder and arguments, then ends with
    // the code its first argument names ("exit=N"), or 0.
    Script(m_dir / "app" / "record", R"sh(out="$RECORD_TO"
{ pwd; for a in "$@"; do printf '%s\n' "$a"; done; } > "$out.tmp" && /bin/mv "$out.tmp" "$out"
case "$1" in exit=*) exit "${1#exit=}";; esac
exit 0
)sh");
    // The elevation helper: records its arguments, refuses when told to (its file
    // "answer" names the code), else becomes the program as pkexec does.
    Script(m_dir / "bin" / "helper", R"sh(dir=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a"; done > "$dir/helper.args"
if [ -f "$dir/answer" ]; then exit "$(cat "$dir/answer")"; fi
exec "$@"
)sh");
    Script(m_dir / "bin" / "xdg-open", R"sh(dir=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a"; done > "$dir/xdg.tmp" && mv "$dir/xdg.tmp" "$dir/xdg.args"
)sh");
    Set("RECORD_TO", (m_dir / "record.out").string());
  }
  void TearDown() override {
    for (auto& [name, value] : m_saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    fs::remove_all(m_dir);
  }
  static void Script(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (!m_saved.count(name)) {
      const char* old = std::getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  static Lines Read(const fs::path& file) {
    Lines lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits (bounded) for a file a detached program writes.
  static Lines WaitFor(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return Read(file);
  }
  static std::wstring Wide(const fs::path& p) { return p.wstring(); }
  // Starts and waits for the program's end; its exit code, or nothing.
  static std::optional<DWORD> RunToEnd(SHELLEXECUTEINFOW& info) {
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    if (!ShellExecuteExW(&info)) return std::nullopt;
    EXPECT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hProcess);
    return code;
  }

  fs::path m_dir;
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST_F(ShellExecTest, AnExecutableRunsByItsFullPathWithItsArgumentsInItsFolder) {
  const std::wstring program = Wide(m_dir / "app" / "record");
  SHELLEXECUTEINFOW info{};
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.lpParameters = LR"(exit=3 "my server" a\"b $HOME;ls)";
  // No search path: the shell's PATH holds only the stand-ins.
  Set("PATH", (m_dir / "bin").string());
  EXPECT_EQ(RunToEnd(info), 3u);
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  EXPECT_EQ(Read(m_dir / "record.out"),
            (Lines{(m_dir / "app").string(), "exit=3", "my server", "a\"b", "$HOME;ls"}));
  EXPECT_FALSE(fs::exists(m_dir / "bin" / "xdg.args"));

  // A folder given is the working folder; a name relative to it is found there.
  SHELLEXECUTEINFOW relative{};
  relative.lpFile = L"app/record";
  const std::wstring folder = Wide(m_dir);
  relative.lpDirectory = folder.c_str();
  EXPECT_EQ(RunToEnd(relative), 0u);
  EXPECT_EQ(Read(m_dir / "record.out"), (Lines{m_dir.string()}));

  // Without the handle the program runs on its own.
  fs::remove(m_dir / "record.out");
  EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, program.c_str(), L"detached", nullptr,
                                                    SW_SHOWNORMAL)),
            32);
  EXPECT_EQ(WaitFor(m_dir / "record.out"), (Lines{(m_dir / "app").string(), "detached"}));
}

TEST_F(ShellExecTest, DocumentsAndWebAddressesGoToTheDesktopHandlerOthersAreRefused) {
  std::ofstream(m_dir / "app" / "notes.txt") << "text\n";
  const std::wstring document = Wide(m_dir / "app" / "notes.txt");
  struct Row {
    std::wstring file;
    const wchar_t* parameters;
    const wchar_t* verb;
    int result;  // 42 for a start
    DWORD error;
    Lines handed;
  };
  const std::vector<Row> rows{
      {L"https://example.test/a?b=c d", nullptr, L"open", 42, 0, {"https://example.test/a?b=c d"}},
      {L"HTTP://example.test", nullptr, nullptr, 42, 0, {"HTTP://example.test"}},
      {L"mailto:admin@example.test", nullptr, L"", 42, 0, {"mailto:admin@example.test"}},
      {document, nullptr, L"open", 42, 0, {(m_dir / "app" / "notes.txt").string()}},
      {L"file:///etc/passwd", nullptr, L"open", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION, {}},
      {L"javascript:alert(1)", nullptr, L"open", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION, {}},
      {L"https://example.test", L"--flag", L"open", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION, {}},
      {L"https://example.test", nullptr, L"edit", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION, {}},
      {L"https://example.test", nullptr, L"runas", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION, {}},
      {Wide(m_dir / "missing.txt"), nullptr, L"open", SE_ERR_FNF, ERROR_FILE_NOT_FOUND, {}},
  };
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (const Row& row : rows) {
    fs::remove(m_dir / "bin" / "xdg.args");
    // The recording handler comes first on PATH for this call only.
    Set("PATH", (m_dir / "bin").string() + ":" + path);
    SetLastError(0);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, row.verb, row.file.c_str(), row.parameters, nullptr, SW_SHOWNORMAL));
    const DWORD error = GetLastError();
    Set("PATH", path);
    if (row.result == 42) {
      EXPECT_GT(result, 32) << std::string(row.file.begin(), row.file.end());
      EXPECT_EQ(WaitFor(m_dir / "bin" / "xdg.args"), row.handed);
    } else {
      EXPECT_EQ(result, row.result);
      EXPECT_EQ(error, row.error);
      EXPECT_FALSE(fs::exists(m_dir / "bin" / "xdg.args"));
    }
  }
  // No handler on this machine: no association.
  Set("PATH", (m_dir / "app").string());
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", document.c_str(), nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
}

TEST_F(ShellExecTest, RunasGoesThroughTheElevationHelperThatGrantsOrRefuses) {
  ob_test::CMachineRoot machine;
  Set("KELVO_ELEVATION_HELPER", (m_dir / "bin" / "helper").string());
  Set("DISPLAY", ":77");
  Set("XAUTHORITY", std::nullopt);
  const std::wstring program = Wide(m_dir / "app" / "record");
  const Lines helperArgs{"/usr/bin/env", "DISPLAY=:77", "KELVO_MACHINE_ROOT=" + machine.Path().string(),
                         (m_dir / "app" / "record").string(), "exit=5", "-n", "server one"};

  SHELLEXECUTEINFOW granted{};
  granted.lpVerb = L"runas";
  granted.lpFile = program.c_str();
  granted.lpParameters = LR"(exit=5 -n "server one")";
  EXPECT_EQ(RunToEnd(granted), 5u);  // the program's own exit code
  EXPECT_EQ(Read(m_dir / "bin" / "helper.args"), helperArgs);
  EXPECT_EQ(Read(m_dir / "record.out"), (Lines{(m_dir / "app").string(), "exit=5", "-n", "server one"}));

  // Dismissed (126) or not authorised (127): cancelled, and the program never ran.
  for (const char* answer : {"126", "127"}) {
    fs::remove(m_dir / "record.out");
    fs::remove(m_dir / "bin" / "helper.args");
    std::ofstream(m_dir / "bin" / "answer") << answer;
    SHELLEXECUTEINFOW refused{};
    refused.cbSize = sizeof refused;
    refused.fMask = SEE_MASK_NOCLOSEPROCESS;
    refused.lpVerb = L"runas";
    refused.lpFile = program.c_str();
    refused.lpParameters = LR"(exit=5 -n "server one")";
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&refused)) << answer;
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    EXPECT_EQ(refused.hProcess, nullptr);
    EXPECT_EQ(Read(m_dir / "bin" / "helper.args"), helperArgs);
    EXPECT_FALSE(fs::exists(m_dir / "record.out"));
  }

  // A helper that is missing, or not named by a full path, starts nothing.
  Set("KELVO_ELEVATION_HELPER", (m_dir / "bin" / "no-helper").string());
  SHELLEXECUTEINFOW missing{};
  missing.cbSize = sizeof missing;
  missing.lpVerb = L"runas";
  missing.lpFile = program.c_str();
  EXPECT_FALSE(ShellExecuteExW(&missing));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  Set("KELVO_ELEVATION_HELPER", "helper");
  EXPECT_FALSE(ShellExecuteExW(&missing));
  EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
}

TEST_F(ShellExecTest, AnAdminIsRootOrTheOwnerOfTheMachineRoot) {
  Set("KELVO_MACHINE_ROOT", (m_dir / "machine").string());
  fs::create_directories(m_dir / "machine");
  EXPECT_TRUE(IsUserAnAdmin());  // the machine's services run as its owner
  Set("KELVO_MACHINE_ROOT", "/usr/share/kelvo-machine");
  EXPECT_EQ(IsUserAnAdmin(), geteuid() == 0 ? TRUE : FALSE);
  // Found by name in "shell32.dll", as programs look for it.
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(GetProcAddress(shell, "IsUserAnAdmin"), reinterpret_cast<FARPROC>(&IsUserAnAdmin));
  EXPECT_EQ(GetProcAddress(shell, "ShellExecuteExW"), reinterpret_cast<FARPROC>(&ShellExecuteExW));
  FreeLibrary(shell);
}

}  // namespace
