// Commands one after another against a daemon that remembers: what one command
// writes, the next one reads.
#include <gtest/gtest.h>

#include "admcli/testing/admcli-world.h"
#include "tools/rarod-standin/standin-directory.h"

namespace {

using rarod_standin::CDirectoryModel;

// One command line with everything expected of it. The input comes last and defaults to empty, so
// only steps that answer a prompt have to give it.
struct SStep {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  std::string input = {};
};

// Runs the steps strictly in order, since each one relies on what earlier ones left in the
// directory. EXPECT lets the run go on after a mismatch, so one wrong step can make later ones
// fail too; start with the lowest step number reported.
void RunSteps(const std::vector<SStep>& steps) {
  auto& world = admcli_test::CWorld::Get();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const SStep& step = steps[i];
    const ob_test::ProgramRun run = world.Run(step.args, step.input);
    EXPECT_EQ(run.out, step.out) << "step " << i;
    EXPECT_EQ(run.err, step.err) << "step " << i;
    EXPECT_EQ(run.status, step.status) << "step " << i;
  }
}

// Gives each test its own directory behind the shared model. The world outlives a single test, so
// whatever is put into its model has to be removed again.
class AdmcliScenarios : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& model = admcli_test::CWorld::Get().Model();
    // Comes first so that nothing scripted by an earlier test is left beside what is installed
    // below.
    model.Clear();
    CDirectoryModel::SState state;
    // Two levels with a gap at 2 and no categories, so the first category a test adds gets number
    // 1.
    state.levels = {{1, L"Public", L"", 0}, {3, L"Secret", L"top", 0}};
    m_directory.SetState(state);
    m_directory.Install(model);
    model.SetResult<rarod::CallId::GetDefaultRealmSuffix>({L"EXAMPLE.COM"});
  }
  // Runs before the fixture and its m_directory are destroyed, while the model lives on in the
  // shared world.
  void TearDown() override { admcli_test::CWorld::Get().Model().Clear(); }

  // googletest builds a new fixture object for each test, so no state carries over from one
  // scenario to the next.
  CDirectoryModel m_directory;
};

// Legal becomes category 1 and HR category 2; the refused duplicate between them uses up no
// number. Setting friends on vm-1 must keep its level 3 and category 2. vm-2 gets no level, and
// its row shows 1000 in that column. After Legal is deleted, HR keeps number 2 and is not
// renumbered.
TEST_F(AdmcliScenarios, Markers) {
  const std::vector<std::string> vc = {"-v", "vc1", "-u", "admin", "-w", "pw"};
  // Appends the account options to a copy of the arguments; only the "set" steps use it.
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), vc.begin(), vc.end());
    return args;
  };
  RunSteps({
      {{"smarkers", "add-cat", "-n", "Legal", "-c", "00ff00"}, "Category 'Legal' added.\n", "", 0},
      {{"smarkers", "add-cat", "-n", "Legal", "-c", "0000ff"}, "", "ERROR: category exists\n", 255},
      {{"smarkers", "add-cat", "-n", "HR", "-c", "0000ff"}, "Category 'HR' added.\n", "", 0},
      {{"smarkers", "upd-lev", "-o", "Public", "-n", "Open"}, "Level 'Public' renamed to 'Open'.\n", "", 0},
      {with({"smarkers", "set", "-t", "V", "-o", "vm-1", "-l", "3", "-c", "2"}), "Done.\n", "", 0},
      // Friends alone: the level and the categories stay.
      {with({"smarkers", "set", "-t", "V", "-o", "vm-1", "-e", "true"}), "Done.\n", "", 0},
      {with({"smarkers", "set", "-t", "V", "-o", "vm-2", "-c", "1", "-c", "2"}), "Done.\n", "", 0},
      {{"smarkers", "get", "-t", "V"},
       "type\tobject\t\tlevel\t\tfriends\t\tcategories\n  V\tvm-1\tSecret\tYes\tHR\n  V\tvm-2\t1000\tNo\tLegal, "
       "HR\n\nDone.\n",
       "", 0},
      {{"smarkers", "del-cat", "-n", "Legal"}, "Category 'Legal' deleted.\n", "", 0},
      {{"smarkers", "enum"},
       "\t\tLEVELS\nnumber\tname\tdescription\n1\tOpen\t\n3\tSecret\ttop\n\n\t\tCATEGORIES\nnumber\tname\t"
       "description\n0\tNo categories\n2\tHR\t\nDone.\n",
       "", 0},
  });
}

TEST_F(AdmcliScenarios, TargetsAndUsers) {
  RunSteps({
      {{"targets", "add", "-n", "https://vc1:8443/sdk", "-t", "2", "-a", "main", "-v", "vc0", "-u", "a", "-w", "b"},
       "Done.\n", "", 0},
      {{"targets", "add", "-n", "srv", "-t", "1"}, "Done.\n", "", 0},
      {{"targets", "add", "-n", "srv", "-t", "1"}, "", "ERROR: target exists\n", 255},
      {{"targets", "change", "-n", "srv", "-r", "srv2", "-a", "spare"}, "Done.\n", "", 0},
      {{"targets", "del", "-n", "vc1"}, "Done.\n", "", 0},
      {{"targets", "enum"}, "Server\tDescription\tType\tSockets\tSSL port (for VC)\nsrv2\tspare\t1\t0\t0\nDone.\n", "",
       0},
      {{"users", "add", "-u", "Bob", "-w", "pw1", "-a", "-V"}, "Done.\n", "", 0},
      {{"users", "add", "-u", "carol"}, "Enter password: \nConfirm password: \n", "ERROR: Passwords do not match\n",
       255, "one\ntwo\n"},
      {{"users", "set-props", "-u", "bob", "-l", "true", "-v", "vs\\bob"}, "Setting user 'bob@EXAMPLE.COM' "
                                                                            "properties...\nDone.\n",
       "", 0},
      {{"users", "get-props", "-u", "BOB@example.com"},
       "Getting user 'bob@EXAMPLE.COM' properties...\nIs integrated AD user: No\nIs security administrator: Yes\n"
       "Is account operator: No\nIs root security administrator: No\nAllowed to download vm files: No\n"
       "Allowed to create scheduled tasks: No\nVm administrator: Yes\nVm user : No\nNetwork administrator: No\n"
       "Host administrator: No\nStorage administrator: No\nAllowed to edit cluster settings: No\nReadonly admin: No\n"
       "Is password never expires: No\nIs principal account locked: Yes\n"
       "Is password change at first logon required: No\nAssociated VMWare account: vs\\bob\n",
       "", 0},
      {{"users", "enum"}, "bob@EXAMPLE.COM\nDone.\n", "", 0},
      {{"users", "del", "-u", "bob"}, "Done.\n", "", 0},
      {{"users", "get-props", "-u", "bob"}, "Getting user 'bob@EXAMPLE.COM' properties...\n",
       "ERROR: Principal does not exist\n", 255},
  });
  // Looks into the directory itself and not just at printed text: bob is gone, and the failed
  // attempt for carol left no entry behind.
  EXPECT_TRUE(m_directory.State().principals.empty());
}

}  // namespace
