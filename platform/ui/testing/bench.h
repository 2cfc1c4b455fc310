// The GUI bench of the window programs' tests: one per test.
//
//   CBench bench({.goldens = MY_TEST_DATA, .shots = MY_TEST_SHOTS});
//   ASSERT_TRUE(bench.Error().empty()) << bench.Error();
//   auto program = bench.Start(PROGRAM, {"--flag"});
//   const xcb_window_t top = bench.WaitForWindow("Title");
//   bench.Click(top, 20, 40);
//   bench.Type("alice");
//   bench.Keys({"Tab"});
//   EXPECT_TRUE(bench.WindowMatches(top, "after-login.png"));
//
// It gives the test an X server of its own (Xvfb at 1024x768, or 900x620 where a
// screen of that size is asked for, depth 24), the pinned font configuration
// (every face comes out as DejaVu Sans), TZ=UTC and LANG=C.UTF-8, and a machine
// root of the test's own; the programs it starts inherit all of them. Input goes
// through XTest: the pointer, buttons, text typed as the server's keyboard
// mapping types it, and keys by their X names ("Return", "Tab", "Control_L").
// Screenshots of named steps, of the screen or of one window, are compared with
// the golden PNGs beside the test (golden.h: each test keeps its shots in a
// build-tree folder of its own, with a difference image on a mismatch; only
// OB_UPDATE_GOLDENS=1 writes goldens, never on CI). A comparison retries until the
// program has painted what the golden shows or a bound passes, so tests wait for
// the picture, not for a time.
//
// Controls inside a program's window are drawn into its one X window, so a test
// reaches them through the window layer's control look-up (platform/ui/x11/
// inspect.h), which the bench turns on for the programs it starts
// (KELVO_UI_INSPECT=1): Controls(top) describes the window's controls as the
// program's own window thread sees them, ClickControl(top, id) clicks the
// centre of one, ListRows(top, id) reads a list's rows through the list's own
// messages, and RowsAre waits until a list shows the rows a step should leave.
//
// The daemon stand-in beside the program under test and the check of its ordered
// call log at the end are tools/rarod-standin/testing/standin-beside.h.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/testing/machine-root.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"

namespace platform::ui::testing {

struct CBenchOptions {
  int width = 1024;
  int height = 768;
  // The folder of the test's golden PNGs (beside its sources) and the build-tree
  // folder that keeps each test's screenshots.
  std::string goldens{};
  std::string shots{};
  // Empty: the pinned fonts.conf of the window layer's tests.
  std::string fontsConf{};
};

// A program under test, started with the bench's environment; its standard
// output and error go to files in the test's shot folder. The destructor stops it.
class CProgramUnderTest {
 public:
  CProgramUnderTest(const std::string& program, const std::vector<std::string>& args, const std::string& logStem);
  ~CProgramUnderTest();
  CProgramUnderTest(const CProgramUnderTest&) = delete;
  CProgramUnderTest& operator=(const CProgramUnderTest&) = delete;

  bool Started() const { return m_pid > 0 || m_status >= 0; }
  bool Running();
  // Waits (within the bound) for it to end; its exit status, 128 + signal, or -1
  // when it is still running.
  int Wait(std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Asks it to end (SIGTERM, then SIGKILL after a bound) and returns its status.
  int Stop();
  std::string Output() const;  // what it printed on standard output and error

 private:
  pid_t m_pid = -1;
  int m_status = -1;
  std::string m_log;
};

struct CRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A place a test host printed: one "<name> <x> <y>" line on its output.
struct SPrintedPlace {
  int x = 0;
  int y = 0;
};

// The places the program printed so far, waited for (within the bound) until
// `last` is among them or the program has ended; other lines are passed over.
std::map<std::string, SPrintedPlace> WaitForPlaces(CProgramUnderTest& program, const std::string& last,
                                                   std::chrono::milliseconds bound = std::chrono::seconds(20));

// One control of a program's window, or an item a control draws itself (a
// panel's link: `id` 0, `cls` "item", `name` its name), as the look-up gave it.
struct SControl {
  int depth = 0;  // 1 for the top-level window's children
  int id = 0;
  std::string cls;
  std::string name;
  CRect rect;  // in the top-level window's coordinates
  bool visible = false;
  bool enabled = false;
  bool checked = false;   // a check box or radio button ticked, a drawn item selected
  bool password = false;  // a password edit: its text is never published
  std::string text;       // UTF-8
  std::vector<std::vector<std::string>> rows;  // a list's rows, cell by cell
  std::vector<CRect> rowPlaces;                // where each row is drawn
};

using CRows = std::vector<std::vector<std::string>>;

// The look-up's answer read back: the controls, false when it is not an answer
// or was cut short by the program's bound.
bool ParseControls(const std::string& answer, std::uint32_t serial, std::vector<SControl>* controls);

class CBench {
 public:
  explicit CBench(CBenchOptions options = {});
  ~CBench();
  CBench(const CBench&) = delete;
  CBench& operator=(const CBench&) = delete;

  // Empty when the bench is ready; why it is not otherwise.
  const std::string& Error() const { return m_error; }
  CXClient& X() { return *m_x; }
  const std::filesystem::path& Root() const { return m_root->Path(); }

  std::unique_ptr<CProgramUnderTest> Start(const std::string& program, const std::vector<std::string>& args = {});

