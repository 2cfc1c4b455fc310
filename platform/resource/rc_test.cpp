// The resource compiler run as the build runs it, on scripts with faults.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A scratch folder removed when the test leaves its scope, also when an ASSERT returns early. The
// process id in its name keeps test processes running side by side apart.
struct CTempDir {
  CTempDir() : path(fs::temp_directory_path() / ("rc_test." + std::to_string(getpid()))) { fs::create_directories(path); }
  ~CTempDir() { fs::remove_all(path); }
  fs::path path;
};

// Runs the compiler; returns its exit status and what it wrote to stderr.
std::pair<int, std::string> Compile(const fs::path& dir, const std::string& script, const fs::path& output,
                                    const std::string& options = "") {
  const fs::path file = dir / "in.rc";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before the compiler opens it.
  std::ofstream(file, std::ios::binary) << script;
  // The pipe carries only standard output, so 2>&1 is needed to catch the error messages. The
  // quotes keep a path with spaces in one piece.
  const std::string cmd =
      std::string(OB_RC_PATH) + " --output '" + output.string() + "' " + options + " '" + file.string() + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string text;
  char buf[512];
  while (pipe && fgets(buf, sizeof buf, pipe)) text += buf;
  // pclose gives a wait status, not an exit code, so it has to be unpacked. A pipe that did not
  // open or a compiler killed by a signal comes back as -1, which no test here accepts.
  const int status = pipe ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(ResourceCompiler, RejectsFaultyScripts) {
  struct Case {
    std::string script;
    std::string message;  // expected in the error, after "in.rc:<line>: "
  };
  // Most messages start with the script's line. The bitmap and icon rows name in.rc itself as the
  // picture, so there the file name is followed directly by " is not a BMP file" or " is not an
  // icon file".
  const auto cases = std::to_array<Case>({
      {"1 = \"x\"\n", ":1: entry outside a section"},
      {"[strings lang=0409]\n1 = \"a\"\n1 = \"b\"\n", ":3: string 1 given twice (first at"},
      {"[strings lang=0409]\n70000 = \"a\"\n", ":2: string id out of range"},
      {"[strings lang=0409]\n1 = \"open\n", ":2: unterminated text"},
      {"[strings lang=0409]\n1 = \"\\q\"\n", ":2: unknown escape \\q"},
      {"[strings lang=0409]\n1 = \"\xff\"\n", ":2: invalid UTF-8 text"},
      {"[strings]\n", ":1: [strings] needs lang="},
      {"[toolbar id=1]\n", ":1: unknown section [toolbar]"},
      {"[dialog]\n", ":1: [dialog] needs id="},
      {"[dialog id=5]\nstyle = WS_POPUP | WS_NOSUCH\n", ":2: unknown style WS_NOSUCH"},
      {"[dialog id=5]\ncontrol = Button 1 \"OK\" 1 2 3\n", ":2: control is class id"},
      {"[dialog id=5]\nrect = 0 0 99999 1\n", ":2: coordinate out of range"},
      {"[dialog id=5]\n[dialog id=5]\n", ":2: dialog 5 given twice"},
      {"[strings lang=0409 colour=red]\n", ":1: unknown attribute \"colour\""},
      {"[version]\nfile-version = 1.2.3\n", ":2: a version is four numbers"},
      {"[version]\n[version]\n", ":2: second version block"},
      {"[version-strings table=080904b0]\n", ":1: [version-strings] before [version]"},
      {"[strings lang=0409]\n\"x\"\n", ":2: continued text without an entry"},
      {"[file type=XML]\n", ":1: [file] needs id=<number> or name=<name>"},
      {"[file name=A]\n", ":1: [file] needs type="},
      {"[bitmap id=5 name=A]\n", ":1: [bitmap] needs id=<number> or name=<name>"},
      {"[file type=XML name=9A]\n", ":1: bad name \"9A\""},
      {"[file type=XML name=A]\ncolour = \"x\"\n", ":2: unknown key \"colour\""},
      {"[file type=XML name=A]\n[file type=xml name=a]\n", ":2: resource given twice"},
      {"[file type=XML name=A]\npath = \"no-such.xml\"\n", ":1: cannot read"},
      {"[file type=XML name=A]\n", ":1: no path given"},
      {"[bitmap id=5]\npath = \"in.rc\"\n", " is not a BMP file"},
      {"[icon id=5]\npath = \"in.rc\"\n", " is not an icon file"},
      {"[menu id=5]\npopup = \"A\"\nitem = 1 \"x\"\n", ":1: a popup without its end"},
      {"[menu id=5]\nend\n", ":2: end without a popup"},
      {"[menu id=5]\npopup = \"A\"\nend\n", ":3: empty popup"},
      {"[menu id=5]\nitem = 1 \"x\" BOLD\n", ":2: unknown menu flag BOLD"},
      {"[menu id=5]\n", ":1: an empty menu"},
      {"[menu]\n", ":1: [menu] needs id=<number> or name=<name>"},
      {"[accelerators id=5]\nkey = VK_F99 1\n", ":2: bad virtual key"},
      {"[accelerators id=5]\nkey = \"a\" 1 VIRTKEY\n", ":2: a virtual key letter is upper case"},
      {"[accelerators id=5]\n", ":1: an empty accelerator table"},
  });
  CTempDir dir;
  const fs::path output = dir.path / "out.cpp";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each call overwrites in.rc, so the rows share one folder and one output path.
    auto [status, text] = Compile(dir.path, cases[i].script, output);
    EXPECT_EQ(status, 1) << "row " << i << ": " << text;
    EXPECT_NE(text.find("in.rc" + cases[i].message), std::string::npos) << "row " << i << ": " << text;
    // A failed run must leave no output behind, or a build could take it for a finished one. As
    // the path is shared, a file left by one row would make the later rows fail too.
    EXPECT_FALSE(fs::exists(output)) << "row " << i;
  }
  // A script without sections is valid. This run also shows that the output path can be written,
  // so its absence in the rows above comes from the faults.
  auto [status, text] = Compile(dir.path, "# only a comment\n", output);
  EXPECT_EQ(status, 0) << text;
  EXPECT_TRUE(fs::exists(output));
}

