// The role-switch dialog end to end with the product's switch: this server's
// database is the primary of a streaming pair (two PostgreSQL servers of the
// test's own, the other a standby made with pg_basebackup), the roles read
// from it, OK runs the planned switch through the failover manager, and a
// stand-in of the manager swaps the roles for real: the standby promoted, the
// old primary rewound and made its standby, the options swapped, the switch
// counter bumped on the new primary and replicated back. The dialog then says
// the switch is done and ends with IDOK, and the console, reading the roles
// anew, finds this server the backup and the other one the master.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>

#include "bidet/cred-mngr.h"
#include "bidet/testing/pg_server.h"
#include "commonlib/registry.h"
#include "controls/wizard.h"
#include "db-util/pg-install.h"
#include "db-util/replication.h"
#include "platform/base/system.h"
#include "platform/ui/commctrl/animate.h"
#include "platform/ui/testing/pump.h"
#include "roleswitch/switch-roles-dlg.h"

namespace {

namespace fs = std::filesystem;
using ob_test::CPgServer;

constexpr const char* kThisHost = "127.0.0.1";
constexpr const char* kOtherHost = "127.0.0.2";
// The replication account of the pair and its default password.
constexpr const char* kReplication = "user=slony password=847,Qt";

constexpr UINT kDrive = WM_APP + 80;
std::function<void(HWND)> g_drive;
HHOOK g_hook = nullptr;

LRESULT CALLBACK DriveHook(int code, WPARAM wp, LPARAM lp) {
  auto* msg = reinterpret_cast<MSG*>(lp);
  if (code == HC_ACTION && wp == PM_REMOVE && msg->hwnd == nullptr && msg->message == kDrive && g_drive) {
    auto drive = std::move(g_drive);
    g_drive = nullptr;
    drive(GetActiveWindow());
  }
  return CallNextHookEx(g_hook, code, wp, lp);
}

void SetProduct(const std::string& name, const std::string& value) {
  CRegistryKey(dbutil::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(name, value);
}
void SetProduct(const std::string& name, DWORD value) {
  CRegistryKey(dbutil::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(name, value);
}

// The installation keys of this server's database.
void SetInstallation(const CPgServer& local) {
  CRegistryKey install(dbutil::kInstallKey94, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  install.SetValue(std::string("Base Directory"), std::string("/usr/lib/postgresql/15"));
  install.SetValue(std::string("Data Directory"), local.DataFolder().string());
  install.SetValue(std::string("Service ID"), std::string("postgresql-9.4"));
  CRegistryKey service(dbutil::kServiceKey94, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  service.SetValue(std::string("Port"), static_cast<DWORD>(local.Port()));
}

std::string Option(CPgServer& server, const std::string& name) {
  return server.Sql("SELECT value FROM options WHERE name = '" + name + "'", "tvdb");
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The end of a server's log, for a failure's message.
std::string LogTail(const CPgServer& server) {
  std::ifstream in(server.Folder() / "server.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

bool Attached(CPgServer& primary) {
  return primary.Sql("SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'") != "0";
}

TEST(SwitchRolesLive, ThePlannedSwitchSwapsTheRolesOfTwoLiveServers) {
  const unsigned short port = ob_test::FreeLoopbackPort({kThisHost, kOtherHost});
  const std::vector<std::string> hba = {"host replication postgres 127.0.0.0/8 trust",
                                        "host replication slony 127.0.0.0/8 scram-sha-256",
                                        "host all slony 127.0.0.0/8 scram-sha-256"};
  CPgServer::Options primaryOptions;
  primaryOptions.listen = kThisHost;
  primaryOptions.port = port;
  primaryOptions.hba = hba;
  // pg_rewind needs the hint bits logged and whole pages written (the fixture
  // turns them off for speed).
  primaryOptions.conf = {"wal_log_hints = on", "full_page_writes = on", "wal_keep_size = 64MB"};
  CPgServer local(primaryOptions);
  local.Sql("CREATE ROLE slony LOGIN SUPERUSER REPLICATION PASSWORD '847,Qt'; CREATE ROLE postgres LOGIN REPLICATION");
  local.CreateDatabase("tvdb");
  local.Sql("CREATE TABLE options (name text NOT NULL, value text, ord integer NOT NULL DEFAULT 0); "
            "INSERT INTO options (name, value) VALUES ('MasterGrelt', '127.0.0.1'), ('SlaveGrelt', '127.0.0.2'), "
            "('SharedGrelt', '127.0.0.1'), ('FmSwitchRolesCounter', '4'), ('FmForceSwitchRoles', '0')",
            "tvdb");

  CPgServer::Options standbyOptions;
  standbyOptions.empty = true;
  standbyOptions.listen = kOtherHost;
  standbyOptions.port = port;
  CPgServer other(standbyOptions);
  std::string out;
  ASSERT_EQ(other.RunAsOwner({CPgServer::Tool("pg_basebackup"), "-D", other.DataFolder().string(), "-X", "stream",
                              "-c", "fast", "-R", "-d",
                              std::string("host=") + kThisHost + " port=" + local.PortText() + " " + kReplication},
                             &out),
            0)
      << out;
  other.Start();
  ASSERT_TRUE(WaitFor([&] { return Attached(local); }, std::chrono::seconds(30)));

  // The console's settings: the database account of the product, the pair's
  // wait for the failover manager.
  SetInstallation(local);
  SetProduct("DbUser", CPgServer::User());
  db_creds::WriteDbExt(db_creds::Encipher(ob_str::shredded_string(local.Password().c_str())));
  SetProduct("FmSwitchRolesMasterWaitTimeout", 60);
  SetProduct("FmSwitchRolesMasterWaitSleep", 1);
  SetProduct("GreltReplIface", kThisHost);
  SetProduct("RemoteNodeReplIface", kOtherHost);

  // The failover manager's stand-in: on the request, the standby is promoted,
  // the old primary rewound onto it and started as its standby, the options
  // swapped and the counter bumped where the switch's wait reads it back.
  std::atomic<bool> stop{false};
  std::string managerFailure;
  std::thread manager([&] {
    try {
      if (!WaitFor([&] { return stop || Option(local, "FmForceSwitchRoles") == "1"; }, std::chrono::seconds(60)) ||
          stop) {
        managerFailure = "no request came";
        return;
      }
      other.Sql("SELECT pg_promote(true)");
      if (!WaitFor([&] { return other.Sql("SELECT pg_is_in_recovery()") == "f"; }, std::chrono::seconds(60))) {
        managerFailure = "the standby did not become a primary";
        return;
      }
      // pg_rewind reads the new timeline from the control file, which the
      // checkpoint after the promotion writes.
      other.Sql("CHECKPOINT");
      local.Stop();
      std::string rewound;
      if (local.RunAsOwner({CPgServer::Tool("pg_rewind"), "-D", local.DataFolder().string(),
                            std::string("--source-server=host=") + kOtherHost + " port=" + other.PortText() + " " +
                                kReplication + " dbname=postgres"},
                           &rewound) != 0) {
        managerFailure = "pg_rewind: " + rewound;
        return;
      }
      // The product's own standby set-up of the local data folder.
      dbutil::WriteRecoveryConf(kOtherHost, other.PortText());
      local.Start();
      other.Sql("UPDATE options SET value = CASE name WHEN 'MasterGrelt' THEN '127.0.0.2' ELSE '127.0.0.1' END "
                "WHERE name IN ('MasterGrelt', 'SlaveGrelt'); "
                "UPDATE options SET value = '0' WHERE name = 'FmForceSwitchRoles'; "
                "UPDATE options SET value = '5' WHERE name = 'FmSwitchRolesCounter'",
                "tvdb");
    } catch (const std::exception& e) {
      managerFailure = e.what();
    }
  });
  struct CJoin {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~CJoin() {
      stop = true;
      thread.join();
    }
  } join{stop, manager};

  // The roles as the console reads them: master by both.
  struct SBox {
    std::wstring text;
    UINT type;
  };
  std::vector<SBox> boxes;
  ob_ctl::SetConsoleMessageBox([&](HWND, const std::wstring& text, const std::wstring&, UINT type) {
    boxes.push_back({text, type});
    return IDOK;
  });
  auto roles = std::make_unique<CSwtchReserveRoles>();
  ASSERT_EQ(roles->GetRoleState(), 0);
  EXPECT_EQ(roles->MasterAddress(), kThisHost);
  EXPECT_EQ(roles->SlaveAddress(), kOtherHost);
  INT_PTR result = 0;
  {
    admin_roles::CSwitchRolesDlg dialog(std::move(roles), admin_roles::SSwitchActions::Product());
    g_drive = [&](HWND hwnd) {
      SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDOK)));
    };
    g_hook = SetWindowsHookExW(WH_GETMESSAGE, &DriveHook, nullptr, GetCurrentThreadId());
    PostThreadMessageW(GetCurrentThreadId(), kDrive, 0, 0);
    result = dialog.DoModal(nullptr);
    UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
  }
  ob_ctl::SetConsoleMessageBox(nullptr);
  EXPECT_TRUE(managerFailure.empty()) << managerFailure;
  EXPECT_EQ(result, IDOK);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));
  EXPECT_NE(boxes[0].text.find(L"127.0.0.2"), std::wstring::npos);

  // The pair after the switch: the other server takes writes, this one is its
  // streaming standby with the new options replicated.
  EXPECT_EQ(other.Sql("SELECT pg_is_in_recovery()"), "f");
  EXPECT_EQ(local.Sql("SELECT pg_is_in_recovery()"), "t");
  EXPECT_TRUE(fs::exists(local.DataFolder() / "standby.signal"));
  other.Sql("INSERT INTO options (name, value) VALUES ('AfterSwitch', 'x')", "tvdb");
  EXPECT_TRUE(WaitFor([&] { return Option(local, "AfterSwitch") == "x"; }, std::chrono::seconds(30)))
      << LogTail(local);
  EXPECT_EQ(Option(local, "MasterGrelt"), kOtherHost);

  // The console reconnects to this server's database and reads the roles anew:
  // not the master by its database any more, the other server named master.
  // Read on a thread of its own: the dialog made this one a window thread.
  std::thread([&] {
    CSwtchReserveRoles after;
    EXPECT_EQ(after.MasterAddress(), kOtherHost);
    EXPECT_EQ(after.SlaveAddress(), kThisHost);
    EXPECT_FALSE(dbutil::IsLocalPrimary("localhost"));
    // The shared address stays on this host's loopback (one host carries both
    // servers), so the roles read differ rather than "backup by both".
    EXPECT_EQ(after.GetRoleState(), 1);
  }).join();

  // The dialog as the console shows it, from this window thread: its roles are
  // read off it (a read here would abort the test), then it is cancelled. The
  // drive looks again until the dialog is up: this thread handles its messages
  // while the roles are read.
  std::function<void(HWND)> cancel = [&](HWND hwnd) {
    if (hwnd == nullptr || GetDlgItem(hwnd, IDCANCEL) == nullptr) {
      g_drive = cancel;
      PostThreadMessageW(GetCurrentThreadId(), kDrive, 0, 0);
      return;
    }
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
  };
  g_drive = cancel;
  g_hook = SetWindowsHookExW(WH_GETMESSAGE, &DriveHook, nullptr, GetCurrentThreadId());
  PostThreadMessageW(GetCurrentThreadId(), kDrive, 0, 0);
  EXPECT_EQ(admin_roles::ShowSwitchRoles(nullptr), IDCANCEL);
  UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
}

}  // namespace