  // A mapped top-level window whose title is `title` (a root's child, or one a
  // window manager manages in its frame), waited for within the bound; 0 when
  // none came.
  xcb_window_t WaitForWindow(const std::string& title, std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Every such window now, and one of them not among `known` (a box over a
  // dialog of the same caption, a box after another), waited for.
  std::vector<xcb_window_t> Windows(const std::string& title);
  xcb_window_t WaitForNewWindow(const std::string& title, const std::vector<xcb_window_t>& known,
                                std::chrono::milliseconds bound = std::chrono::seconds(20));
  std::string Title(xcb_window_t window);
  // The top-most pop-up the program placed itself (a drop-down, a menu, a
  // tooltip: a window the window manager does not manage) once one is shown; 0
  // when none comes within the bound.
  xcb_window_t WaitForPopup(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Waits within the bound until the window's title is `title`.
  bool WaitForTitle(xcb_window_t window, const std::string& title,
                    std::chrono::milliseconds bound = std::chrono::seconds(20));
  // The window's place on the screen.
  CRect Geometry(xcb_window_t window);

  // XTest input. Coordinates are the screen's, or a window's own with `window`.
  void Move(int x, int y);
  void Click(int x, int y, int button = 1);
  void Click(xcb_window_t window, int x, int y, int button = 1);
  // Types UTF-8 text (and '\n' as Return): ASCII with the keys the server's
  // keyboard mapping has for it, Shift where the character needs it, any other
  // character on a spare key given it for the press; false when a character
  // cannot be typed (a control character).
  bool Type(const std::string& text);
  // Presses the keys in order and releases them in reverse (a chord such as
  // {"Control_L", "a"}); a name is an X key name or one printable character.
  bool Keys(std::initializer_list<std::string> keys);

  // The controls of a top-level window of a program the bench started, asked of
  // the program and waited for within the bound; empty when it did not answer.
  std::vector<SControl> Controls(xcb_window_t top, std::chrono::milliseconds bound = std::chrono::seconds(10));
  // The control of the id (the first visible one when several share it), or a
  // drawn item by name.
  std::optional<SControl> Control(xcb_window_t top, int id);
  std::optional<SControl> Item(xcb_window_t top, const std::string& name);
  // Waits within the bound until the control of the id is there and `ready`
  // says so of it; the last look at it, or nothing when it never came.
  std::optional<SControl> WaitForControl(xcb_window_t top, int id, const std::function<bool(const SControl&)>& ready,
                                         std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Clicks the centre of a visible control (or drawn item); false when there
  // is none. A link whose text is shorter than its control answers on its text
  // only: ClickControlText clicks 8 pixels into its left end instead.
  bool ClickControl(xcb_window_t top, int id, int button = 1);
  bool ClickControlText(xcb_window_t top, int id, int button = 1);
  bool ClickItem(xcb_window_t top, const std::string& name, int button = 1);
  // Clicks a list's row (40 pixels in, past a check box and an icon, or its
  // middle when narrower); false when the list has no such row in sight.
  bool ClickRow(xcb_window_t top, int id, int row, int button = 1);
  // Clicks the check box of a check-box list's row, at the row's start.
  bool TickRow(xcb_window_t top, int id, int row);
  // The first row of the list with a cell of this text, or -1.
  int RowOf(xcb_window_t top, int id, const std::string& text);
  // The control's text (UTF-8), empty when there is none.
  std::string ControlText(xcb_window_t top, int id);
  // Waits within the bound until the control shows this text (typed keys reach
  // the program after Type returns); the text it showed last otherwise.
  ::testing::AssertionResult TextIs(xcb_window_t top, int id, const std::string& text,
                                    std::chrono::milliseconds bound = std::chrono::seconds(20));
  // A list's rows through its own messages (list views cell by cell).
  CRows ListRows(xcb_window_t top, int id);
  // Waits within the bound until the list shows exactly these rows; the rows
  // it showed last otherwise.
  ::testing::AssertionResult RowsAre(xcb_window_t top, int id, const CRows& rows,
                                     std::chrono::milliseconds bound = std::chrono::seconds(20));

  // The screen, or one window as the screen shows it.
  CImage Screen();
  CImage Window(xcb_window_t window);
  // Compares a named step with its golden (`name` is the golden's file name),
  // grabbing again until it matches or the bound passes; the last grab is kept.
  ::testing::AssertionResult ScreenMatches(const std::string& name, CTolerance tolerance = {},
                                           std::chrono::milliseconds bound = std::chrono::seconds(10));
  ::testing::AssertionResult WindowMatches(xcb_window_t window, const std::string& name, CTolerance tolerance = {},
                                           std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  ::testing::AssertionResult Matches(const std::function<CImage()>& grab, const std::string& name,
                                     CTolerance tolerance, std::chrono::milliseconds bound);
  bool KeyFor(std::uint32_t keysym, std::uint8_t* code, bool* shift);
  // Whether a window manager manages the window (it has WM_STATE).
  bool Managed(xcb_window_t window);
  void LoadKeyboardMapping();

  std::string m_error;
  std::unique_ptr<ob_test::CMachineRoot> m_root;
  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_x;
  int m_width;
  int m_height;
  std::uint8_t m_minKeycode = 0;
  int m_perKeycode = 0;
  std::vector<std::uint32_t> m_keysyms;
  int m_started = 0;
  std::uint32_t m_serial = 0;
};

}  // namespace platform::ui::testing
