// Independent check of the console's users page: 10,000 principals (every
// tenth with a security marker: a level and a category) served by the daemon
// stand-in on loopback; the page made on the headless window layer under a host
// window as its tests make it (CUsersPage, Create, shown at the host's size),
// with the system's fonts, its own loader gathering, the thread's messages
// pumped until the list holds every row and nothing of the host, the page or the
// list is left to paint.
// Beside it a bare cmidEnumPrincipals of the same principals on the same
// connection, from a thread of its own (the page's thread owns windows). The
// first visit is that of a fresh process: the driver starts itself again for
// each process, whose first visit goes before or after its first bare
// enumeration by turns; then the repeats, the visit and the enumeration
// alternating which goes first. Pinned allocator.
//
//   indep-users-page [processes (6)] [repeats a process (6)]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmid/cmid.h"
#include "cmid/testing/own-call.h"
#include "indep.h"
#include "platform/ui/commctrl/commctrl.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/standin-users.h"
#include "users-common.h"
#include "users-page.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPrincipals = 10000;
constexpr int kHostWidth = 760, kHostHeight = 520;

// Pumps the thread's messages until `done` holds; false after 60 s.
template <typename Done>
bool PumpUntil(Done done) {
  const double deadline = indep::Seconds() + 60;
  while (!done()) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (indep::Seconds() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

bool LeftToPaint(HWND window) { return window != nullptr && GetUpdateRect(window, nullptr, FALSE) != FALSE; }

// One visit: the page made, loaded and painted; its time, or a negative one
// when it did not come.
double Visit(HWND host) {
  const double t0 = indep::Seconds();
  auto page = std::make_unique<kelvo_users::CUsersPage>(nullptr);
  if (page->Create(host) == nullptr) return -1;
  RECT client{};
  GetClientRect(host, &client);
  SetWindowPos(page->GetHwnd(), nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_SHOWWINDOW);
  const bool shown = PumpUntil([&] {
    if (!page->IsLoaded()) return false;
    HWND list = page->List();
    if (list == nullptr || SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) != static_cast<LRESULT>(kPrincipals))
      return false;
    return !LeftToPaint(host) && !LeftToPaint(page->GetHwnd()) && !LeftToPaint(list);
  });
  const double took = indep::Seconds() - t0;
  const std::size_t held = page->Principals();
  DestroyWindow(page->GetHwnd());
  page.reset();
  PumpUntil([] { return true; });
  if (!shown || held != kPrincipals) {
    std::fprintf(stderr, "the page did not show every row (%zu of %zu)\n", held, kPrincipals);
    return -1;
  }
  return took;
}

double Enumerate() {
  return ob_test::OwnCall([] {
    std::vector<rarod::user_info_t> users;
    const double t0 = indep::Seconds();
    cmidEnumPrincipals(L"", false, &users);
    const double took = indep::Seconds() - t0;
    return users.size() == kPrincipals ? took : -1.0;
  });
}

// The process of one first visit and its repeats: prints "first <page> <enum>"
// and "repeat <page> <enum>" lines, in seconds.
int Child(long repeats, bool visitFirst) {
  // The system's fonts, as the console has them: the window layer's pinned
  // test font leaves out the font setup a user's first visit pays.
  ::setenv("KELVO_UI_HEADLESS", "1", 1);
  indep::CMachineRoot root;

  rarod_standin::CRarodModel model;
  model.SetCallLog(false);
  rarod_standin::CSettingsModel settings;
  rarod_standin::CUsersModel users;
  rarod_standin::CInfraModel infra;
  settings.Install(model);
  users.Install(model);
  infra.Install(model);
  const auto category = settings.AddCategory(L"Finance", L"", 0x0000FF);
  for (std::size_t i = 0; i < kPrincipals; ++i) {
    wchar_t name[64];
    std::swprintf(name, 64, L"user%05zu@KELVO.TEST", i);
    settings.AddPrincipal(kelvo_users::MakeUserInfo(name, name));
    if (i % 10 == 0) settings.SetPartaker({name, rarod::partaker_type_t::User, 3000, 0, category});
  }
  rarod_standin::CRarodStandin standin(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(standin.Port());
  ob_test::OwnCall([&] { cmidConnectToRarod(host, port, 60); });

  InitCommonControls();
  HWND window = CreateWindowExW(0, L"Static", L"host", WS_POPUP | WS_VISIBLE, 0, 0, kHostWidth, kHostHeight, nullptr,
                                nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;

  double page = 0, enumeration = 0;
  if (visitFirst) {
    page = Visit(window);
    enumeration = Enumerate();
  } else {
    enumeration = Enumerate();
    page = Visit(window);
  }
  if (page < 0 || enumeration < 0) return 1;
  std::printf("first %.9f %.9f\n", page, enumeration);
  for (long r = 0; r < repeats; ++r) {
    if (r % 2 == 0) {
      enumeration = Enumerate();
      page = Visit(window);
    } else {
      page = Visit(window);
      enumeration = Enumerate();
    }
    if (page < 0 || enumeration < 0) return 1;
    std::printf("repeat %.9f %.9f\n", page, enumeration);
  }
  std::fflush(stdout);
  DestroyWindow(window);
  return 0;
}

// The driver again as a process of one first visit; its output, and false when
// it failed.
bool RunChild(long repeats, bool visitFirst, std::string* out) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string r = std::to_string(repeats), first = visitFirst ? "visit" : "enum";
  std::string self = "/proc/self/exe", mode = "--process";
  std::vector<char*> argv{self.data(), mode.data(), const_cast<char*>(r.c_str()), const_cast<char*>(first.c_str()),
                          nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  indep::ChildSignals(&attributes);
  const pid_t pid = indep::StartChild([&] {
    pid_t started = -1;
    return posix_spawn(&started, "/proc/self/exe", &actions, &attributes, argv.data(), environ) == 0 ? started : -1;
  });
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return false;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  indep::DropChild(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void PrintMs(const char* what, const std::vector<double>& v) { indep::Print(what, v, "ms", 1000); }

}  // namespace

int main(int argc, char** argv) {
  // A process of one first visit, started by the driver below.
  if (argc == 4 && std::strcmp(argv[1], "--process") == 0)
    return Child(std::strtol(argv[2], nullptr, 10), std::strcmp(argv[3], "visit") == 0);
  indep::Usage(argc, argv,
               "indep-users-page [processes (6)] [repeats a process (6)]\n"
               "  the users page with 10,000 principals (a tenth with a marker) made on the headless window layer,\n"
               "  its loader gathering from the daemon stand-in on loopback, until the list holds every row and\n"
               "  the page is painted; beside it a bare cmidEnumPrincipals of the same principals. Each process's\n"
               "  first visit reported apart from its repeats. Allocator pinned");
  const long processes = indep::Arg(argc, argv, 1, 6);
  const long repeats = indep::Arg(argc, argv, 2, 6);
  if (argc > 3) {
    std::fprintf(stderr, "bad argument 3: %s (two arguments at most)\n", argv[3]);
    return 2;
  }
  indep::PinAllocator(argv);
  // The processes' machine roots inside this one (TMPDIR names it).
  indep::CMachineRoot root;
  ::setenv("TMPDIR", root.Path().c_str(), 1);
  // On SIGINT or SIGTERM the process of the visit is stopped and the machine
  // root, with the process's own inside it, removed.
  indep::StopOnSignals({.grace = 10});

  int status = 0;
  std::vector<double> firstPage, firstEnum, firstBeyond, firstPageVisitFirst, firstPageEnumFirst;
  std::vector<double> repeatMedians, repeatEnumMedians, repeatBeyondMedians, allRepeats, allRepeatEnums;
  for (long p = 0; p < processes; ++p) {
    const bool visitFirst = p % 2 == 0;
    std::string out;
    if (!RunChild(repeats, visitFirst, &out)) {
      if (indep::Stopping()) indep::Fail("");  // the run's stop ended the process: waits for that end
      std::fprintf(stderr, "process %ld failed:\n%s\n", p + 1, out.c_str());
      status = 1;
      break;
    }
    std::istringstream lines(out);
    std::string kind;
    double page = 0, enumeration = 0;
    std::vector<double> pages, enums, beyond;
    while (lines >> kind >> page >> enumeration) {
      if (kind == "first") {
        firstPage.push_back(page);
        firstEnum.push_back(enumeration);
        firstBeyond.push_back(page - enumeration);
        (visitFirst ? firstPageVisitFirst : firstPageEnumFirst).push_back(page);
      } else {
        pages.push_back(page);
        enums.push_back(enumeration);
        beyond.push_back(page - enumeration);
        allRepeats.push_back(page);
        allRepeatEnums.push_back(enumeration);
      }
    }
    if (!pages.empty()) {
      repeatMedians.push_back(indep::Of(pages).median);
      repeatEnumMedians.push_back(indep::Of(enums).median);
      repeatBeyondMedians.push_back(indep::Of(beyond).median);
    }
    std::printf("process %ld (%s first): first visit %.1f ms, its enumeration %.1f ms; repeats %.1f ms, "
                "enumeration %.1f ms (medians)\n",
                p + 1, visitFirst ? "the visit" : "the enumeration", firstPage.back() * 1000,
                firstEnum.back() * 1000, pages.empty() ? 0.0 : indep::Of(pages).median * 1000,
                enums.empty() ? 0.0 : indep::Of(enums).median * 1000);
    std::fflush(stdout);
  }
  PrintMs("first visit: page made to painted", firstPage);
  PrintMs("first visit: the process's first bare enumeration", firstEnum);
  PrintMs("first visit: beyond the enumeration", firstBeyond);
  PrintMs("first visit, made before the first enumeration", firstPageVisitFirst);
  PrintMs("first visit, made after the first enumeration", firstPageEnumFirst);
  PrintMs("repeats: page made to painted (processes' medians)", repeatMedians);
  PrintMs("repeats: bare enumeration (processes' medians)", repeatEnumMedians);
  PrintMs("repeats: beyond the enumeration (processes' medians)", repeatBeyondMedians);
  PrintMs("repeats: page, every repeat", allRepeats);
  PrintMs("repeats: bare enumeration, every repeat", allRepeatEnums);
  return status;
}
