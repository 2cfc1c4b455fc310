// The session's small parts: security levels, the wipe guard, the level-change
// tasks and their queue, and the registrations of the service instances.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <thread>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/testing/test-machine.h"
#include "ctrl/authsvc-instance.h"
#include "ctrl/console-buttons.h"
#include "ctrl/rpc-task.h"
#include "ctrl/security-levels.h"
#include "ctrl/wipe-guard.h"
#include "platform/base/testing/machine-root.h"
#include "platform/base/errors.h"
#include "rpccs/testing/capture-log.h"

namespace {

const auto* const g_machine = ob_test::InstallTestMachine("ctrl-parts-test");

using namespace std::chrono_literals;

int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CObError& e) {
    return e.Code();
  }
  return 0;
}

TEST(SecurityLevels, OrderedByIdFirstNameKeptAtMostFive) {
  const auto log = ob_test::CCaptureLog::Install();
  ctrl::CSecurityLevels levels;
  const ctrl::SLevelRecord arrived[] = {{30, "c"}, {10, "a"}, {20, "b"}, {-5, "neg"}, {10, "again"}};
  levels.Fill(5, arrived);
  EXPECT_EQ(levels.GetCount(), 4u);
  const auto rows = std::to_array<std::pair<std::int32_t, const char*>>({{-5, "neg"}, {10, "a"}, {20, "b"}, {30, "c"}});
  for (unsigned i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(levels.GetIdByIndex(i), rows[i].first) << "row " << i;
    EXPECT_EQ(levels.GetNameByIndex(i), rows[i].second) << "row " << i;
    EXPECT_EQ(levels.GetIndexById(rows[i].first), i) << "row " << i;
  }
  EXPECT_EQ(log->Count("** [SECURITY_LEVEL] [ID: 10]"), 2);
  const int invalid = static_cast<int>(E_INVALIDARG);
  EXPECT_EQ(CodeOf([&] { levels.GetIdByIndex(4); }), invalid);
  EXPECT_EQ(CodeOf([&] { levels.GetNameByIndex(4); }), invalid);
  EXPECT_EQ(CodeOf([&] { levels.GetIndexById(11); }), invalid);
  // Six are refused and the list stays; a level without a name is kept nameless.
  const ctrl::SLevelRecord six[] = {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}};
  EXPECT_EQ(CodeOf([&] { levels.Fill(6, six); }), invalid);
  EXPECT_EQ(levels.GetCount(), 4u);
  const ctrl::SLevelRecord nameless[] = {{1001, nullptr}};
  levels.Fill(1, nameless);
  EXPECT_EQ(levels.GetNameByIndex(0), "");
  levels.Fill(0, nullptr);
  EXPECT_EQ(levels.GetCount(), 0u);
  EXPECT_EQ(CodeOf([&] { levels.GetIdByIndex(0); }), invalid);
}

