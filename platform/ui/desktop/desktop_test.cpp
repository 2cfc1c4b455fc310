// The desktop's calls: monitors and the work area (headless and from the window
// manager's _NET_WORKAREA), window animations, and ShellExecuteW handing a
// document or address to xdg-open as one argument.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/errors.h"
#include "platform/ui/desktop/multimon.h"
#include "platform/ui/desktop/shellapi.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/parameters.h"
#include "platform/ui/x11/x11.h"

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;

namespace {

// Leaves each message to DefWindowProcW, so what the tests see is the layer's default window
// behaviour.
LRESULT CALLBACK Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Makes a 200 by 100 window that is still hidden, since the default style lacks WS_VISIBLE; the
// animation test starts from that state. The caller destroys the window.
HWND MakeTop(int x, int y, DWORD style = WS_OVERLAPPEDWINDOW) {
  // The static initialiser registers the class on the first call and not again, as a class name
  // can't be registered twice in one process.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Plain;
    wc.lpszClassName = L"DesktopTestTop";
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  return CreateWindowExW(0, L"DesktopTestTop", L"t", style, x, y, 200, 100, nullptr, nullptr, nullptr, nullptr);
}

class DesktopHeadless : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KELVO_UI_HEADLESS", "1", 1); }
  // The work area is the process's (the desktop's): a test that sets one gives
  // it back, so the tests after it see the desktop's.
  void TearDown() override { SystemParametersInfoW(SPI_SETWORKAREA, 0, nullptr, 0); }
};

TEST_F(DesktopHeadless, OneMonitorWithTheWorkArea) {
  // The window at (10,10) reaches (210,110) and so overlaps the 1024 by 768 desktop; the one at
  // (5000,5000) lies wholly outside it.
  platform::ui::SetDesktopSize(1024, 768);
  HWND on = MakeTop(10, 10);
  HWND off = MakeTop(5000, 5000);
  HMONITOR m = MonitorFromWindow(on, MONITOR_DEFAULTTONULL);
  ASSERT_NE(m, nullptr);
  // Off the desktop, the flag decides: DEFAULTTONULL gives null, the other two give the one
  // monitor. The point (-5,-5) is probed as a one-pixel rectangle ending at (-4,-4), which misses
  // the desktop too.
  EXPECT_EQ(MonitorFromWindow(off, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromWindow(off, MONITOR_DEFAULTTONEAREST), m);
  EXPECT_EQ(MonitorFromPoint(POINT{-5, -5}, MONITOR_DEFAULTTOPRIMARY), m);

  // Forty pixels shorter than the desktop, so a mix-up of rcWork and rcMonitor would show in the
  // bottom edges.
  RECT work{0, 0, 1024, 728};
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETWORKAREA, 0, &work, 0));
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfo(m, &info));
  EXPECT_EQ(info.rcMonitor.right, 1024);
  EXPECT_EQ(info.rcMonitor.bottom, 768);
  EXPECT_EQ(info.rcWork.bottom, 728);
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  MONITORINFOEXW ex{};
  // The size is what tells GetMonitorInfoW that there is room for szDevice behind the MONITORINFO
  // part.
  ex.cbSize = sizeof ex;
  ASSERT_TRUE(GetMonitorInfoW(m, &ex));
  EXPECT_EQ(std::wstring(ex.szDevice), L"\\\\.\\DISPLAY1");
  info.cbSize = 3;
  EXPECT_FALSE(GetMonitorInfo(m, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // ex still has a valid size, so the handle alone makes this fail: a window's handle is not the
  // monitor's.
  EXPECT_FALSE(GetMonitorInfo(reinterpret_cast<HMONITOR>(on), &ex));
  DestroyWindow(on);
  DestroyWindow(off);
}

TEST_F(DesktopHeadless, AnimationsEndInTheirFinalState) {
  HWND top = MakeTop(10, 10);
  const RECT a{0, 0, 10, 10}, b{20, 20, 60, 40};
  EXPECT_TRUE(DrawAnimatedRects(top, IDANI_CAPTION, &a, &b));
  EXPECT_FALSE(DrawAnimatedRects(top, IDANI_CAPTION, nullptr, &b));

  // The rows run in order on one window, and each starts from the visibility the row before it
  // left. Moving or removing a row changes what the later ones should return.
  const struct {
    DWORD flags;
    bool ok;
    bool visibleAfter;
  } steps[] = {
      {AW_HIDE | AW_BLEND, false, false},               // already hidden
      {AW_BLEND | AW_SLIDE | AW_ACTIVATE, false, false},  // blend and slide at once
      {AW_BLEND | AW_ACTIVATE, true, true},
      {AW_SLIDE | AW_VER_POSITIVE, false, true},        // already shown
      {AW_HIDE | AW_SLIDE | AW_HOR_NEGATIVE, true, false},
      {AW_CENTER, true, true},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(AnimateWindow(top, 200, s.flags) != FALSE, s.ok) << std::hex << s.flags;
    EXPECT_EQ(IsWindowVisible(top) != FALSE, s.visibleAfter) << std::hex << s.flags;
    // Activation is checked where the row both succeeds and asks for it; a refused AW_ACTIVATE
    // must not be expected to activate anything.
    if (s.ok && (s.flags & AW_ACTIVATE)) {
      EXPECT_EQ(GetActiveWindow(), top);
    }
  }
  DestroyWindow(top);
  // The handle is dead by now, so the call fails at its IsWindow check, before the flags matter.
  EXPECT_FALSE(AnimateWindow(top, 200, AW_BLEND));
}

TEST_F(DesktopHeadless, NoTrayWithoutADisplay) {
  HWND top = MakeTop(0, 0);
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = top;
  nid.uID = 1;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid));
  // A size that fits no version of the structure is reported as a bad parameter, whereas the call
  // above had a good size and failed for want of a tray.
  nid.cbSize = 12;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DestroyWindow(top);
}

