// Independent check of the console's start: KelvoAdmin started on the
// workstation's road ("-i 1": the authentication client's session is open, so
// the login is answered at once and no dialog is shown) on the GUI bench's X
// server against the daemon stand-in, timed from the process's start to the
// first paint of its shell as it settles: the frame is looked for every
// millisecond or so, then its pixels are read back (GetImage on a connection of
// the driver's own) every millisecond or so until they have not changed for a
// second; the time is that of the first read of the picture it settled to.
// Beside it in each repetition, which goes first alternating: a Tk program of
// the same shape (admin-shape-indep.tcl: banner, navigation tree, a page of
// fields, status bar) in a window of the frame's size and place, timed the same
// way, and a bare cmidConnectToRarod to the same stand-in. Glibc's defaults.
//
//   indep-admin-startup [repetitions (7)]
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmid/cmid.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "indep.h"
#include "platform/ui/testing/bench.h"
#include "platform/ui/testing/golden.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/world.h"

namespace {

namespace fs = std::filesystem;
using platform::ui::testing::CBench;
using platform::ui::testing::CProgramUnderTest;

// The frame's title in a run in the console's own language (Russian).
const char kFrameTitle[] = "Kelvo: администрирование";
const char kShapeTitle[] = "Kelvo shape";
// A picture unchanged this long has settled; a start not settled within the
// bound is a failure of the run.
constexpr double kSettle = 1.0, kBound = 30.0;

// The program under test now, for the run's stop.
std::atomic<CProgramUnderTest*> g_running{nullptr};

struct SStart {
  bool ok = false;
  double mapped = 0;   // the window first seen mapped, from the process's start
  double painted = 0;  // the first read of the settled picture
  int reads = 0;
  std::size_t hash = 0;
  xcb_window_t window = 0;
};

// The mapped top-level window of this title, or 0.
xcb_window_t Find(CBench& bench, const std::string& title) {
  xcb_connection_t* conn = bench.X().Conn();
  xcb_window_t found = 0;
  auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, bench.X().Root()), nullptr);
  if (tree == nullptr) return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
    auto* a = xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, children[i]), nullptr);
    const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (viewable && bench.Title(children[i]) == title) found = children[i];
  }
  std::free(tree);
  return found;
}

void SleepToNextMillisecond(double since) {
  const double next = since + 0.001;
  const double now = indep::Seconds();
  if (next > now) std::this_thread::sleep_for(std::chrono::duration<double>(next - now));
}

// Starts the program and times it until its window's picture settles.
SStart Time(CBench& bench, const std::string& program, const std::vector<std::string>& args,
            const std::string& title, std::unique_ptr<CProgramUnderTest>* started) {
  SStart s;
  const double t0 = indep::Seconds();
  *started = bench.Start(program, args);
  g_running = started->get();
  xcb_connection_t* conn = bench.X().Conn();
  while ((s.window = Find(bench, title)) == 0) {
    if (indep::Seconds() - t0 > kBound || !(*started)->Running()) return s;
    SleepToNextMillisecond(indep::Seconds());
  }
  s.mapped = indep::Seconds() - t0;
  std::string last;
  double changed = -1, lastRead = 0;
  for (;;) {
    const double sent = indep::Seconds();
    if (sent - t0 > kBound) return s;
    auto* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, s.window), nullptr);
    if (g == nullptr) return s;
    const std::uint16_t w = g->width, h = g->height;
    std::free(g);
    auto* image = xcb_get_image_reply(
        conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, s.window, 0, 0, w, h, ~0u), nullptr);
    lastRead = indep::Seconds();
    if (image != nullptr) {
      ++s.reads;
      const auto* data = reinterpret_cast<const char*>(xcb_get_image_data(image));
      const std::size_t size = static_cast<std::size_t>(xcb_get_image_data_length(image));
      // The size is part of the picture: a frame that grows has changed.
      std::string now = std::to_string(w) + "x" + std::to_string(h) + ":";
      now.append(data, size);
      std::free(image);
      if (changed < 0 || now != last) {
        last = std::move(now);
        changed = sent;
      }
      if (lastRead - changed >= kSettle) break;
    }
    SleepToNextMillisecond(sent);
  }
  s.painted = changed - t0;
  s.hash = std::hash<std::string>()(last);
  s.ok = true;
  return s;
}

// The console closed as a user closes it (Alt+F4 to its frame, which has the
// keyboard: no window manager, the focus follows the pointer), so it ends
// through its regular end; the Tk program, or a console that did not end, stopped.
void Close(CBench& bench, std::unique_ptr<CProgramUnderTest>& program, bool console) {
  if (console && bench.Keys({"Alt_L", "F4"})) program->Wait(std::chrono::seconds(20));
  program->Stop();
  g_running = nullptr;
  program.reset();
}

