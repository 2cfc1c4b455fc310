// The GUI bench: Xvfb, the pinned environment, XTest input and named screenshots
// against goldens, for tests that run window programs.
#include "platform/ui/testing/bench.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/utf8.h"
#include "platform/ui/x11/inspect.h"

// Runs window programs on a private X display and lets a test drive and inspect them from outside.
// CBench sets the environment with setenv, starts Xvfb and opens its own X connection; programs
// spawned afterwards inherit that environment through environ. Input goes out through the
// connection as pointer and key events. Controls asks a window for its control list by client
// message and reads the answer from a property, and the finders, clicks and text checks build on
// it. What the programs do is seen only by polling, so the waiting methods look again until a
// bound passes.
extern char** environ;

namespace platform::ui::testing {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef UI_BENCH_FONTS_CONF
// The bench's own font configuration wins when both macros are defined; CBench uses this path only
// if its options name none.
constexpr const char* kFontsConf = UI_BENCH_FONTS_CONF;
#elif defined(UI_TEST_FONTS_CONF)
constexpr const char* kFontsConf = UI_TEST_FONTS_CONF;
#else
constexpr const char* kFontsConf = "";
#endif

// X key names the tests use, by keysym.
const std::map<std::string, std::uint32_t>& KeyNames() {
  static const std::map<std::string, std::uint32_t> names = {
      {"BackSpace", 0xff08}, {"Tab", 0xff09},       {"Return", 0xff0d},    {"Escape", 0xff1b},
      {"Delete", 0xffff},    {"Home", 0xff50},      {"Left", 0xff51},      {"Up", 0xff52},
      {"Right", 0xff53},     {"Down", 0xff54},      {"Page_Up", 0xff55},   {"Page_Down", 0xff56},
      {"End", 0xff57},       {"Insert", 0xff63},    {"F1", 0xffbe},        {"F2", 0xffbf},
      {"F3", 0xffc0},        {"F4", 0xffc1},        {"F5", 0xffc2},        {"F10", 0xffc7},
      {"Shift_L", 0xffe1},   {"Control_L", 0xffe3}, {"Alt_L", 0xffe9},     {"space", 0x20},
  };
  return names;
}

// Gives 0 for an unknown name, which KeyFor refuses. A single printable ASCII character needs no
// table entry, since its keysym equals its code: "a" gives 0x61.
std::uint32_t KeysymOf(const std::string& name) {
  const auto found = KeyNames().find(name);
  if (found != KeyNames().end()) return found->second;
  if (name.size() == 1 && name[0] >= 0x20 && name[0] < 0x7f) return static_cast<unsigned char>(name[0]);
  return 0;
}

// Reads at most 4096 units of four bytes, so a value is cut at 16384 bytes. A missing window, a
// missing property and a property of another type all give an empty string, which lets Title fall
// back to the older name.
std::string Property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  auto* reply = xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, property, type, 0, 4096), nullptr);
  std::string value;
  if (reply != nullptr) {
    value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    free(reply);
  }
  return value;
}

bool UpdatingGoldens() {
  const char* v = std::getenv("OB_UPDATE_GOLDENS");
  return v != nullptr && std::string(v) == "1";
}

}  // namespace

// ---- The program under test ---------------------------------------------------------------

