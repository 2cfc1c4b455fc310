// KelvoAdmin: the management console.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/utf8.h"
#include "console-pages/data-loader.h"
#include "console-pages/page-calls.h"
#include "platform/base/program-info.h"
#include "platform/fault/fault.h"
#include "platform/ui/x11/x11.h"
#include "area-pages.h"
#include "console-app.h"
#include "pages.h"
#include "startup.h"

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "KelvoAdmin",
          "usage: KelvoAdmin [-i <instance id>]\n"
          "  -i, --instance-id  manage the server of this workstation's instance of the\n"
          "                     authentication service (without it, log in to a server)\n")) {
    return *status;
  }
  try {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(FromUtf8(argv[i]));
    // A wrong command line ends the run with its own code first; a right one
    // needs a display.
    bool lineParses = true;
    try {
      admin::ParseCommandLine(args);
    } catch (const std::exception&) {
      lineParses = false;
    }
    if (const std::string why = lineParses ? platform::ui::NoDisplayMessage() : std::string(); !why.empty()) {
      std::fprintf(stderr, "KelvoAdmin: %s\n", why.c_str());
      return 1;
    }
    admin::RegisterShellPages();
    admin::RegisterAreaPages();
    const int status = admin::ConsoleMain(args);
    // The console has closed its windows and ended what it joins. A page or
    // dialog closed while its daemon call was out let that call's worker go at
    // once, and so did a page whose own job (the deployment page's refresh)
    // was still running: its call is still made, within the bound, before the
    // process leaves. A load or a job let go after its bound, or a call past
    // this one, is still inside the client library and would run on while the
    // statics it uses are destroyed. So the process leaves here with its
    // status, its output flushed and its own temporary folder of last resort
    // removed, before any static goes.
    // A page closed while its load was out let the load go at once: the page
    // object is kept until the load has ended, and freed here, within what is
    // left of the same bound; a page freed here may let its own calls and jobs
    // go in turn, and they too are waited for within what is left.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs);
    const auto left = [&until] {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      return static_cast<unsigned>(std::max<std::int64_t>(0, rest.count()));
    };
    console::CPageCalls::WaitLetGoCalls(console::CPageCalls::kCloseBoundMs);
    if (console::CLetGoLoads::FreeEnded(left())) console::CPageCalls::WaitLetGoCalls(left());
    platform::LeaveProcess(static_cast<UINT>(status));
  } catch (const std::exception& e) {
    ob_log::LogError(e, "KelvoAdmin");
    if (const CObError* error = ob::AsObError(e)) std::fprintf(stderr, "KelvoAdmin:%s\n", error->Where().c_str());
    return ob::PrintException(e);
  }
}