void PrintLine(const char* what, const std::vector<double>& v) { indep::Print(what, v, "ms", 1000); }

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv,
               "indep-admin-startup [repetitions (7)]\n"
               "  KelvoAdmin -i 1 (the client's session open: no login dialog) on an X server of its own against\n"
               "  the daemon stand-in, from the process's start to the first read of the picture its frame\n"
               "  settles to (read every millisecond, settled after 1 s unchanged); beside it a Tk program of\n"
               "  the same shape timed the same way and a bare cmidConnectToRarod to the same stand-in");
  const long repetitions = indep::Arg(argc, argv, 1, 7);
  if (argc > 2) {
    std::fprintf(stderr, "bad argument 2: %s (one argument at most)\n", argv[2]);
    return 2;
  }
  std::printf("allocator: glibc's defaults\n");
  std::fflush(stdout);

  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string console = (self.parent_path() / "KelvoAdmin").string();
  const std::string shape = INDEP_ADMIN_SHAPE;
  if (!fs::exists(console)) {
    std::fprintf(stderr, "no %s (build the KelvoAdmin target)\n", console.c_str());
    return 1;
  }

  int status = 0;
  {
    indep::CMachineRoot root;
    // Every fixture's temporary folder (the bench's and the world's machine
    // roots) inside this one.
    ::setenv("TMPDIR", root.Path().c_str(), 1);
    // On SIGINT or SIGTERM: the program under test stopped, the machine root
    // removed, and the end; the X server goes with the driver (it is started to
    // end with its parent). Caught, not blocked: the bench starts its X server
    // and programs with this process's signal mask.
    indep::StopOnSignals({.caught = true, .steps = [] {
                            if (CProgramUnderTest* p = g_running.load()) p->Stop();
                          }});

    platform::ui::testing::SetGoldenFolders("", (root.Path() / "logs").string());
    CBench bench({.shots = (root.Path() / "logs").string()});
    if (!bench.Error().empty()) {
      std::fprintf(stderr, "%s\n", bench.Error().c_str());
      return 1;
    }
    auto& world = rarod_standin::CWorld::Get({.prefix = "indep-admin", .instances = {"1"}});
    rarod_standin::CConsoleModel consoleModel;
    rarod_standin::CSettingsModel settings;
    // The daemon as a fresh console finds it; the program's modules where it lies.
    const auto prepare = [&] {
      world.Reset();
      consoleModel.Install(world.Model());
      settings.Install(world.Model());
      world.SetInstance("1", {});
      ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
      CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
      key.SetValue(L"InstallDir", FromUtf8(self.parent_path().string()));
    };
    ::unsetenv("KELVO_UI_LANG");
    std::wstring host = FromUtf8(world.Standin().Address()), port = std::to_wstring(world.Standin().Port());
    if (host.empty()) host = L"127.0.0.1";

    std::unique_ptr<CProgramUnderTest> program;
    std::vector<std::string> shapeArgs;
    const auto startConsole = [&] {
      prepare();
      SStart s = Time(bench, console, {"-i", "1"}, kFrameTitle, &program);
      if (!s.ok) std::fprintf(stderr, "the console's frame did not settle:\n%s\n", program->Output().c_str());
      if (s.ok && shapeArgs.empty()) {
        const auto place = bench.Geometry(s.window);
        shapeArgs = {shape, kShapeTitle, std::to_string(place.width), std::to_string(place.height),
                     std::to_string(place.x), std::to_string(place.y)};
        std::printf("the console's frame: %dx%d at %d,%d\n", place.width, place.height, place.x, place.y);
      }
      Close(bench, program, true);
      return s;
    };
    const auto startShape = [&] {
      SStart s = Time(bench, "/usr/bin/wish", shapeArgs, kShapeTitle, &program);
      if (!s.ok) std::fprintf(stderr, "the Tk program's window did not settle:\n%s\n", program->Output().c_str());
      Close(bench, program, false);
      return s;
    };
    const auto connect = [&] {
      const double t = indep::Seconds();
      cmidConnectToRarod(host, port, 60);
      return indep::Seconds() - t;
    };

    // Warm-up: one of each, untimed (the programs' files in the page cache).
    connect();
    const SStart warmConsole = startConsole();
    if (!warmConsole.ok) return 1;
    const SStart warmShape = startShape();
    if (!warmShape.ok) return 1;

    std::vector<double> consoleTimes, consoleMapped, shapeTimes, shapeMapped, connects, beyond, ratios;
    int consoleReads = 0, shapeReads = 0, otherPictures = 0;
    for (long r = 0; r < repetitions; ++r) {
      SStart c, t;
      double k = 0;
      if (r % 2 == 0) {
        k = connect();
        c = startConsole();
        t = startShape();
      } else {
        t = startShape();
        k = connect();
        c = startConsole();
      }
      if (!c.ok || !t.ok) {
        status = 1;
        break;
      }
      if (c.hash != warmConsole.hash || t.hash != warmShape.hash) ++otherPictures;
      consoleTimes.push_back(c.painted);
      consoleMapped.push_back(c.mapped);
      shapeTimes.push_back(t.painted);
      shapeMapped.push_back(t.mapped);
      connects.push_back(k);
      beyond.push_back(c.painted - k);
      ratios.push_back(c.painted / t.painted);
      consoleReads += c.reads;
      shapeReads += t.reads;
      std::printf("repetition %ld: console %.1f ms (mapped %.1f), Tk %.1f ms (mapped %.1f), connect %.2f ms\n", r + 1,
                  c.painted * 1000, c.mapped * 1000, t.painted * 1000, t.mapped * 1000, k * 1000);
      std::fflush(stdout);
    }
    if (!consoleTimes.empty()) {
      PrintLine("console: start to the settled shell painted", consoleTimes);
      PrintLine("console: start to its frame mapped", consoleMapped);
      PrintLine("console: beyond the connect", beyond);
      PrintLine("bare cmidConnectToRarod", connects);
      PrintLine("Tk program of the same shape: start to painted", shapeTimes);
      PrintLine("Tk program: start to its window mapped", shapeMapped);
      std::printf("console / Tk: %.3fx of the medians; each repetition's own %.3fx (%.3f, %.3f)\n",
                  indep::Of(consoleTimes).median / indep::Of(shapeTimes).median, indep::Of(ratios).median,
                  indep::Of(ratios).min, indep::Of(ratios).max);
      std::printf("reads of the window a start: console %.0f, Tk %.0f; repetitions settling to another picture "
                  "than the warm-up's: %d\n",
                  static_cast<double>(consoleReads) / consoleTimes.size(),
                  static_cast<double>(shapeReads) / shapeTimes.size(), otherPictures);
    }
  }
  return status;
}