CProgramUnderTest::CProgramUnderTest(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& logStem)
    : m_log(logStem + ".log") {
  // The file actions run in the child in the order they are added, so standard output must be
  // opened before it is duplicated onto standard error. Both then share one file offset and do not
  // overwrite each other in the log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened in the child only, as its standard output: no close-on-exec, or the
  // program would start without one.
  posix_spawn_file_actions_addopen(&actions, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A program that reads its standard input sees the end of the file at once instead of waiting on
  // the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // argv holds pointers into these strings, so the vector must be complete before the first data()
  // is taken and must live until posix_spawn returns.
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The bench's process ignores SIGPIPE (xvfb.h); the program runs as it would
  // anywhere else, with the default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // The path is used as given, with no search in PATH. After a failed start m_pid is -1, so Wait
  // and Stop return m_status at once and Running answers false.
  if (posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) m_pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

CProgramUnderTest::~CProgramUnderTest() { Stop(); }

// A zero bound makes Wait look once without sleeping. That look also reaps a program that has
// ended, so its exit status is kept for a later Wait or Stop.
bool CProgramUnderTest::Running() { return Wait(std::chrono::milliseconds(0)) < 0 && m_pid > 0; }

// Polls with WNOHANG because waitpid itself takes no time limit. Returns -1 while the program
// still runs at the end of the bound; once it has been reaped, later calls return the kept status
// without asking the system.
int CProgramUnderTest::Wait(std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  while (m_pid > 0) {
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      // A reaped process id may be given to another process, so it is forgotten here and Stop
      // cannot signal a stranger.
      m_pid = -1;
      // A death by signal is reported as shells do: SIGTERM, number 15, gives 143. An ordinary
      // exit gives its code, 0 to 255, so neither is mistaken for the -1 of a program still
      // running.
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (done < 0 || Clock::now() >= end) return done < 0 ? m_status : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return m_status;
}

// Asks politely first, giving the program up to ten seconds to end by SIGTERM before SIGKILL.
// Calling it again is harmless, as the destructor does after a test's own Stop: with no process
// left it only returns the kept status.
int CProgramUnderTest::Stop() {
  if (m_pid <= 0) return m_status;
  ::kill(m_pid, SIGTERM);
  if (Wait(std::chrono::seconds(10)) >= 0) return m_status;
  ::kill(m_pid, SIGKILL);
  return Wait(std::chrono::seconds(10));
}

// Reads the log from its beginning at each call, so a program still running gives what it has
// written so far. A log that cannot be opened gives an empty string.
std::string CProgramUnderTest::Output() const {
  std::ifstream in(m_log);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for the program to print lines of a name and two numbers, such as "ok 40 120", which
// becomes places["ok"] = {40, 120}. Other lines are skipped, and a repeated name keeps its last
// position. The wait ends when `last` is there, the program has ended or the bound has passed, so
// the caller must check that the name it needs is in the map.
std::map<std::string, SPrintedPlace> WaitForPlaces(CProgramUnderTest& program, const std::string& last,
                                                   std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::map<std::string, SPrintedPlace> places;
  while (std::chrono::steady_clock::now() < until) {
    // The whole log is parsed again in each round, so the map is emptied first.
    places.clear();
    std::istringstream in(program.Output());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string name;
      SPrintedPlace p;
      if (words >> name >> p.x >> p.y) places[name] = p;
    }
    if (places.count(last) || !program.Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return places;
}

// ---- The bench -----------------------------------------------------------------------------

CBench::CBench(CBenchOptions options) : m_width(options.width), m_height(options.height) {
  ::setenv("TZ", "UTC", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  // The programs it starts answer the control look-up.
  ::setenv("KELVO_UI_INSPECT", "1", 1);
  // The path in the options comes before the one built in. With neither, FONTCONFIG_FILE keeps
  // whatever value the test process already had.
  const std::string fonts = options.fontsConf.empty() ? kFontsConf : options.fontsConf;
  if (!fonts.empty()) ::setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
  if (!options.goldens.empty() || !options.shots.empty()) SetGoldenFolders(options.goldens, options.shots);
  m_root = std::make_unique<ob_test::CMachineRoot>(ob_test::CMachineRoot::Options{.prefix = "bench", .reachable = true});
  // Xvfb takes width, height and colour depth in one word: 800 by 600 gives "800x600x24".
  const std::string screen = std::to_string(m_width) + "x" + std::to_string(m_height) + "x24";
  // A failure leaves its reason in m_error, which Matches reports instead of comparing pictures.
  // The X connection and the keyboard mapping are not made in that case.
  if (!m_xvfb.Start(&m_error, screen)) return;
  m_x = std::make_unique<CXClient>();
  if (!m_x->Ok()) {
    m_error = "cannot connect to the bench's X server " + m_xvfb.Display();
    return;
  }
  LoadKeyboardMapping();
}

CBench::~CBench() {
  // The connection is closed while its server is still running; the other order would cut it off
  // under the client.
  m_x.reset();
  m_xvfb.Stop();
}

std::unique_ptr<CProgramUnderTest> CBench::Start(const std::string& program, const std::vector<std::string>& args) {
  // The counter runs over all programs of this bench, so two starts of one program do not truncate
  // each other's log. Starting "edit" and then "view" writes edit-1.log and view-2.log in the
  // shots folder.
  const std::string stem = ShotFolder() + "/" + std::filesystem::path(program).filename().string() + "-" +
                           std::to_string(++m_started);
  return std::make_unique<CProgramUnderTest>(program, args, stem);
}

// Searches the window tree breadth first, four levels deep, and returns each viewable window whose
// title is exactly `title`. Matches directly under the root come before those inside frames, and
// within one parent they come bottom to top.
std::vector<xcb_window_t> CBench::Windows(const std::string& title) {
  xcb_connection_t* conn = m_x->Conn();
  // The root's children first; under a window manager a program's window lies
  // in the manager's frame, a level or two further down, marked managed
  // (WM_STATE) - unlike an icon embedded in a tray, which may carry the same name.
  std::vector<xcb_window_t> found;
  std::vector<xcb_window_t> level{m_x->Root()};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (xcb_window_t parent : level) {
      auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, parent), nullptr);
      // A window can be destroyed between two requests; its missing reply only skips that branch.
      // The attributes of a vanished child are handled the same way below.
      if (tree == nullptr) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* attributes =
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, children[i]), nullptr);
        const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        if (viewable && Title(children[i]) == title && (depth == 0 || Managed(children[i])))
          found.push_back(children[i]);
        // A hidden window hides its children too, so the search goes down only through viewable
        // ones.
        if (viewable) next.push_back(children[i]);
      }
      free(tree);
    }
    level = std::move(next);
  }
  return found;
}

