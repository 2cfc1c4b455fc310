// The main of every test program. The program gets a machine root of its own
// before its first test, so nothing it does reaches the machine's default root
// (whose product installation, registry and services belong to the machine). A
// test that starts or ends on the default root, or any code of the program that
// asks the platform for the machine root while it is the default one (on any
// thread, at any moment of the run), stops the program at once with a failure,
// before anything is made there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/base/system.h"
#include "platform/base/testing/machine-root.h"
#include "platform/base/testing/program-end.h"
#include "platform/resource/ui-language.h"

namespace {

class CDefaultRootGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override { Check(test, "starts"); }
  void OnTestEnd(const ::testing::TestInfo& test) override { Check(test, "ends"); }

 private:
  static void Check(const ::testing::TestInfo& test, const char* when) {
    if (!ob_test::OnDefaultMachineRoot()) return;
    std::fprintf(stderr, "FAILED: %s.%s %s on the machine's default root %s; a test runs on a root of its own\n",
                 test.test_suite_name(), test.name(), when, platform::DefaultMachineRoot().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
};

// The platform's machine root watch: a look-up of the machine root that lands
// on the default one ends the program on the spot, naming the running test.
void OnMachineRoot(const std::filesystem::path& root) {
  if (!ob_test::IsDefaultMachineRoot(root)) return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(stderr, "FAILED: %s%s%s opened the machine's default root %s; a test runs on a root of its own\n",
               test ? test->test_suite_name() : "the test program", test ? "." : "", test ? test->name() : "",
               root.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

// Set in a test program for the programs its tests start.
constexpr char kStartedByTest[] = "KELVO_TEST_KIT";

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new CDefaultRootGuard);
  // A test program that a test starts (a second process of that test) works on
  // the machine of the test that started it; any other makes its own. Reachable:
  // tests start processes as other users, which find their machine here.
  std::unique_ptr<ob_test::CMachineRoot> root;
  if (std::getenv(kStartedByTest) == nullptr || ob_test::OnDefaultMachineRoot()) {
    root = std::make_unique<ob_test::CMachineRoot>(
        ob_test::CMachineRoot::Options{.prefix = "program", .subfolder = {}, .reachable = true});
  }
  ::setenv(kStartedByTest, "1", 1);
  platform::SetMachineRootWatch(&OnMachineRoot);
  // The tests that look at texts in their own process are written against the
  // English ones: a test program speaks English unless KELVO_UI_LANG says
  // otherwise. The programs its tests start choose for themselves, as a
  // person's would (Russian under the C locale of the tests).
  if (std::getenv(platform::resource::kUiLanguageVariable) == nullptr)
    platform::resource::SetUiLanguage(platform::resource::kLangEnglish);
  int status = RUN_ALL_TESTS();
  // Fixtures kept for the whole program end here, and the program's leftovers
  // are checked while its machine root still exists.
  const std::string leftovers = ob_test::RunProgramEnd();
  // The program's root goes next; what runs after main (static destructors) is
  // not a test's.
  platform::SetMachineRootWatch(nullptr);
  if (!leftovers.empty()) {
    std::fprintf(stderr, "FAILED at the end of the program:\n%s", leftovers.c_str());
    status = 1;
  }
  return status;
}
