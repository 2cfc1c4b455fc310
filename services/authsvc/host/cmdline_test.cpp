/*
 * Checks the parser against tables of accepted and refused command lines, then the service names
 * and the help text. No service is installed or removed.
 */
#include "authsvc/host/cmdline.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace {

using authsvc_host::CCommandLine;
using Action = CCommandLine::Action;

TEST(CommandLine, ActionsAndInstances) {
  struct Case {
    std::vector<std::wstring> args;
    Action action;
    std::wstring instance;
  };
  // With -h the instance stays empty although 1 was given, because help returns first. With both
  // -i and -u, install wins, and "2 -u" shows that the word order does not matter.
  const Case cases[] = {
      {{L"authsvc", L"1"}, Action::Run, L"1"},
      {{L"authsvc", L"-h", L"1"}, Action::Help, L""},
      {{L"authsvc", L"--help"}, Action::Help, L""},
      {{L"authsvc", L"-i"}, Action::Install, L"0"},
      {{L"authsvc", L"-i", L"3"}, Action::Install, L"3"},
      {{L"authsvc", L"--install", L"12"}, Action::Install, L"12"},
      {{L"authsvc", L"-i", L"-u"}, Action::Install, L"0"},
      {{L"authsvc", L"-u", L"2"}, Action::Uninstall, L"2"},
      {{L"authsvc", L"2", L"-u"}, Action::Uninstall, L"2"},
  };
  for (const Case& c : cases) {
    const CCommandLine line = authsvc_host::ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action) << c.args.size();
    EXPECT_EQ(line.instance, c.instance);
  }
}

TEST(CommandLine, BadLinesAreRefused) {
  // In turn: no instance, two for a run, a path instead of a number, a letter for install, and two
  // for uninstall.
  const std::vector<std::vector<std::wstring>> invalid{
      {L"authsvc"}, {L"authsvc", L"1", L"2"}, {L"authsvc", L"../x"}, {L"authsvc", L"-i", L"a"},
      {L"authsvc", L"-u", L"1", L"2"}};
  for (const auto& args : invalid) {
    try {
      authsvc_host::ParseCommandLine(args);
      ADD_FAILURE() << "accepted " << args.size() << " arguments";
    } catch (const CObError& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80070057u);
    }
  }
  // An unknown option fails in the option library with its own exception type, so just the common
  // base is expected.
  EXPECT_THROW(authsvc_host::ParseCommandLine({L"authsvc", L"--bogus"}), std::exception);
}

TEST(CommandLine, InstanceNamesAndHelp) {
  EXPECT_EQ(authsvc_host::InstanceServiceName(L"0"), L"authsvc");
  EXPECT_EQ(authsvc_host::InstanceServiceName(L"1"), L"authsvc1");
  const std::string help = authsvc_host::HelpText();
  // rfind from position 0 can match at the start alone, making this a prefix test; the library
  // adds the colon to the caption.
  EXPECT_EQ(help.rfind("Allowed options:", 0), 0u) << help;
  for (const char* text : {"print this message", "install service", "uninstall service", "-h [ --help ]"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

}  // namespace