// Finds menus, drop-down lists and similar windows by their override-redirect flag, as they often
// have no title. Returns 0 when none is shown by the end of the bound; even a zero bound looks
// once.
xcb_window_t CBench::WaitForPopup(std::chrono::milliseconds bound) {
  xcb_connection_t* conn = m_x->Conn();
  const auto end = Clock::now() + bound;
  for (;;) {
    xcb_window_t found = 0;
    if (auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, m_x->Root()), nullptr)) {
      // The root's children come bottom to top: the last one shown is on top.
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* attributes =
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, children[i]), nullptr);
        if (attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            attributes->override_redirect != 0)
          found = children[i];
        free(attributes);
      }
      free(tree);
    }
    if (found != 0 || Clock::now() >= end) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

xcb_window_t CBench::WaitForWindow(const std::string& title, std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  for (;;) {
    const std::vector<xcb_window_t> found = Windows(title);
    if (!found.empty()) return found.front();
    if (Clock::now() >= end) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Tells a second window of the same title from the first. The caller takes `known` from Windows
// before the action that opens the new one; taken later, the list could already hold it and the
// wait would run out with 0.
xcb_window_t CBench::WaitForNewWindow(const std::string& title, const std::vector<xcb_window_t>& known,
                                      std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  for (;;) {
    for (const xcb_window_t window : Windows(title))
      if (std::find(known.begin(), known.end(), window) == known.end()) return window;
    if (Clock::now() >= end) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Only the presence of WM_STATE counts, at least one 32-bit value; the state itself is not read.
bool CBench::Managed(xcb_window_t window) {
  const xcb_atom_t state = m_x->Atom("WM_STATE");
  auto* r = xcb_get_property_reply(m_x->Conn(), xcb_get_property(m_x->Conn(), 0, window, state, state, 0, 1), nullptr);
  const bool managed = r != nullptr && xcb_get_property_value_length(r) >= 4;
  free(r);
  return managed;
}

std::string CBench::Title(xcb_window_t window) {
  const std::string name = Property(m_x->Conn(), window, m_x->Atom("_NET_WM_NAME"), m_x->Atom("UTF8_STRING"));
  return name.empty() ? Property(m_x->Conn(), window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) : name;
}

bool CBench::WaitForTitle(xcb_window_t window, const std::string& title, std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  while (Title(window) != title) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A window's own geometry is relative to its parent, which under a window manager is the frame.
// The position is therefore found by translating the window's corner (0, 0) to the root, and only
// the size comes from the geometry reply. If either reply is missing, the default CRect is
// returned.
CRect CBench::Geometry(xcb_window_t window) {
  xcb_connection_t* conn = m_x->Conn();
  CRect rect;
  auto* geometry = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr);
  auto* place = xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, window, m_x->Root(), 0, 0),
                                                nullptr);
  if (geometry != nullptr && place != nullptr) rect = {place->dst_x, place->dst_y, geometry->width, geometry->height};
  free(geometry);
  free(place);
  return rect;
}

void CBench::Move(int x, int y) { m_x->MoveTo(x, y); }

void CBench::Click(int x, int y, int button) { m_x->Click(x, y, static_cast<uint8_t>(button)); }

// The point is relative to the window's top left corner. The position is read for each click, so a
// window that has moved meanwhile is still hit.
void CBench::Click(xcb_window_t window, int x, int y, int button) {
  const CRect rect = Geometry(window);
  Click(rect.x + x, rect.y + y, button);
}

// Keeps a flat table of m_perKeycode keysyms per key, starting at the lowest keycode. It is read
// once, so KeyFor does not see the character that Type lends to a spare key.
void CBench::LoadKeyboardMapping() {
  xcb_connection_t* conn = m_x->Conn();
  const xcb_setup_t* setup = xcb_get_setup(conn);
  m_minKeycode = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* mapping = xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  if (mapping == nullptr) return;
  m_perKeycode = mapping->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
  m_keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
  free(mapping);
}

bool CBench::KeyFor(std::uint32_t keysym, std::uint8_t* code, bool* shift) {
  // Unused places in the table hold 0, so looking for 0 would find an empty key.
  if (keysym == 0 || m_perKeycode == 0) return false;
  // The unshifted place first: a key whose first level is the keysym.
  for (int level = 0; level < std::min(m_perKeycode, 2); ++level) {
    // The index counts keys, not keysyms. With 7 keysyms per key and a lowest keycode of 8, a
    // match at position 211 = 30 * 7 + 1 is key 30 at level 1: keycode 38, pressed with Shift.
    for (std::size_t i = 0; i * m_perKeycode < m_keysyms.size(); ++i) {
      if (m_keysyms[i * m_perKeycode + level] == keysym) {
        *code = static_cast<std::uint8_t>(m_minKeycode + i);
        *shift = level == 1;
        return true;
      }
    }
  }
  return false;
}

// Types the text character by character and stops at the first it cannot type, returning false;
// what came before has already been sent. A line break is sent as Return, while a tab is refused
// because its code is not the keysym of the Tab key.
bool CBench::Type(const std::string& text) {
  std::uint8_t shiftKey = 0;
  bool unused = false;
  if (!KeyFor(0xffe1, &shiftKey, &unused)) return false;
  // A character the keyboard mapping has no key for is typed on a spare key
  // given that character for the press, as typing tools do; the spare key's
  // mapping is taken back at the end.
  std::uint8_t spare = 0;
  // A key is spare when every one of its places is empty. If there is none, spare stays 0, which
  // is no valid keycode, and only characters found in the mapping can be typed.
  const std::size_t keys = m_perKeycode > 0 ? m_keysyms.size() / m_perKeycode : 0;
  for (std::size_t i = 1; i < keys && spare == 0; ++i) {
    bool empty = true;
    for (int level = 0; level < m_perKeycode; ++level) empty = empty && m_keysyms[i * m_perKeycode + level] == 0;
    if (empty) spare = static_cast<std::uint8_t>(m_minKeycode + i);
  }
  std::uint32_t spareKeysym = 0;
  bool typed = true;
  for (const wchar_t wide : platform::WideFromUtf8(text)) {
    const auto c = static_cast<std::uint32_t>(wide);
    const std::uint32_t keysym = c == '\n' ? 0xff0d : c;
    std::uint8_t code = 0;
    bool shift = false;
    // Only ASCII is looked up directly, because beyond it a character's code can equal an
    // unrelated keysym: U+FF0D, the fullwidth hyphen, has the number of Return.
    if (c < 0x80 && KeyFor(keysym, &code, &shift)) {
      if (shift) m_x->Key(shiftKey, true);
      m_x->Tap(code);
      if (shift) m_x->Key(shiftKey, false);
      continue;
    }
    if (spare == 0 || c < 0xA0) {
      typed = false;
      break;
    }
    // The keysym of a Unicode character.
    const std::uint32_t unicode = 0x01000000u | c;
    // X gives Unicode characters the keysym 0x01000000 plus the code, so U+044F becomes
    // 0x0100044F. Repeating one character reuses the mapping and saves the wait.
    if (unicode != spareKeysym) {
      // Every level of the key gets the same keysym, so the character does not depend on which
      // level the modifiers select.
      const std::vector<xcb_keysym_t> syms(static_cast<std::size_t>(m_perKeycode), unicode);
      xcb_change_keyboard_mapping(m_x->Conn(), 1, spare, static_cast<std::uint8_t>(m_perKeycode), syms.data());
      m_x->Sync();
      // The program reads its keymap again when told of the change; a key that
      // came before it had would type nothing. As typing tools do, the key
      // waits a moment (one per new character, none for a repeated one).
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      spareKeysym = unicode;
    }
    m_x->Tap(spare);
  }
  // This runs after a break as well, so a text refused halfway also gives the spare key back.
  if (spareKeysym != 0) {
    const std::vector<xcb_keysym_t> none(static_cast<std::size_t>(m_perKeycode), 0);
    xcb_change_keyboard_mapping(m_x->Conn(), 1, spare, static_cast<std::uint8_t>(m_perKeycode), none.data());
    m_x->Sync();
  }
  return typed;
}

// Presses the keys in the given order and releases them in reverse: Control_L and "a" go down,
// then "a" and Control_L come up. All names are resolved before the first press, so an unknown one
// returns false with no key left held. The shift flag from KeyFor is not used; a chord that needs
// Shift must name Shift_L itself.
bool CBench::Keys(std::initializer_list<std::string> keys) {
  std::vector<std::uint8_t> codes;
  for (const auto& name : keys) {
    std::uint8_t code = 0;
    bool shift = false;
    if (!KeyFor(KeysymOf(name), &code, &shift)) return false;
    codes.push_back(code);
  }
  for (const auto code : codes) m_x->Key(code, true);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) m_x->Key(*it, false);
  return true;
}

// ---- The control look-up ---------------------------------------------------------------------

namespace {

using platform::ui::x11::kInspectAtom;

// Undoes the escapes of one field: backslash t, n and r become control characters, and any other
// escaped character stands for itself. A lone backslash at the end is kept.
std::string Unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Keeps empty fields, as the positions carry the meaning: two tabs in a row give an empty field
// between them. Even an empty line gives one field, so f[0] may be read unchecked. Splitting comes
// before Unescape, or a tab inside a text would divide its field.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The whole field must be the number: "12px" is refused because only 2 of its 4 characters are
// used. A value too large for int throws and is refused too.
bool Number(const std::string& text, int* value) {
  if (text.empty()) return false;
  std::size_t used = 0;
  try {
    *value = std::stoi(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size();
}

}  // namespace

// Accepts an answer only if its first line carries the asked serial and it closes with "end". An
// older answer, a half-written one or one marked truncated gives false, and `controls` may then
// hold the entries read so far.
bool ParseControls(const std::string& answer, std::uint32_t serial, std::vector<SControl>* controls) {
  controls->clear();
  std::istringstream in(answer);
  std::string line;
  if (!std::getline(in, line) || line != "kelvo-controls 1 " + std::to_string(serial)) return false;
  while (std::getline(in, line)) {
    if (line == "end") return true;
    if (line == "truncated") return false;
    const std::vector<std::string> f = Split(line);
    // A row belongs to the control on the line before its rows, so one that comes first is
    // refused. Its four numbers are its place, and the rest are cells, possibly none; rows and
    // rowPlaces grow together and share their index.
    if (f[0] == "R") {
      CRect place;
      if (controls->empty() || f.size() < 5 || !Number(f[1], &place.x) || !Number(f[2], &place.y) ||
          !Number(f[3], &place.width) || !Number(f[4], &place.height))
        return false;
      std::vector<std::string> cells;
      for (std::size_t i = 5; i < f.size(); ++i) cells.push_back(Unescape(f[i]));
      controls->back().rows.push_back(std::move(cells));
      controls->back().rowPlaces.push_back(place);
      continue;
    }
    const bool item = f[0] == "I";
    // An item has a name where a control has an id and a class, hence 9 fields against 10. From
    // the rectangle on, both are laid out alike, which is why `at` moves along instead of using
    // fixed positions.
    if ((f[0] != "C" && !item) || f.size() != (item ? 9u : 10u)) return false;
    SControl c;
    std::size_t at = 1;
    if (!Number(f[at++], &c.depth)) return false;
    if (item) {
      c.cls = "item";
      c.name = Unescape(f[at++]);
    } else {
      if (!Number(f[at++], &c.id)) return false;
      c.cls = Unescape(f[at++]);
    }
    if (!Number(f[at], &c.rect.x) || !Number(f[at + 1], &c.rect.y) || !Number(f[at + 2], &c.rect.width) ||
        !Number(f[at + 3], &c.rect.height))
      return false;
    at += 4;
    const std::string& flags = f[at++];
    c.visible = flags.find('v') != std::string::npos;
    c.enabled = flags.find('e') != std::string::npos;
    c.checked = flags.find('c') != std::string::npos;
    c.password = flags.find('p') != std::string::npos;
    c.text = Unescape(f[at]);
    controls->push_back(std::move(c));
  }
  return false;
}

// Sends one request and polls for its answer. When the bound passes, the result is what the last
// parse left, which may be empty or incomplete.
std::vector<SControl> CBench::Controls(xcb_window_t top, std::chrono::milliseconds bound) {
  std::vector<SControl> controls;
  if (!m_x) return controls;
  xcb_connection_t* conn = m_x->Conn();
  const xcb_atom_t atom = m_x->Atom(kInspectAtom);
  // The property may still hold the answer to an earlier request; a new serial each time makes
  // ParseControls refuse it.
  const std::uint32_t serial = ++m_serial;
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = top;
  m.type = atom;
  m.data.data32[0] = serial;
  // No event mask: the event goes to the client that made the window.
  xcb_send_event(conn, 0, top, 0, reinterpret_cast<const char*>(&m));
  xcb_flush(conn);
  const auto end = Clock::now() + bound;
  for (;;) {
    std::string answer;
    std::uint32_t offset = 0;
    for (;;) {
      auto* r = xcb_get_property_reply(conn, xcb_get_property(conn, 0, top, atom, XCB_GET_PROPERTY_TYPE_ANY, offset,
                                                              1u << 18),
                                       nullptr);
      if (r == nullptr) break;
      const int length = xcb_get_property_value_length(r);
      answer.append(static_cast<const char*>(xcb_get_property_value(r)), static_cast<std::size_t>(length));
      const std::uint32_t after = r->bytes_after;
      free(r);
      if (after == 0 || length <= 0) break;
      // X counts the offset in units of four bytes. A full read of 1 MiB moves it by 262144; while
      // more bytes follow, the length is a multiple of four, so nothing is lost in the division.
      offset += static_cast<std::uint32_t>(length) / 4;
    }
    if (ParseControls(answer, serial, &controls) || Clock::now() >= end) return controls;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Several controls can share an id, for example on different pages of a dialog. The first visible
// one wins; a hidden one is returned only when no visible one exists, so callers that click check
// `visible`.
std::optional<SControl> CBench::Control(xcb_window_t top, int id) {
  std::optional<SControl> found;
  for (auto& c : Controls(top)) {
    if (c.cls == "item" || c.id != id) continue;
    if (c.visible) return std::move(c);
    if (!found) found = std::move(c);
  }
  return found;
}

std::optional<SControl> CBench::Item(xcb_window_t top, const std::string& name) {
  std::optional<SControl> found;
  for (auto& c : Controls(top)) {
    if (c.cls != "item" || c.name != name) continue;
    if (c.visible) return std::move(c);
    if (!found) found = std::move(c);
  }
  return found;
}

// On timeout it returns the control as last seen, even though `ready` refused it, or nothing if it
// was not there. A result alone does not prove the condition.
std::optional<SControl> CBench::WaitForControl(xcb_window_t top, int id,
                                               const std::function<bool(const SControl&)>& ready,
                                               std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  for (;;) {
    std::optional<SControl> c = Control(top, id);
    if ((c && ready(*c)) || Clock::now() >= end) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool CBench::ClickControl(xcb_window_t top, int id, int button) {
  const std::optional<SControl> c = Control(top, id);
  if (!c || !c->visible) return false;
  Click(top, c->rect.x + c->rect.width / 2, c->rect.y + c->rect.height / 2, button);
  return true;
}

// Clicks near the left edge instead of the centre, at most 8 pixels in; a control only 10 wide is
// clicked at 5, so the point stays inside.
bool CBench::ClickControlText(xcb_window_t top, int id, int button) {
  const std::optional<SControl> c = Control(top, id);
  if (!c || !c->visible) return false;
  Click(top, c->rect.x + std::min(8, c->rect.width / 2), c->rect.y + c->rect.height / 2, button);
  return true;
}

bool CBench::ClickItem(xcb_window_t top, const std::string& name, int button) {
  const std::optional<SControl> c = Item(top, name);
  if (!c || !c->visible) return false;
  Click(top, c->rect.x + c->rect.width / 2, c->rect.y + c->rect.height / 2, button);
  return true;
}

bool CBench::ClickRow(xcb_window_t top, int id, int row, int button) {
  const std::optional<SControl> c = Control(top, id);
  if (!c || !c->visible || row < 0 || static_cast<std::size_t>(row) >= c->rowPlaces.size()) return false;
  const CRect& r = c->rowPlaces[static_cast<std::size_t>(row)];
  // At most 40 pixels from the row's left edge, so a row much wider than the list is still clicked
  // in its visible part: 600 wide gives 40, 50 wide gives 25.
  const int x = r.x + std::min(r.width / 2, 40), y = r.y + r.height / 2;
  // A row scrolled out of the list cannot be clicked.
  if (r.height <= 0 || x < c->rect.x || y < c->rect.y || x >= c->rect.x + c->rect.width ||
      y >= c->rect.y + c->rect.height)
    return false;
  Click(top, x, y, button);
  return true;
}

bool CBench::TickRow(xcb_window_t top, int id, int row) {
  const std::optional<SControl> c = Control(top, id);
  if (!c || !c->visible || row < 0 || static_cast<std::size_t>(row) >= c->rowPlaces.size()) return false;
  const CRect& r = c->rowPlaces[static_cast<std::size_t>(row)];
  // The whole height of the row must lie inside the list, which is stricter than ClickRow. In a
  // list from 0 to 100, a row at 90 with height 16 has its middle at 98 and can be clicked, but
  // ends at 106 and is not ticked.
  if (r.height <= 0 || r.y < c->rect.y || r.y + r.height > c->rect.y + c->rect.height) return false;
  Click(top, r.x + 8, r.y + r.height / 2);
  return true;
}

// A cell must equal the text completely. It looks once without waiting and returns the first such
// row, or -1; a test that expects a list still being filled should wait with RowsAre first.
int CBench::RowOf(xcb_window_t top, int id, const std::string& text) {
  const CRows rows = ListRows(top, id);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (std::find(rows[i].begin(), rows[i].end(), text) != rows[i].end()) return static_cast<int>(i);
  return -1;
}

std::string CBench::ControlText(xcb_window_t top, int id) {
  const std::optional<SControl> c = Control(top, id);
  return c ? c->text : std::string();
}

CRows CBench::ListRows(xcb_window_t top, int id) {
  const std::optional<SControl> c = Control(top, id);
  return c ? c->rows : CRows{};
}

::testing::AssertionResult CBench::RowsAre(xcb_window_t top, int id, const CRows& rows,
                                           std::chrono::milliseconds bound) {
  // Asks for the control anew in each round and compares rows, order and cells exactly. The
  // failure lists the rows of the last look, so the message shows what the comparison saw.
  const auto end = Clock::now() + bound;
  for (;;) {
    const std::optional<SControl> c = Control(top, id);
    if (c && c->rows == rows) return ::testing::AssertionSuccess();
    if (Clock::now() >= end) {
      auto failure = ::testing::AssertionFailure();
      if (!c) return failure << "no control " << id;
      failure << "control " << id << " shows " << c->rows.size() << " rows:";
      for (const auto& row : c->rows) {
        failure << "\n ";
        for (const auto& cell : row) failure << " [" << cell << "]";
      }
      return failure;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

::testing::AssertionResult CBench::TextIs(xcb_window_t top, int id, const std::string& text,
                                          std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  for (;;) {
    const std::optional<SControl> c = Control(top, id);
    if (c && c->text == text) return ::testing::AssertionSuccess();
    if (Clock::now() >= end) {
      if (!c) return ::testing::AssertionFailure() << "no control " << id;
      return ::testing::AssertionFailure() << "control " << id << " shows \"" << c->text << "\", not \"" << text << "\"";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

CImage CBench::Screen() {
  CImage image;
  image.pixels = m_x->Image(m_x->Root(), m_width, m_height);
  if (!image.pixels.empty()) {
    image.width = m_width;
    image.height = m_height;
  }
  return image;
}

// Cut out of the picture of the whole screen, so whatever lies over the window is in the image
// too. Parts beyond the screen's edge stay 0, and the image keeps the window's full size.
CImage CBench::Window(xcb_window_t window) {
  const CRect rect = Geometry(window);
  const CImage screen = Screen();
  CImage out;
  if (screen.pixels.empty() || rect.width <= 0 || rect.height <= 0) return out;
  out.width = rect.width;
  out.height = rect.height;
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int sx = rect.x + x, sy = rect.y + y;
      if (sx >= 0 && sy >= 0 && sx < screen.width && sy < screen.height)
        out.pixels[static_cast<std::size_t>(y) * out.width + x] = screen.At(sx, sy);
    }
  }
  return out;
}

::testing::AssertionResult CBench::Matches(const std::function<CImage()>& grab, const std::string& name,
                                           CTolerance tolerance, std::chrono::milliseconds bound) {
  if (!m_error.empty()) return ::testing::AssertionFailure() << "no bench: " << m_error;
  const auto end = Clock::now() + bound;
  if (UpdatingGoldens()) {
    // A golden is written from a settled picture: the same twice in a row.
    CImage last = grab();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      CImage next = grab();
      const bool settled = next.pixels == last.pixels;
      last = std::move(next);
      if (settled || Clock::now() >= end) break;
    }
    return MatchesGolden(last, name, tolerance);
  }
  for (;;) {
    ::testing::AssertionResult result = MatchesGolden(grab(), name, tolerance);
    // A picture is compared at least once, even with a zero bound, and a mismatch counts only when
    // time is up, since the program may still be drawing. `grab` is called anew each round for
    // that reason.
    if (result || Clock::now() >= end) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

::testing::AssertionResult CBench::ScreenMatches(const std::string& name, CTolerance tolerance,
                                                 std::chrono::milliseconds bound) {
  return Matches([this] { return Screen(); }, name, tolerance, bound);
}

::testing::AssertionResult CBench::WindowMatches(xcb_window_t window, const std::string& name, CTolerance tolerance,
                                                 std::chrono::milliseconds bound) {
  return Matches([this, window] { return Window(window); }, name, tolerance, bound);
}

}  // namespace platform::ui::testing