TEST(WipeGuard, OverwritesTheTextAndItsTerminatorTwiceAndNothingAfter) {
  for (const std::size_t length : {0u, 7u, 40u}) {
    std::string text(length, 'x');
    char* const buffer = text.data();
    const char after = buffer[length + 1 < text.capacity() ? length + 1 : length];
    std::srand(11);
    { ctrl::CPasswordWipeGuard guard(text); }
    // The second pass's values are what stays.
    std::srand(11);
    for (std::size_t i = 0; i < length + 1; ++i) std::rand();
    for (std::size_t i = 0; i < length + 1; ++i)
      EXPECT_EQ(static_cast<unsigned char>(buffer[i]), std::rand() & 0xff) << length << " byte " << i;
    if (length + 1 < text.capacity()) {
      EXPECT_EQ(buffer[length + 1], after) << length;
    }
  }
  // An exception after the guard still wipes.
  std::string secret = "Secret-1";
  try {
    ctrl::CPasswordWipeGuard guard(secret);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_NE(secret.substr(0, 8), "Secret-1");
}

struct CCountingTask : ctrl::CRpcTask {
  explicit CCountingTask(int fail = 0) : CRpcTask("1", "Change session level"), fail(fail) {}
  void Call() override {
    ++calls;
    if (fail) throw CObError(fail, "refused", OB_WHERE);
  }
  int fail;
  int calls = 0;
};

TEST(RpcTask, OutcomesOfExecutedCancelledAndAbandonedTasks) {
  const auto log = ob_test::CCaptureLog::Install();
  // Executed before its caller waits: no wait at all; a failure is rethrown.
  auto ok = std::make_shared<CCountingTask>();
  ok->Execute();
  EXPECT_NO_THROW(ok->WaitForComplete(30s));
  auto failing = std::make_shared<CCountingTask>(0x80004005);
  failing->Execute();
  try {
    failing->WaitForComplete(30s);
    ADD_FAILURE() << "no error";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<unsigned>(e.Code()), 0x80004005u);
    EXPECT_EQ(e.What(), "refused");
  }
  EXPECT_EQ(log->Count("** [CRpcTask::WaitForComplete] Completed"), 2);

  // A queue going away cancels what it holds; its waiters return normally.
  auto first = std::make_shared<CCountingTask>(), second = std::make_shared<CCountingTask>();
  {
    ctrl::CTaskQueue queue;
    queue.Add(first);
    queue.Add(second);
  }
  EXPECT_NO_THROW(first->WaitForComplete(30s));
  EXPECT_NO_THROW(second->WaitForComplete(30s));
  EXPECT_EQ(first->calls + second->calls, 0);
  EXPECT_EQ(log->Count("** [CRpcTask::WaitForComplete] Cancelled"), 2);

  // A closed queue (its call ended) takes no more tasks: they are let go at once.
  ctrl::CTaskQueue queue;
  EXPECT_FALSE(queue.Get());
  queue.Close();
  auto late = std::make_shared<CCountingTask>();
  queue.Add(late);
  EXPECT_TRUE(late->IsCancelled());
  EXPECT_FALSE(queue.Get());

  // Nobody takes it: the waiter gives up after its bound, and the task is not
  // sent afterwards.
  ctrl::CTaskQueue open;
  auto abandoned = std::make_shared<CCountingTask>();
  open.Add(abandoned);
  EXPECT_EQ(CodeOf([&] { abandoned->WaitForComplete(50ms); }), ERROR_TIMEOUT);
  EXPECT_TRUE(abandoned->IsCancelled());
}

