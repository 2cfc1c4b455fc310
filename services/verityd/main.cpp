// The program "verityd": installs, uninstalls or runs the integrity control
// service, or prints its version or options.
#include <iostream>
#include <string>

#include <boost/program_options.hpp>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/str.h"
#include "commonlib/sys/srvc-mngr.h"
#include "commonlib/winres.h"
#include "platform/base/codepage.h"
#include "platform/module/module.h"
#include "verityd/srvc-impl.h"

namespace po = boost::program_options;

int main(int argc, char** argv) {
  try {
    po::options_description options("Allowed options", 80, 40);
    options.add_options()("help,h", "print this message")("version,v", "print version")(
        "install,i", "install service")("uninstall,u", "uninstall service");
    po::variables_map vm;
    // Bare words are no options: "too many positional options".
    const po::positional_options_description none;
    po::store(po::command_line_parser(argc, argv).options(options).positional(none).run(), vm);
    po::notify(vm);

    if (vm.count("help")) {
      std::cout << options << "\n";
      return -1;
    }
    if (vm.count("version")) {
      std::wstring description, version, copyright;
      ob_res::GetVersionInfoVals(nullptr, &description, &version, &copyright);
      std::cout << ob_str::ToNarrow(description, CP_UTF8) << ".\nVersion: " << ob_str::ToNarrow(version, CP_UTF8)
                << "\n"
                << ob_str::ToNarrow(copyright, CP_UTF8) << "\n";
      return 0;
    }
    if (vm.count("install")) {
      std::wstring path(4096, L'\0');
      path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
      // The manager quotes a path that holds a blank, so no shorter path can
      // stand in for it.
      ob::CSrvcMngr(SC_MANAGER_ALL_ACCESS).Install(verityd::kServiceName, verityd::kServiceName, path);
      return 0;
    }
    if (vm.count("uninstall")) {
      ob::CSrvcMngr(SC_MANAGER_ALL_ACCESS).Uninstall(verityd::kServiceName);
      return 0;
    }
    verityd::CVeritySrvcImpl::Instance().Start();
    return 0;
  } catch (const std::exception& e) {
    ob_log::LogError(e, "main");
    return ob::PrintException(e);
  }
}