// ShellExecuteW with a stand-in xdg-open on PATH that writes its arguments down.
class ShellExecute : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/shellexec-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    // Each argument goes on a line of its own, so a split argument would show as extra lines. The
    // output is renamed into place when complete, which keeps Args() from reading a half-written
    // file.
    std::ofstream(m_dir + "/xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.part\"\n"
                                       << "pwd >> \"$0.part\"\nmv \"$0.part\" \"$0.args\"\n";
    chmod((m_dir + "/xdg-open").c_str(), 0755);
    m_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (m_dir + ":" + m_path).c_str(), 1);
  }
  void TearDown() override {
    // PATH is restored before the rm below, which the shell has to find on it; a test may have
    // left it pointing nowhere.
    setenv("PATH", m_path.c_str(), 1);
    std::system(("rm -rf " + m_dir).c_str());
  }
  // What the stand-in was given (its arguments, then its working directory).
  std::string Args() {
    const std::string path = m_dir + "/xdg-open.args";
    // ShellExecuteW doesn't wait for the handler, so this polls for up to 2000 times 5 ms, about
    // ten seconds. If the file never comes, the result is an empty string and the caller's
    // comparison fails.
    for (int i = 0; i < 2000 && access(path.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    // Removed so that the next call waits for its own run and doesn't read this one's answer.
    unlink(path.c_str());
    return s.str();
  }
  std::string m_dir;
  std::string m_path;
};

TEST_F(ShellExecute, OpensThroughXdgOpenWithOneArgument) {
  // A document that exists (a missing one is refused) whose name a shell would run.
  const std::string name = "a b'c\";$(touch pwned)`id`";
  // Created without an execute bit, so it counts as a document and goes to the handler instead of
  // being run.
  std::ofstream(m_dir + "/" + name) << "text\n";
  const std::wstring hostile = std::wstring(m_dir.begin(), m_dir.end()) + L"/a b'c\";$(touch pwned)`id`";
  HINSTANCE r = ShellExecuteW(nullptr, L"open", hostile.c_str(), nullptr, L"/tmp", SW_SHOWNORMAL);
  EXPECT_GT(reinterpret_cast<std::intptr_t>(r), 32);
  EXPECT_EQ(Args(), m_dir + "/" + name + "\n/tmp\n");
  // Had a shell read the name, its touch would have left this file in a working folder.
  EXPECT_NE(access((m_dir + "/pwned").c_str(), F_OK), 0);
  EXPECT_NE(access("/tmp/pwned", F_OK), 0);

  // No verb is "open"; an address goes as it is; a leading dash stays a name (a
  // relative name is made absolute against the folder given).
  EXPECT_GT(reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, nullptr, L"https://example.test/?q=1&r=2",
                                                           nullptr, nullptr, SW_SHOW)),
            32);
  // The address is 29 characters and its newline the 30th. The working folder after it is left
  // out, as the call named none.
  EXPECT_EQ(Args().substr(0, 30), "https://example.test/?q=1&r=2\n");
  std::ofstream(m_dir + "/--help") << "text\n";
  const std::wstring folder(m_dir.begin(), m_dir.end());
  // Joined to the folder, the name starts with a slash, so the handler can't take it for an
  // option.
  ShellExecuteW(nullptr, L"open", L"--help", nullptr, folder.c_str(), SW_SHOW);
  EXPECT_EQ(Args(), m_dir + "/--help\n" + m_dir + "\n");
  const std::wstring doc = folder + L"/--help";

  // doc exists, so its row is refused for the parameters and not for a missing file. The print row
  // fails on its verb before the path is looked at.
  const struct {
    const wchar_t* verb;
    const wchar_t* file;
    const wchar_t* params;
    std::intptr_t result;
  } refused[] = {
      {L"print", L"/tmp/x", nullptr, SE_ERR_NOASSOC},
      {L"open", L"", nullptr, SE_ERR_FNF},
      {L"open", nullptr, nullptr, SE_ERR_FNF},
      {L"open", doc.c_str(), L"--flag", SE_ERR_NOASSOC},
      {L"open", L"/nonexistent/kelvo/x", nullptr, SE_ERR_FNF},
  };
  for (const auto& c : refused)
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, c.verb, c.file, c.params, nullptr, SW_SHOW)),
              c.result);

  // No handler on the machine.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"open", doc.c_str(), nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
}

