// The XML format end to end: import rules, byte-exact export, round trips of
// awkward values, error texts, one file shared by two processes, and a panel
// description loaded from a file, memory and the container, changed under
// observers and saved back.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commonlib/registry.h"
#include "nodestore/error-text.h"
#include "nodestore/testing/store-test-util.h"
#include "nodestore/xml-import.h"
#include "platform/com/errorinfo.h"

extern char** environ;

namespace {

using namespace nstest;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class XmlTest : public ::testing::Test {
 protected:
  static constexpr NsTree kTestTree = 0xFFFFFFFF;  // the test's own tree
  void SetUp() override {
    ASSERT_EQ(NsCreateTree(&m_tree), S_OK);
    std::string pattern = (fs::temp_directory_path() / "kelvo-nodestore-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    NsDeleteTree(m_tree);
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  HRESULT LoadMemory(const std::string& doc, NsNode start = 0, const char16_t* top = nullptr, NsTree tree = kTestTree) {
    m_source = doc;
    NsIoRequest request;
    request.kind = NsIoMemory;
    request.target = m_source.data();
    request.length = static_cast<std::uint32_t>(m_source.size());
    request.startNode = start;
    request.newTopName = top;
    request.tree = tree != kTestTree ? tree : m_tree;
    return NsLoad(&request);
  }
  std::u16string FilePath(const char* name) const { return platform::utf16::Encode((m_dir / name).wstring()); }
  HRESULT SaveFile(const std::u16string& path, NsNode start, std::uint8_t flags, NsTree tree = kTestTree) {
    NsIoRequest request;
    request.kind = NsIoFile;
    request.target = const_cast<char16_t*>(path.c_str());
    request.startNode = start;
    request.selectionFlags = flags;
    request.tree = tree != kTestTree ? tree : m_tree;
    return NsSave(&request);
  }
  HRESULT LoadFile(const std::u16string& path, NsTree tree = kTestTree) {
    NsIoRequest request;
    request.kind = NsIoFile;
    request.target = const_cast<char16_t*>(path.c_str());
    request.tree = tree != kTestTree ? tree : m_tree;
    return NsLoad(&request);
  }
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  NsTree m_tree = 0;
  fs::path m_dir;
  std::string m_source;
};

TEST_F(XmlTest, ImportRules) {
  ASSERT_EQ(LoadMemory("<r x='1'><Node path='a\\b'><a name='x' value='1'/></Node>"
                       "<skipped><a name='late' value='2'/></skipped>"
                       "<N path='t'><a name='twelve' value='' vt='12abc'/><a name='none' vt='z'/>"
                       "<a value='nameless'/><a name='deep'><a name='deeper' value='q'/></a></N></r>"),
            S_OK);
  NsNode ab = 0;
  ASSERT_EQ(NsFindNode(m_tree, u"a\\b", &ab), S_OK);
  std::int32_t type = 0;
  EXPECT_EQ(ValueOf(ab, u"x", &type), u"1");
  EXPECT_EQ(type, 8);
  EXPECT_EQ(ValueOf(ab, u"late"), u"2");  // a path-less element's values go to the node before it
  NsNode t = 0;
  ASSERT_EQ(NsFindNode(m_tree, u"t", &t), S_OK);
  EXPECT_EQ(ValueOf(t, u"twelve", &type), u"");
  EXPECT_EQ(type, 12);
  EXPECT_EQ(ValueOf(t, u"none", &type), u"");
  EXPECT_EQ(type, 0);
  EXPECT_EQ(ValueOf(t, u""), u"nameless");
  EXPECT_EQ(ValueOf(t, u"deeper"), u"<none>");
  EXPECT_EQ(Paths(Enum(m_tree, 0, NsEnumDescendants)), (Lines{"\\a\\", "\\a\\b\\", "\\t\\"}));

  // Loading again keeps one node per path; same names are replaced, others stay.
  ASSERT_EQ(LoadMemory("<r><Node path='A\\B'><a name='x' value='new'/></Node></r>"), S_OK);
  EXPECT_EQ(ValueOf(ab, u"x"), u"new");
  EXPECT_EQ(ValueOf(ab, u"late"), u"2");
  EXPECT_EQ(Enum(m_tree, 0, NsEnumDescendants).size(), 3u);
}

TEST_F(XmlTest, StartNodeAndNewTopName) {
  const NsNode s = Make(m_tree, u"s");
  const std::string doc =
      "<Nodes><Node path='a\\b'><a name='x' value='1'/></Node><Node path='a\\b\\c'/><Node path='q\\r'/></Nodes>";
  ASSERT_EQ(LoadMemory(doc, s, u"t"), S_OK);
  EXPECT_EQ(Paths(Enum(m_tree, s, NsEnumDescendants)), (Lines{"\\s\\r\\", "\\s\\t\\", "\\s\\t\\c\\"}));
  NsNode t = 0;
  NsFindNode(m_tree, u"s\\t", &t);
  EXPECT_EQ(ValueOf(t, u"x"), u"1");
  // A start node that is gone: E_HANDLE.
  const NsNode gone = Make(m_tree, u"gone");
  NsDeleteNode(gone);
  EXPECT_EQ(LoadMemory(doc, gone), E_HANDLE);
}

TEST_F(XmlTest, ParseErrorsLeaveATextInTheThreadsErrorInformation) {
  platform::com::SetErrorInfo(platform::com::ErrorInfo{L"earlier"});
  EXPECT_EQ(LoadMemory("<Nodes>\n<Node path='p'>\n"), kNsXmlParseError);
  auto info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info);
  // No message module in this machine's registry: the system has no text for
  // the code, so the earlier description stays.
  EXPECT_EQ(info->description, L"earlier");
  NsNode p = 0;
  EXPECT_EQ(NsFindNode(m_tree, u"p", &p), S_OK);  // nothing is rolled back

  // With the product's message module: its message with the parser's text in it.
  CRegistryKey key(L"Software\\Orbeline\\Zare1", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  ASSERT_TRUE(key.SetValue(std::wstring(L"ProductInstallPath"), std::wstring(L"" NODESTORE_BIN_DIR)));
  EXPECT_EQ(nodestore::ReadProductInfo(), L"nodestore-test-messages.dll");
  platform::com::SetErrorInfo(platform::com::ErrorInfo{L"D"});
  EXPECT_EQ(LoadMemory(""), kNsXmlParseError);
  info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, L"The node document cannot be read: xml parser error at line 1 : no element found|D|");
  EXPECT_FALSE(platform::com::TakeErrorInfo());
  EXPECT_EQ(LoadMemory("<Nodes><Node path='x'></Nodes>"), kNsXmlParseError);
  info = platform::com::TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, L"The node document cannot be read: xml parser error at line 1 : mismatched tag");

  // A message that is a bad format shows itself, never reads missing arguments.
  const std::wstring insert = L"%s%s%n";
  const std::wstring text = nodestore::FormatErrorText(kNsXmlParseError, &insert);
  EXPECT_EQ(text, L"The node document cannot be read: %s%s%n");
}

TEST_F(XmlTest, EncodingsAndTheMemoryStreamsTrailingZeros) {
  // A text passed with its terminator loads: the zeros at the end are dropped.
  std::string withTerminator = "<N><Node path='z'/></N>";
  withTerminator.push_back('\0');
  EXPECT_EQ(LoadMemory(withTerminator), S_OK);
  // UTF-16 through a file is fine ...
  const std::u16string wide = u"\uFEFF<N><Node path='\u0416'/></N>";
  std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  std::ofstream(m_dir / "w.xml", std::ios::binary) << bytes;
  EXPECT_EQ(LoadFile(FilePath("w.xml")), S_OK);
  NsNode zh = 0;
  EXPECT_EQ(NsFindNode(m_tree, u"\u0416", &zh), S_OK);
  // ... but through memory its last character loses its zero high byte. Kept
  // as it is: no caller passes UTF-16 through memory.
  EXPECT_EQ(LoadMemory(bytes), kNsXmlParseError);
  platform::com::TakeErrorInfo();
  EXPECT_EQ(LoadMemory("<?xml version='1.0' encoding='windows-1251'?><N/>"), kNsXmlParseError);
  platform::com::TakeErrorInfo();
}

TEST_F(XmlTest, StreamExportIsByteExact) {
  const NsNode p = Make(m_tree, u"Panel");
  NsSetValue(p, u"text", u"a<b & \"c\" 'd'\r\nend>", NsTypeText);
  NsSetValue(p, u"n", u"7", 0);
  const NsNode q = Make(m_tree, u"Panel\\Item 1");
  NsSetValue(q, u"\u0416", u"\u0436", 3);
  ASSERT_EQ(SaveFile(FilePath("out.xml"), 0, NsEnumDescendants), S_OK);
  EXPECT_EQ(Slurp(m_dir / "out.xml"),
            "<Nodes>\r\n"
            "    <Node path=\"\\panel\\\" >\r\n"
            "        <a name=\"text\" value=\"a&lt;b &amp; &quot;c&quot; &apos;d&apos;&#x0D;&#x0A;end&gt;\"/>\r\n"
            "        <a name=\"n\" value=\"7\" vt=\"0\"/>\r\n"
            "    </Node>\r\n"
            "    <Node path=\"\\panel\\item 1\\\" >\r\n"
            "        <a name=\"\xD0\x96\" value=\"\xD0\xB6\" vt=\"3\"/>\r\n"
            "    </Node>\r\n"
            "</Nodes>\r\n");
  // An empty selection: the two lines only.
  ASSERT_EQ(SaveFile(FilePath("empty.xml"), p, NsEnumAncestors), S_OK);
  EXPECT_EQ(Slurp(m_dir / "empty.xml"), "<Nodes>\r\n</Nodes>\r\n");
  NsIoRequest bad;
  bad.kind = NsIoFile;
  const std::u16string path = FilePath("x.xml");
  bad.target = const_cast<char16_t*>(path.c_str());
  bad.tree = m_tree;
  EXPECT_EQ(NsSave(&bad), E_INVALIDARG);  // selection flags 0
}

struct SAwkward {
  const char16_t* name;
  const char16_t* value;
  std::int32_t type;
};

// Every kind of output reads back to the same nodes and values.
TEST_F(XmlTest, RoundTripsOfAwkwardValues) {
  const auto values = std::to_array<SAwkward>({
      {u"lt", u"<tag attr=\"v\">", 8},
      {u"amp", u"&amp; stays &amp;", 8},
      {u"lines", u"one\r\ntwo\rthree\nfour", 8},
      {u"quotes", u"'\"'", -5},
      {u"tabs", u"\tx\t", 8},
      {u"empty", u"", 8},
      {u"wide", u"\u0416\U0001F600\u00E9", 2147483647},
      {u"spaces", u"  edge  ", 8},
      // Text that looks like a character reference stays text.
      {u"charref", u"&#x41; and &#65;", 8},
  });
  const NsNode n = Make(m_tree, u"awk");
  for (const auto& v : values) NsSetValue(n, v.name, v.value, v.type);
  Make(m_tree, u"awk\\child & <kid>");

  std::vector<std::uint8_t> packed(4096);
  NsIoRequest compressed;
  compressed.kind = NsIoCompressedMemory;
  compressed.target = packed.data();
  compressed.length = static_cast<std::uint32_t>(packed.size());
  compressed.selectionFlags = NsEnumDescendants;
  compressed.tree = m_tree;
  ASSERT_EQ(NsSave(&compressed), S_OK);
  packed.resize(compressed.length);

  NsIoRequest memory = compressed;
  memory.kind = NsIoMemory;
  memory.target = nullptr;
  memory.length = 0;
  ASSERT_EQ(NsSave(&memory), E_OUTOFMEMORY);
  std::vector<char> text(memory.length);
  memory.target = text.data();
  memory.length -= 1;
  ASSERT_EQ(NsSave(&memory), E_OUTOFMEMORY);
  EXPECT_EQ(memory.length, text.size());
  ASSERT_EQ(NsSave(&memory), S_OK) << memory.length << " " << text.size();
  EXPECT_EQ(text[text.size() - 1], 0);
  EXPECT_EQ(text[text.size() - 2], 0);
  EXPECT_EQ(std::string(text.data()).rfind("<Nodes>\n    <Node path=\"\\awk\\\">\n        <a name=", 0), 0u)
      << text.data();

  ASSERT_EQ(SaveFile(FilePath("rt.xml"), 0, NsEnumDescendants), S_OK);

  struct SSource {
    const char* what;
    std::function<HRESULT(NsTree)> load;
  };
  const std::vector<SSource> sources = {
      {"file", [&](NsTree t) { return LoadFile(FilePath("rt.xml"), t); }},
      {"memory", [&](NsTree t) { return LoadMemory(std::string(text.begin(), text.end()), 0, nullptr, t); }},
      {"compressed",
       [&](NsTree t) {
         NsIoRequest r;
         r.kind = NsIoCompressedMemory;
         r.target = packed.data();
         r.length = static_cast<std::uint32_t>(packed.size());
         r.tree = t;
         return NsLoad(&r);
       }},
  };
  for (const auto& source : sources) {
    NsTree copy = 0;
    NsCreateTree(&copy);
    ASSERT_EQ(source.load(copy), S_OK) << source.what;
    NsNode m = 0;
    ASSERT_EQ(NsFindNode(copy, u"awk", &m), S_OK) << source.what;
    for (const auto& v : values) {
      std::int32_t type = 0;
      EXPECT_EQ(ValueOf(m, v.name, &type), v.value) << source.what << " " << Narrow(v.name);
      EXPECT_EQ(type, v.type) << source.what << " " << Narrow(v.name);
    }
    EXPECT_EQ(Paths(Enum(copy, 0, NsEnumDescendants)), (Lines{"\\awk\\", "\\awk\\child & <kid>\\"})) << source.what;
    NsDeleteTree(copy);
  }
}

// Starts the file worker with `args`; with `stdinWrite`, its standard input is
// a pipe whose writing end goes there (closed, it tells the worker to go on).
pid_t SpawnWorker(std::vector<std::string> args, int* stdinWrite) {
  args.insert(args.begin(), NODESTORE_FILE_WORKER);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (stdinWrite != nullptr) {
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  }
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, NODESTORE_FILE_WORKER, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  if (stdinWrite != nullptr) {
    ::close(fds[0]);
    *stdinWrite = fds[1];
  }
  return pid;
}

// Waits for the worker: its exit status, or -1 when it did not exit.
int FinishWorker(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lock of a file is a named mutex: held by another process, a load waits
// for it and, when the wait runs out, fails instead of reading.
TEST_F(XmlTest, TwoProcessesOnOneFile) {
  const fs::path file = m_dir / "shared.xml";
  std::ofstream(file, std::ios::binary) << "<Nodes>\r\n</Nodes>\r\n";
  const std::string path = file.string();

  // Two workers load, add a node and save the same file, 25 times each: every
  // load finds a whole document.
  const pid_t a = SpawnWorker({"cycle", path, "25", "a"}, nullptr);
  const pid_t b = SpawnWorker({"cycle", path, "25", "b"}, nullptr);
  EXPECT_EQ(FinishWorker(a), 0);
  EXPECT_EQ(FinishWorker(b), 0);
  ASSERT_EQ(LoadFile(FilePath("shared.xml")), S_OK);
  NsNode last = 0;
  EXPECT_TRUE(NsFindNode(m_tree, u"a24", &last) == S_OK || NsFindNode(m_tree, u"b24", &last) == S_OK);

  // A worker holds the lock; our bounded wait runs out.
  int holdStdin = -1;
  const fs::path ready = m_dir / "ready";
  const pid_t holder = SpawnWorker({"hold", path, ready.string()}, &holdStdin);
  while (!fs::exists(ready)) std::this_thread::yield();
  nodestore::CNamedFileLock lock;
  NsIoRequest request;
  request.kind = NsIoFile;
  const std::u16string wide = FilePath("shared.xml");
  request.target = const_cast<char16_t*>(wide.c_str());
  EXPECT_EQ(lock.Acquire(request, 50), HRESULT_FROM_WIN32(WAIT_TIMEOUT));
  ::close(holdStdin);
  EXPECT_EQ(FinishWorker(holder), 0);
  nodestore::CNamedFileLock after;
  EXPECT_EQ(after.Acquire(request, 60000), S_OK);
  EXPECT_EQ(nodestore::CNamedFileLock::MutexName(u"C:\\Dir\\f.xml"), u"C__Dir_f.xml");
}

// Another local user cannot take (or squat on) the lock of our file: its lock of
// the same name is its own (names without a prefix are each user's and logon
// session's), so while it holds that, our loads and saves go on at once.
TEST_F(XmlTest, AnotherUserCannotTakeTheFilesLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const fs::path root = ::getenv("KELVO_MACHINE_ROOT");
  ASSERT_EQ(::chmod(root.parent_path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);
  const std::string file = (m_dir / "mine.xml").string();
  int theirsStdin = -1;
  const fs::path theirsReady = m_dir / "theirs-ready";
  const pid_t theirs = SpawnWorker({"--uid", "65534", "hold", file, theirsReady.string()}, &theirsStdin);
  while (!fs::exists(theirsReady) || Slurp(theirsReady).empty()) std::this_thread::yield();
  EXPECT_EQ(Slurp(theirsReady), "held");
  // Ours, in a process of our own, is taken at once meanwhile.
  const fs::path oursReady = m_dir / "ours-ready";
  int oursStdin = -1;
  const pid_t ours = SpawnWorker({"hold", file, oursReady.string()}, &oursStdin);
  while (!fs::exists(oursReady) || Slurp(oursReady).empty()) std::this_thread::yield();
  EXPECT_EQ(Slurp(oursReady), "held");
  ::close(oursStdin);
  EXPECT_EQ(FinishWorker(ours), 0);
  ::close(theirsStdin);
  EXPECT_EQ(FinishWorker(theirs), 0);
}

// Readers of two trees run beside a thread that deletes nodes of one of them.
TEST_F(XmlTest, ParallelReadersAndADeleter) {
  NsTree other = 0;
  NsCreateTree(&other);
  for (int i = 0; i < 200; ++i) {
    const std::u16string name = u"n" + platform::utf16::Encode(std::to_wstring(i));
    NsSetValue(Make(m_tree, name.c_str()), u"v", u"1", NsTypeText);
    NsSetValue(Make(other, name.c_str()), u"v", u"1", NsTypeText);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (NsTree t : {m_tree, other, m_tree, other}) {
    readers.emplace_back([&, t] {
      while (!stop) {
        std::uint32_t size = 0;
        std::uint32_t count = 0;
        std::vector<NsNode> nodes(256);
        size = static_cast<std::uint32_t>(nodes.size() * 4);
        if (NsEnumNodes(0, NsEnumChildren, nullptr, &count, nodes.data(), &size, t) != S_OK) ++failures;
        for (std::uint32_t i = 0; i < count; ++i) {
          std::uint32_t bytes = 0;
          const HRESULT hr = NsGetValue(nodes[i], u"v", nullptr, nullptr, &bytes);
          // A node deleted since the enumeration is gone for good, never another node.
          if (hr != E_OUTOFMEMORY && hr != E_HANDLE) ++failures;
        }
      }
    });
  }
  for (NsNode n : Enum(m_tree, 0, NsEnumChildren)) ASSERT_EQ(NsDeleteNode(n), S_OK);
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(Enum(m_tree, 0, NsEnumDescendants).empty());
  EXPECT_EQ(Enum(other, 0, NsEnumChildren).size(), 200u);
  NsDeleteTree(other);
}

// A panel description loads from a file, from memory and from the container
// into tree 0, is changed with observers attached, and saves back as written.
TEST_F(XmlTest, PanelDescriptionLifeCycle) {
  const std::string panel =
      "<Nodes>\r\n"
      "    <Node path=\"\\mainpanel\\\" >\r\n"
      "        <a name=\"layout\" value=\"0,0,640,480\"/>\r\n"
      "        <a name=\"bgcolor\" value=\"255,255,255\"/>\r\n"
      "    </Node>\r\n"
      "    <Node path=\"\\mainpanel\\items\\\" >\r\n"
      "    </Node>\r\n"
      "    <Node path=\"\\mainpanel\\items\\logo\\\" >\r\n"
      "        <a name=\"class\" value=\"picture\"/>\r\n"
      "        <a name=\"rect\" value=\"10,10,64,64\"/>\r\n"
      "        <a name=\"image\" value=\"logo.png\"/>\r\n"
      "    </Node>\r\n"
      "    <Node path=\"\\mainpanel\\items\\title\\\" >\r\n"
      "        <a name=\"class\" value=\"text\"/>\r\n"
      "        <a name=\"text\" value=\"Kelvo &amp; friends\"/>\r\n"
      "        <a name=\"groupid\" value=\"2\" vt=\"3\"/>\r\n"
      "    </Node>\r\n"
      "</Nodes>\r\n";
  std::ofstream(m_dir / "panel.xml", std::ios::binary) << panel;
  std::vector<std::uint8_t> packed(4096);
  {
    nodestore::CZMemoryContainer container;
    std::uint32_t produced = 0;
    ASSERT_EQ(container.Compress(reinterpret_cast<const std::uint8_t*>(panel.data()),
                                 static_cast<std::uint32_t>(panel.size()), packed.data(),
                                 static_cast<std::uint32_t>(packed.size()), &produced),
              0);
    packed.resize(produced);
  }
  const auto clearTree0 = [] {
    for (NsNode n : Enum(0, 0, NsEnumChildren)) NsDeleteNode(n);
  };
  const std::vector<std::function<HRESULT()>> loads = {
      [&] { return LoadFile(FilePath("panel.xml"), 0); },
      [&] {
        m_source = panel;
        NsIoRequest r;
        r.kind = NsIoMemory;
        r.target = m_source.data();
        r.length = static_cast<std::uint32_t>(m_source.size());
        r.tree = 0;
        return NsLoad(&r);
      },
      [&] {
        NsIoRequest r;
        r.kind = NsIoCompressedMemory;
        r.target = packed.data();
        r.length = static_cast<std::uint32_t>(packed.size());
        r.tree = 0;
        return NsLoad(&r);
      },
  };
  for (std::size_t i = 0; i < loads.size(); ++i) {
    clearTree0();
    ASSERT_EQ(loads[i](), S_OK) << "source " << i;
    NsNode root = 0;
    ASSERT_EQ(NsFindNode(0, u"MainPanel", &root), S_OK) << "source " << i;
    CEventLog log;
    log.Watch(root);
    NsNode title = 0;
    ASSERT_EQ(NsFindNode(0, u"mainpanel\\items\\title", &title), S_OK);
    NsSetValue(title, u"text", u"Kelvo <new>", NsTypeText);
    NsNode logo = 0;
    NsFindNode(0, u"mainpanel\\items\\logo", &logo);
    NsDeleteNode(logo);
    NsNode button = 0;
    NsCreateNode(0, u"MainPanel\\Items\\Button", 0, &button);
    NsSetValue(button, u"class", u"button", NsTypeText);
    EXPECT_EQ(log.lines, (Lines{"B2 w=\\mainpanel\\ e=\\mainpanel\\items\\title\\ t=text",
                                "A2 w=\\mainpanel\\ e=\\mainpanel\\items\\title\\ t=text",
                                "B1 w=\\mainpanel\\ e=\\mainpanel\\items\\logo\\ t=\\mainpanel\\items\\logo\\",
                                "A1 w=\\mainpanel\\ e=0 t=\\mainpanel\\items\\logo\\",
                                "B4 w=\\mainpanel\\ e=0 t=MainPanel\\Items\\Button",
                                "A4 w=\\mainpanel\\ e=\\mainpanel\\items\\button\\ t=MainPanel\\Items\\Button",
                                "B2 w=\\mainpanel\\ e=\\mainpanel\\items\\button\\ t=class",
                                "A2 w=\\mainpanel\\ e=\\mainpanel\\items\\button\\ t=class"}))
        << "source " << i;
    ASSERT_EQ(SaveFile(FilePath("saved.xml"), root, NsEnumSelf | NsEnumDescendants, 0), S_OK);
    EXPECT_EQ(Slurp(m_dir / "saved.xml"),
              "<Nodes>\r\n"
              "    <Node path=\"\\mainpanel\\\" >\r\n"
              "        <a name=\"layout\" value=\"0,0,640,480\"/>\r\n"
              "        <a name=\"bgcolor\" value=\"255,255,255\"/>\r\n"
              "    </Node>\r\n"
              "    <Node path=\"\\mainpanel\\items\\\" >\r\n"
              "    </Node>\r\n"
              "    <Node path=\"\\mainpanel\\items\\button\\\" >\r\n"
              "        <a name=\"class\" value=\"button\"/>\r\n"
              "    </Node>\r\n"
              "    <Node path=\"\\mainpanel\\items\\title\\\" >\r\n"
              "        <a name=\"class\" value=\"text\"/>\r\n"
              "        <a name=\"text\" value=\"Kelvo &lt;new&gt;\"/>\r\n"
              "        <a name=\"groupid\" value=\"2\" vt=\"3\"/>\r\n"
              "    </Node>\r\n"
              "</Nodes>\r\n")
        << "source " << i;
  }
  // Unchanged, the document saves back byte for byte.
  clearTree0();
  ASSERT_EQ(loads[0](), S_OK);
  ASSERT_EQ(SaveFile(FilePath("same.xml"), 0, NsEnumDescendants, 0), S_OK);
  EXPECT_EQ(Slurp(m_dir / "same.xml"), panel);
}

}  // namespace