// The depfile names the output and everything it was made from: the script and
// the files its sections read (a space in a name escaped), so the build remakes
// the module when one of them changes.
TEST(ResourceCompiler, TheDepfileNamesTheScriptAndTheFilesItReads) {
  CTempDir dir;
  // The space in this name is there to exercise the escaping in the depfile.
  std::ofstream(dir.path / "a b.xml", std::ios::binary) << "<a/>";
  std::ofstream(dir.path / "layout.ini", std::ios::binary) << "[x]\n";
  const fs::path output = dir.path / "out.cpp", depfile = dir.path / "out.cpp.d";
  auto [status, text] = Compile(dir.path,
                                "[file type=XML name=A]\npath = \"a b.xml\"\n[file type=INI id=176]\npath = \"layout.ini\"\n",
                                output, "--depfile '" + depfile.string() + "'");
  // Without a successful run there is no depfile worth reading, so the test stops here.
  ASSERT_EQ(status, 0) << text;
  std::ifstream in(depfile);
  std::string rule{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // With line ends turned into spaces, a name can be searched for with a space on both sides, even
  // the last one in the rule.
  std::replace(rule.begin(), rule.end(), '\n', ' ');
  // Puts a backslash before each space. The step of 2 passes the backslash and the space it now
  // precedes: in "a b" the space at 1 moves to 2 and the search goes on from 3, instead of finding
  // the same space forever.
  auto escaped = [](std::string p) {
    for (std::size_t i = 0; (i = p.find(' ', i)) != std::string::npos; i += 2) p.insert(i, "\\");
    return p;
  };
  // Searching backwards from position 0 can match only at the start, so the rule must begin with
  // the output as its target.
  EXPECT_EQ(rule.rfind(escaped(output.string()) + ":", 0), 0u) << rule;
  for (const fs::path& p : {dir.path / "in.rc", dir.path / "a b.xml", dir.path / "layout.ini"})
    EXPECT_NE(rule.find(" " + escaped(p.string()) + " "), std::string::npos) << p << " in " << rule;
}

}  // namespace