TEST(DesktopX11, WorkAreaFromTheWindowManager) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  CXvfb xvfb;
  std::string error;
  // The server must be up before the first call that looks for a display.
  ASSERT_TRUE(xvfb.Start(&error, "1280x1024x24")) << error;
  ASSERT_TRUE(platform::ui::HasDisplay());
  // The screen is the desktop, and its work area is the screen until a window
  // manager says otherwise.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, 1280);
  EXPECT_EQ(work.bottom, 1024);
  CXClient wm;
  // The property holds x, y, width and height, not edges: a top of 30 and a height of 964 give the
  // bottom of 994 expected below.
  const uint32_t area[] = {0, 30, 1280, 964};
  xcb_change_property(wm.Conn(), XCB_PROP_MODE_REPLACE, wm.Root(), wm.Atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 32,
                      4, area);
  // xcb buffers its requests, so the change is synced before the work area is read again.
  wm.Sync();
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.top, 30);
  EXPECT_EQ(work.bottom, 994);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HWND top = MakeTop(10, 10);
  ASSERT_TRUE(GetMonitorInfo(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &info));
  EXPECT_EQ(info.rcWork.top, 30);
  // The window manager's panel space comes off rcWork alone; the monitor keeps the full 1024.
  EXPECT_EQ(info.rcMonitor.bottom, 1024);
  DestroyWindow(top);
}

}  // namespace

namespace {

TEST(DesktopX11Dpi, TheDesktopsXftDpiSetting) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  CXvfb xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(&error)) << error;
  {
    // Set by the desktop before the program starts.
    CXClient desktop;
    // The setting stands on the second line, so finding it takes a search through the resource
    // text and not just a look at its start.
    const std::string db = "Xft.antialias:\t1\nXft.dpi:\t144\n";
    xcb_change_property(desktop.Conn(), XCB_PROP_MODE_REPLACE, desktop.Root(), XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(db.size()), db.data());
    desktop.Sync();
  }
  ASSERT_TRUE(platform::ui::HasDisplay());
  // 144 is one and a half times the usual 96, so a fallback to the usual value would fail here.
  EXPECT_EQ(platform::ui::DisplayDpi(), 144);
}

}  // namespace