TEST(ServiceInstances, ReadAsStoredBrokenOnesLeftOutNamesExact) {
  // A machine of its own: it starts with no instances and leaves none behind.
  ob_test::CMachineRoot root;
  const auto log = ob_test::CCaptureLog::Install();
  // No parent key: none, and a lookup fails with the id.
  EXPECT_TRUE(authsvc::EnumInstances().empty());
  try {
    authsvc::GetProxyInstance("1");
    ADD_FAILURE();
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<unsigned>(e.Code()), 0x80004005u);
    EXPECT_EQ(e.What(), "No instance found: 1");
  }
  const std::string base = "SOFTWARE\\Orbeline\\Kelvo\\authsvc\\";
  CRegistryKey one((base + "Ab").c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  one.SetValue(std::string("AuthsvcInfoServer"), std::string("srv"));
  one.SetValue(std::string("Realms"), std::vector<std::string>{"R1", "R2"});
  one.SetValue(std::string("KelvoRealm"), std::string("R1"));
  one.SetValue(std::string("Running"), DWORD{1});
  CRegistryKey bare((base + "2").c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  bare.SetValue(std::string("KelvoRealm"), std::string("X"));
  CRegistryKey broken((base + "3").c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  broken.SetValue(std::string("Realms"), std::string("single"));

  const auto all = authsvc::EnumInstances();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(log->Count("** [ENUM_INSTANCES] [INSTANCE: 3] 0x8007065d"), 1);
  const auto exact = authsvc::GetProxyInstance("Ab");
  EXPECT_EQ(exact.server, "srv");
  EXPECT_EQ(exact.realms, (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(exact.realm, "R1");
  EXPECT_TRUE(exact.running);
  // Names compare exactly, case included.
  EXPECT_THROW(authsvc::GetProxyInstance("ab"), CObError);
  const auto other = authsvc::GetProxyInstance("2");
  EXPECT_EQ(other.realm, "X");
  EXPECT_TRUE(other.realms.empty());
  EXPECT_TRUE(other.server.empty());
  EXPECT_FALSE(other.running);
}

// Names outside the ANSI code page come back whole, as UTF-8.
TEST(ServiceInstances, NamesOutsideTheAnsiCodePageAreKept) {
  ob_test::CMachineRoot root;
  const std::wstring key = L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\\u03A91";
  CRegistryKey one(key.c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  one.SetValue(std::wstring(L"AuthsvcInfoServer"), std::wstring(L"srv-\u03A9.\u0436"));
  one.SetValue(std::wstring(L"Realms"), std::vector<std::wstring>{L"R\u03A9"});
  const auto all = authsvc::EnumInstances();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "\xCE\xA9" "1");
  EXPECT_EQ(all[0].server, "srv-\xCE\xA9.\xD0\xB6");
  EXPECT_EQ(all[0].realms, std::vector<std::string>{"R\xCE\xA9"});
}

TEST(ConsoleButtons, RightsAndAVersionedProgramInTheInstallationFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = g_machine->Folder() / "Program Files" / "Kelvo";
  fs::create_directories(folder);
  // The management console and the report viewer are installed; the other
  // console is a file without version information.
  fs::copy_file(VERSIONED_MODULE, folder / "KelvoAdmin");
  fs::copy_file(VERSIONED_MODULE, folder / "KelvoReportViewer");
  std::ofstream(folder / "Tessaly") << "no version block";
  const auto& admin = ctrl::kConsoleButtons[0];
  const auto& other = ctrl::kConsoleButtons[1];
  const auto& viewer = ctrl::kConsoleButtons[2];
  struct Row {
    std::int32_t flags;
    bool admin, other, viewer;
  };
  for (const Row row : {Row{0, false, false, false}, Row{1, true, false, true}, Row{2, false, false, true},
                        Row{3, true, false, true}}) {
    EXPECT_EQ(ctrl::console_button_shown(admin, row.flags, folder), row.admin) << row.flags;
    EXPECT_EQ(ctrl::console_button_shown(other, row.flags, folder), row.other) << row.flags;
    EXPECT_EQ(ctrl::console_button_shown(viewer, row.flags, folder), row.viewer) << row.flags;
  }
  // Not installed anywhere: nothing is shown, whatever the current folder holds.
  EXPECT_FALSE(ctrl::console_button_shown(admin, 1, fs::path()));
  EXPECT_FALSE(ctrl::console_button_shown(admin, 1, folder / "missing"));
  // The key as stored, after "-i", and the program by its full path.
  EXPECT_EQ(ctrl::console_command_line(admin, folder, "07 x"),
            (std::vector<std::string>{(folder / "KelvoAdmin").string(), "-i", "07 x"}));
  CRegistryKey("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::wstring(L"InstallDir"), folder.wstring());
  EXPECT_EQ(ctrl::install_dir(), folder);
  // No service to ask: no rights.
  EXPECT_EQ(ctrl::session_flags("1"), 0);
}

// The console starts on its own by its full path, its arguments as they stand;
// a command line that names no full path starts nothing.
TEST(ConsoleButtons, LaunchStartsTheProgramDetached) {
  namespace fs = std::filesystem;
  const fs::path marker = g_machine->Folder() / "launched";
  ctrl::launch_console({"console"});
  ctrl::launch_console({"/bin/sh", "-c", "echo \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", marker.string(), "-i 07"});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  std::string text;
  std::getline(std::ifstream(marker), text);
  EXPECT_EQ(text, "-i 07");
}

}  // namespace
