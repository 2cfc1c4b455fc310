// The configuration page's rules with everything outside behind recording
// fakes: what it sends to the other pages and in which order, the labels after
// a read, a lost connection and a reconnection; the panels' texts; the
// handlers' command tables; the vCenter edit's order; the tools' command lines;
// the audit database options, and its dialog on the headless window layer with
// its reads and its save held.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audit-db-dlg.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../../users/testing/dialog-driver.h"
#include "config-core.h"
#include "config-page.h"
#include "commonlib/testing/log-capture.h"
#include "platform/ui/testing/pump.h"

namespace admin_config {
namespace {

struct SSent {
  int page;
  int type;
  std::wstring text;
  bool operator==(const SSent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SSent& s) {
  return out << "{" << s.page << ", " << s.type << ", " << s.text.size() << "}";
}

class FakeDaemon {
 public:
  std::wstring main = L"10.0.0.1";
  std::wstring reserve;
  std::int32_t role = 1;
  int failuresLeft = 0;  // reads that fail with a lost connection
  bool lost = true;
  int reads = 0;
  int reconnects = 0;
  bool reconnectWorks = true;
  int connectResult = 0;
  bool vcEmpty = true;
  rarod::creds_t vc{L"vc.test", L"root", {}};
  bool placeholder = false;
  std::vector<SSent> sent;
  std::vector<unsigned> errors;
  std::vector<unsigned> infos;
  std::vector<SConfigLabels> labels;
  std::vector<std::string> steps;

  SConfigPageSeams Seams(bool withBus = true) {
    SConfigPageSeams s;
    s.getReservationIPs = [this](std::wstring& m, std::wstring& r) {
      ++reads;
      steps.push_back("read");
      if (failuresLeft > 0) {
        --failuresLeft;
        throw std::runtime_error(lost ? "lost" : "refused");
      }
      m = main;
      r = reserve;
    };
    s.getProxyRole = [this] { return role; };
    s.greltHost = [] { return std::wstring(L"auth.kelvo.test"); };
    s.isConnectionLost = [](const std::exception& e) { return std::string(e.what()) == "lost"; };
    s.reconnect = [this] {
      ++reconnects;
      steps.push_back("reconnect");
      return reconnectWorks;
    };
    s.connect = [this] {
      steps.push_back("connect");
      return connectResult;
    };
    s.vcEmpty = [this] { return vcEmpty; };
    s.vcHeld = [this] { return vc; };
    s.vcPlaceholder = [this] { return placeholder; };
    if (withBus) {
      s.send = [this](int page, const ConsoleMessage& m) {
        sent.push_back({page, m.type, m.text});
        return true;
      };
    }
    s.showError = [this](unsigned id, const std::exception&) {
      errors.push_back(id);
      steps.push_back("error " + std::to_string(id));
    };
    s.inform = [this](unsigned id) {
      infos.push_back(id);
      steps.push_back("inform " + std::to_string(id));
    };
    s.labels = [this](const SConfigLabels& l) {
      labels.push_back(l);
      steps.push_back("labels");
    };
    return s;
  }
};

std::vector<SSent> RefreshAll() {
  std::vector<SSent> all;
  for (const int page : {171, 174, 173, 250, 176, 261, 175, 286, 1271, 306, 331}) all.push_back({page, 0, L""});
  return all;
}

TEST(ConfigPage, VirtServerChangedTellsFourPagesInOrder) {
  FakeDaemon daemon;
  CConfigPageCore page(daemon.Seams());
  page.OnVirtServerChanged(2);
  EXPECT_EQ(daemon.sent, (std::vector<SSent>{{173, 0, L""}, {176, 0, L"2"}, {261, 0, L""}, {174, 1, L""}}));
  daemon.sent.clear();
  page.OnVirtServerChanged(-7);
  ASSERT_EQ(daemon.sent.size(), 4u);
  EXPECT_EQ(daemon.sent[1], (SSent{176, 0, L"-7"}));
}

TEST(ConfigPage, RefreshAllPagesTellsEveryOtherPageInOrderAndNothingWithoutBus) {
  FakeDaemon daemon;
  CConfigPageCore page(daemon.Seams());
  page.RefreshAllPages();
  EXPECT_EQ(daemon.sent, RefreshAll());
  for (const SSent& s : daemon.sent) EXPECT_NE(s.page, kConfigPageId);

  FakeDaemon unbound;
  CConfigPageCore alone(unbound.Seams(false));
  alone.RefreshAllPages();
  alone.OnVirtServerChanged(1);
  EXPECT_TRUE(unbound.errors.empty());
}

TEST(ConfigPage, BusFailureIsShownWithItsTextAndWhatWasSentStays) {
  FakeDaemon daemon;
  SConfigPageSeams seams = daemon.Seams();
  int calls = 0;
  seams.send = [&](int page, const ConsoleMessage& m) {
    if (++calls == 3) throw std::runtime_error("bus");
    daemon.sent.push_back({page, m.type, m.text});
    return true;
  };
  CConfigPageCore page(seams);
  page.OnVirtServerChanged(4);
  EXPECT_EQ(daemon.sent.size(), 2u);
  EXPECT_EQ(daemon.errors, std::vector<unsigned>{155});
  calls = 0;
  daemon.errors.clear();
  page.RefreshAllPages();
  EXPECT_EQ(daemon.errors, std::vector<unsigned>{156});
}

TEST(ConfigPage, ReconnectInformsRefreshesEveryPageThenReadsAgain) {
  FakeDaemon daemon;
  CConfigPageCore page(daemon.Seams());
  page.Reconnect();
  EXPECT_EQ(daemon.steps, (std::vector<std::string>{"connect", "inform 209", "read", "labels"}));
  EXPECT_EQ(daemon.sent, RefreshAll());

  // Not connected: no box, no broadcast, the labels all the same.
  FakeDaemon refused;
  refused.connectResult = 1;
  CConfigPageCore other(refused.Seams());
  other.Reconnect();
  EXPECT_EQ(refused.steps, (std::vector<std::string>{"connect", "labels"}));
  EXPECT_TRUE(refused.sent.empty());
}

TEST(ConfigPage, ReservationRulesAndLabels) {
  struct Case {
    std::wstring main, reserve;
    std::int32_t role;
    bool vcEmpty, placeholder;
    SConfigLabels expected;
  };
  const Case cases[] = {
      // No reserve server: main whatever the role.
      {L"10.0.0.1", L"", 2, true, false, {L"10.0.0.1", L"", true, L"", L""}},
      // This server is the reserve one of the pair.
      {L"10.0.0.1", L"10.0.0.2", 2, true, false, {L"10.0.0.1", L"10.0.0.2", false, L"", L""}},
      {L"10.0.0.1", L"10.0.0.2", 1, true, false, {L"10.0.0.1", L"10.0.0.2", true, L"", L""}},
      // An empty main address: the configured server host.
      {L"", L"", 1, false, false, {L"auth.kelvo.test", L"", true, L"vc.test", L"root"}},
      // The placeholder user is not shown.
      {L"10.0.0.1", L"", 1, false, true, {L"10.0.0.1", L"", true, L"vc.test", L""}},
  };
  for (const Case& c : cases) {
    FakeDaemon daemon;
    daemon.main = c.main;
    daemon.reserve = c.reserve;
    daemon.role = c.role;
    daemon.vcEmpty = c.vcEmpty;
    daemon.placeholder = c.placeholder;
    CConfigPageCore page(daemon.Seams());
    page.RetrieveRarodSettings(true);
    ASSERT_EQ(daemon.labels.size(), 1u);
    EXPECT_EQ(daemon.labels[0], c.expected);
  }
}

TEST(ConfigPage, LostConnectionIsOfferedOneReconnection) {
  // Lost, reconnected, read again: no error box.
  FakeDaemon daemon;
  daemon.failuresLeft = 1;
  CConfigPageCore page(daemon.Seams());
  page.RetrieveRarodSettings(true);
  EXPECT_EQ(daemon.steps, (std::vector<std::string>{"read", "reconnect", "read", "labels"}));
  EXPECT_TRUE(daemon.errors.empty());
  // Lost twice: the second read offers nothing more and shows 125.
  FakeDaemon twice;
  twice.failuresLeft = 2;
  CConfigPageCore second(twice.Seams());
  second.RetrieveRarodSettings(true);
  EXPECT_EQ(twice.steps, (std::vector<std::string>{"read", "reconnect", "read", "error 125", "labels"}));
  // Another error: no offer.
  FakeDaemon refused;
  refused.failuresLeft = 1;
  refused.lost = false;
  CConfigPageCore third(refused.Seams());
  third.RetrieveRarodSettings(true);
  EXPECT_EQ(refused.steps, (std::vector<std::string>{"read", "error 125", "labels"}));
}

TEST(ConfigPage, StaleMessageReadsOnceWhenShownAndOtherTypesAreRefused) {
  FakeDaemon daemon;
  CConfigPageCore page(daemon.Seams());
  page.Load();
  EXPECT_TRUE(page.IsLoaded());
  EXPECT_EQ(daemon.reads, 1);
  EXPECT_TRUE(daemon.labels.empty());  // never from the loader's thread
  EXPECT_TRUE(page.Receive({0, L""}));
  EXPECT_EQ(daemon.reads, 1);
  page.OnShown();
  EXPECT_EQ(daemon.reads, 2);
  EXPECT_FALSE(page.ReloadNeeded());
  page.OnShown();
  EXPECT_EQ(daemon.reads, 2);
  EXPECT_EQ(daemon.labels.size(), 2u);
  EXPECT_THROW(page.Receive({1, L""}), std::exception);
  EXPECT_FALSE(page.ReloadNeeded());
}

TEST(ConfigPage, LoadThatFailsLeavesTheQuestionsToTheWindowThread) {
  FakeDaemon daemon;
  daemon.failuresLeft = 1;
  CConfigPageCore page(daemon.Seams());
  page.Load();
  EXPECT_TRUE(page.IsLoaded());
  EXPECT_TRUE(daemon.errors.empty());
  EXPECT_EQ(daemon.reconnects, 0);
  EXPECT_TRUE(page.ReloadNeeded());
  page.OnShown();
  EXPECT_EQ(daemon.reads, 2);
  EXPECT_EQ(daemon.labels.size(), 1u);
  EXPECT_EQ(daemon.labels[0].mainServer, L"10.0.0.1");
}

// Runs a call on a thread of its own, as the page's worker does: what it
// threw, or nothing.
std::exception_ptr RunOnAWorker(const std::function<void()>& call) {
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      call();
    } catch (...) {
      error = std::current_exception();
    }
  });
  worker.join();
  return error;
}

// The page's runner stand-in that keeps the calls handed to it with their
// completions: the test runs a call on a worker when it chooses and hands its
// answer over after (the window thread's turn).
struct SQueuedCalls {
  using Done = std::function<void(std::exception_ptr)>;
  template <typename TRunCall>
  void Install(TRunCall& runCall) {
    runCall = [this](std::function<void()> call, Done done) { queued.emplace_back(std::move(call), std::move(done)); };
  }
  std::exception_ptr Run(std::size_t i) { return RunOnAWorker(queued[i].first); }
  // The call run, then its answer handed over.
  void Answer(std::size_t i) { queued[i].second(Run(i)); }

  std::vector<std::pair<std::function<void()>, Done>> queued;
};

// The page's worker stand-in: each read runs on a thread of its own, its
// answer waits until the test hands it over (the window thread's turn).
class HeldReads {
 public:
  void Install(SConfigPageSeams& seams) {
    seams.runCall = [this](std::function<void()> call, std::function<void(std::exception_ptr)> done) {
      const std::exception_ptr error = RunOnAWorker(call);
      m_answers.push_back([done = std::move(done), error] { done(error); });
    };
  }
  bool Deliver() {
    if (m_answers.empty()) return false;
    auto answer = std::move(m_answers.front());
    m_answers.erase(m_answers.begin());
    answer();
    return true;
  }

 private:
  std::vector<std::function<void()>> m_answers;
};

TEST(ConfigPage, TheRefreshReadsOnTheWorkerAndAppliesItsAnswerOnTheWindowThread) {
  struct Case {
    const char* name;
    int failures;  // reads that fail with a lost connection
    bool reserve;
    std::vector<std::string> steps;
    std::size_t answers;  // the answers handed over
  };
  const Case cases[] = {
      {"read", 0, true, {"read", "labels"}, 1},
      {"lost, reconnected, read again", 1, false, {"read", "reconnect", "read", "labels"}, 2},
      {"lost twice", 2, false, {"read", "reconnect", "read", "error 125", "labels"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon;
    daemon.failuresLeft = c.failures;
    if (c.reserve) {
      daemon.reserve = L"10.0.0.2";
      daemon.role = 2;
    }
    std::vector<std::thread::id> readers;
    SConfigPageSeams seams = daemon.Seams();
    const auto read = seams.getReservationIPs;
    seams.getReservationIPs = [&readers, read](std::wstring& m, std::wstring& r) {
      readers.push_back(std::this_thread::get_id());
      read(m, r);
    };
    const auto role = seams.getProxyRole;
    seams.getProxyRole = [&readers, role] {
      readers.push_back(std::this_thread::get_id());
      return role();
    };
    HeldReads worker;
    worker.Install(seams);
    CConfigPageCore page(std::move(seams));
    page.RetrieveRarodSettings(true);
    // Nothing of the answer before it is handed over: no labels, no box, no offer.
    EXPECT_EQ(daemon.steps, std::vector<std::string>{"read"});
    EXPECT_TRUE(daemon.labels.empty());
    std::size_t answers = 0;
    while (worker.Deliver()) ++answers;
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(daemon.steps, c.steps);
    ASSERT_FALSE(readers.empty());
    for (const auto& id : readers) EXPECT_NE(id, std::this_thread::get_id());
    if (c.reserve) {
      ASSERT_EQ(daemon.labels.size(), 1u);
      EXPECT_EQ(daemon.labels[0].reserveServer, L"10.0.0.2");
      EXPECT_FALSE(daemon.labels[0].isMain);
    }
  }
}

// ---- the handlers

class RecordingPanel final : public IPanelItems {
 public:
  void SetText(const std::wstring& item, const std::wstring& text) override { texts[item] = text; }
  void SetEnabled(const std::wstring& item, bool enabled) override { enabled_[item] = enabled; }
  std::map<std::wstring, std::wstring> texts;
  std::map<std::wstring, bool> enabled_;
};

class RecordingOwner final : public IConfigPanelOwner {
 public:
  explicit RecordingOwner(std::vector<std::string>& steps) : m_steps(steps) {}
  void Reconnect() override { m_steps.push_back("reconnect"); }
  void OnVirtServerChanged(int type) override { m_steps.push_back("server changed " + std::to_string(type)); }
  void RefreshAllPages() override { m_steps.push_back("refresh all"); }

 private:
  std::vector<std::string>& m_steps;
};

std::wstring Text(unsigned id) {
  static const std::map<unsigned, std::wstring> texts{
      {325, L"Server %1%"}, {570, L" (%1%, %2%)"}, {571, L"protected"}, {572, L"open"},
      {1321, L"Make main"}, {1322, L"Make reserve"}, {1340, L"none"}};
  const auto it = texts.find(id);
  return it == texts.end() ? L"<" + std::to_wstring(id) + L">" : it->second;
}

struct World {
  std::vector<std::string> steps;
  std::wstring principal = L"dave@KELVO.TEST";
  std::wstring host = L"auth.kelvo.test";
  std::wstring domain = L"KELVO.TEST";
  bool local = true;
  std::wstring instance = L"3";
  std::uint32_t mode = 0;
  int modeReads = 0;
  std::set<std::wstring> programs{L"/opt/kelvo/KelvoCluster", L"/opt/kelvo/KelvoForest"};
  std::set<std::wstring> dialogs;
  std::optional<SVcEdit> edit;
  bool declineCreds = false;
  int newsLeft = 0;              // asks still to come back with news
  int setNewsLeft = 0;           // stores still to come back with news
  bool refuseNews = false;       // the stores' news throws after its step
  bool failSet = false;          // the store throws after its step
  bool modeFails = false;        // the networking mode's read throws after its step
  std::function<void()> onModeRead;  // runs inside the networking mode's read, after its step
  std::vector<std::thread::id> modeReadOn;
  std::function<void()> news;    // runs inside the news, after its step
  std::vector<std::thread::id> toldOn;
  std::vector<std::vector<std::wstring>> started;
  std::vector<unsigned> errors;
  SConfigEnvironment env;

  World() {
    for (const wchar_t* d : {L"EventsAuditSettings", L"EmailNotifications", L"SnmpSettings", L"AuditDbSettings",
                             L"AuditOptions", L"ConsoleSettings", L"SwitchRoles", L"trusted-domains",
                             L"SmarkersMatrix", L"MandatoryAccess", L"ProtectedSubnets"})
      dialogs.insert(d);
    env.principal = [this] { return principal; };
    env.serverHost = [this] { return host; };
    env.domainName = [this] { return domain; };
    env.isLocalServer = [this] { return local; };
    env.instanceId = [this] { return instance; };
    env.greltHost = [] { return std::wstring(L"configured.host"); };
    env.networkingMode = [this] {
      ++modeReads;
      modeReadOn.push_back(std::this_thread::get_id());
      steps.push_back("networking mode");
      if (onModeRead) onModeRead();
      if (modeFails) throw std::runtime_error("lost");
      return mode;
    };
    env.text = Text;
    env.installDir = [] { return std::wstring(L"/opt/kelvo/"); };
    env.programFound = [this](const std::wstring& p) { return programs.count(p) != 0; };
    env.start = [this](const std::vector<std::wstring>& line) { started.push_back(line); };
    env.openDialog = [this](const std::wstring& name, HWND) -> std::optional<INT_PTR> {
      if (!dialogs.count(name)) return std::nullopt;
      steps.push_back("dialog " + ToNarrow(name));
      return name == L"SwitchRoles" || name == L"ProtectedSubnets" ? IDOK : IDCANCEL;
    };
    env.hasDialog = [this](const std::wstring& name) { return dialogs.count(name) != 0; };
    env.chooseExportFile = [this](HWND, std::wstring& path) {
      steps.push_back("choose export");
      path = L"/tmp/out.xml";
      return true;
    };
    env.chooseImportFile = [this](HWND, std::wstring& path, bool& enforce) {
      steps.push_back("choose import");
      path = L"/tmp/in.xml";
      enforce = true;
      return true;
    };
    env.vcAsk = [this](HWND) -> std::optional<console::SObtainedCreds> {
      steps.push_back("ask");
      if (declineCreds) return std::nullopt;
      console::SObtainedCreds asked{rarod::creds_t{L"vc.new", L"admin", {}}, {}};
      // The first answer of a prompt is news; the record is held after it.
      if (newsLeft > 0) {
        --newsLeft;
        asked.tell = [this] {
          toldOn.push_back(std::this_thread::get_id());
          steps.push_back("told");
          if (news) news();
        };
      }
      return asked;
    };
    env.vcSetNotify = [this](bool on) { steps.push_back(on ? "notify on" : "notify off"); };
    env.vcSet = [this](const rarod::creds_t& c, bool save) -> std::function<void()> {
      steps.push_back("set " + ToNarrow(c.host) + (save ? " saved" : ""));
      if (failSet) throw std::runtime_error("not stored");
      if (setNewsLeft <= 0) return {};
      --setNewsLeft;
      return [this] {
        toldOn.push_back(std::this_thread::get_id());
        steps.push_back("told");
        if (news) news();
        if (refuseNews) throw std::runtime_error("refused");
      };
    };
    env.vcEdit = [this](HWND, const std::wstring&, const std::wstring&) {
      steps.push_back("edit dialog");
      return edit;
    };
    env.exportAll = [this](const rarod::creds_t&, const std::wstring& path) { steps.push_back("export " + ToNarrow(path)); };
    env.importAll = [this](const rarod::creds_t&, const std::wstring& path, bool enforce) {
      steps.push_back("import " + ToNarrow(path) + (enforce ? " enforced" : ""));
    };
    env.checkPerimeter = [this](const std::wstring& h) { steps.push_back("perimeter " + ToNarrow(h)); };
    env.showError = [this](HWND, unsigned id, const std::exception&) {
      errors.push_back(id);
      steps.push_back("error " + std::to_string(id));
    };
    env.warn = [this](HWND, const std::wstring&) { steps.push_back("warn"); };
  }
  static std::string ToNarrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
};

TEST(ConfigHandlers, AuthServerPanelTexts) {
  struct Case {
    const char* what;
    std::wstring principal, host, main, reserve;
    bool isMain, local;
    std::uint32_t mode;
    std::map<std::wstring, std::wstring> texts;
    std::map<std::wstring, bool> enabled;
  };
  const Case cases[] = {
      {"no reserve server",
       L"dave@KELVO.TEST", L"auth.kelvo.test", L"10.0.0.1", L"", true, true, 0,
       {{L"authserver_user", L"dave@KELVO.TEST"}, {L"authserver_text", L"Server auth.kelvo.test"},
        {L"03authserver_change_cmd", L"Make reserve"}, {L"authserver_reserveserver", L"none"},
        {L"authserver_mainserver", L"10.0.0.1 (protected, KELVO.TEST)"}},
       {{L"03authserver_change_cmd", false}, {L"05authserver_reservation_settings_cmd", true}}},
      {"reserve server, on a workstation, this is the reserve",
       L"dave@KELVO.TEST", L"auth.kelvo.test", L"10.0.0.1", L"10.0.0.2", false, false, 1,
       {{L"03authserver_change_cmd", L"Make main"}, {L"authserver_reserveserver", L"10.0.0.2"},
        {L"authserver_mainserver", L"10.0.0.1 (open, KELVO.TEST)"}},
       {{L"03authserver_change_cmd", false}}},
      {"reserve server on the server itself", L"x", L"h", L"10.0.0.1", L"10.0.0.2", true, true, 0, {},
       {{L"03authserver_change_cmd", true}}},
      {"empty principal and host, main not read yet", L"", L"", L"", L"", true, true, 0,
       {{L"authserver_user", L" "}, {L"authserver_text", L" "},
        {L"authserver_mainserver", L"configured.host (protected, KELVO.TEST)"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    world.principal = c.principal;
    world.host = c.host;
    world.local = c.local;
    world.mode = c.mode;
    CAuthServerHandler handler(nullptr, world.env);
    handler.SetLabels(c.main, c.reserve, c.isMain);
    RecordingPanel panel;
    handler.FillAuthServerPanel(panel);
    for (const auto& [item, text] : c.texts) EXPECT_EQ(panel.texts[item], text) << World::ToNarrow(item);
    for (const auto& [item, on] : c.enabled) EXPECT_EQ(panel.enabled_[item], on) << World::ToNarrow(item);
  }
}

TEST(ConfigHandlers, ToolsFoundAndStartedByFullPathWithTheInstanceAsTwoArguments) {
  World world;
  world.programs = {L"/opt/kelvo/KelvoForest"};
  world.instance = L"7 ; rm -rf";
  CAuthServerHandler auth(nullptr, world.env);
  RecordingPanel panel;
  auth.FillAuthServerPanel(panel);
  EXPECT_FALSE(panel.enabled_[L"05authserver_reservation_settings_cmd"]);
  CSettingsHandler settings(nullptr, world.env);
  settings.OnItemDataRequired(L"01settings_subnets_cmd", nullptr, panel);
  EXPECT_TRUE(panel.enabled_[L"15import_export_cmd"]);

  const auto captured = ob_test::CCaptureLog::Install();
  EXPECT_EQ(auth.OnItemCommand(L"05authserver_reservation_settings_cmd"), 1);
  EXPECT_EQ(settings.OnItemCommand(L"15import_export_cmd"), 1);
  ob_log::SetLogWriter(nullptr);
  EXPECT_EQ(captured->Containing("Starting "),
            (std::vector<std::string>{"Starting KelvoCluster.exe...", "Starting KelvoForest.exe..."}));
  world.instance.clear();
  EXPECT_EQ(settings.OnItemCommand(L"15import_export_cmd"), 1);
  EXPECT_EQ(world.started, (std::vector<std::vector<std::wstring>>{
                               {L"/opt/kelvo/KelvoCluster", L"-i", L"7 ; rm -rf"},
                               {L"/opt/kelvo/KelvoForest", L"-i", L"7 ; rm -rf"},
                               {L"/opt/kelvo/KelvoForest"}}));
  EXPECT_EQ(ToolCommandLine(L"/opt/kelvo", L"KelvoForest", L"2"),
            (std::vector<std::wstring>{L"/opt/kelvo/KelvoForest", L"-i", L"2"}));
}

TEST(ConfigHandlers, CommandTablesOpenTheirDialogs) {
  World world;
  RecordingOwner owner(world.steps);
  CAuditHandler audit(&owner, world.env);
  CSettingsHandler settings(&owner, world.env);
  CAuthServerHandler auth(&owner, world.env);
  for (const auto& [item, dialog] : CAuditHandler::Commands()) {
    world.steps.clear();
    EXPECT_EQ(audit.OnItemCommand(item), 1);
    EXPECT_EQ(world.steps, std::vector<std::string>{"dialog " + World::ToNarrow(dialog)});
  }
  EXPECT_EQ(audit.OnItemCommand(L"01settings_subnets_cmd"), 0);
  for (const auto& [item, dialog] : CSettingsHandler::DialogCommands()) {
    world.steps.clear();
    EXPECT_EQ(settings.OnItemCommand(item), 1);
    ASSERT_FALSE(world.steps.empty());
    EXPECT_EQ(world.steps[0], "dialog " + World::ToNarrow(dialog));
  }
  world.steps.clear();
  EXPECT_EQ(auth.OnItemCommand(L"03authserver_change_cmd"), 1);
  EXPECT_EQ(auth.OnItemCommand(L"01authserver_reconnect_cmd"), 1);
  EXPECT_EQ(auth.OnItemCommand(L"virtserver_text"), 0);
  EXPECT_EQ(world.steps, (std::vector<std::string>{"dialog SwitchRoles", "reconnect", "reconnect"}));
}

TEST(ConfigHandlers, ProtectedNetworksChangeChecksThePerimeterOnlyInModeZero) {
  for (const std::uint32_t mode : {0u, 1u}) {
    World world;
    world.mode = mode;
    CSettingsHandler settings(nullptr, world.env);
    EXPECT_EQ(settings.OnItemCommand(L"01settings_subnets_cmd"), 1);
    std::vector<std::string> expected{"dialog ProtectedSubnets", "networking mode"};
    if (mode == 0) {
      expected.push_back("ask");
      expected.push_back("perimeter vc.new");
    }
    EXPECT_EQ(world.steps, expected);
  }
  // Nobody registered the dialog: the item is shown disabled and opens nothing.
  World world;
  world.dialogs.erase(L"ProtectedSubnets");
  CSettingsHandler settings(nullptr, world.env);
  RecordingPanel panel;
  settings.OnItemDataRequired(L"01settings_subnets_cmd", nullptr, panel);
  EXPECT_FALSE(panel.enabled_[L"01settings_subnets_cmd"]);
  EXPECT_EQ(settings.OnItemCommand(L"01settings_subnets_cmd"), 1);
  EXPECT_TRUE(world.steps.empty());
}

TEST(ConfigHandlers, TrustedDomainsNeedADomain) {
  World world;
  world.domain.clear();
  CSettingsHandler settings(nullptr, world.env);
  RecordingPanel panel;
  settings.OnItemDataRequired(L"x", nullptr, panel);
  EXPECT_FALSE(panel.enabled_[L"05settings_trustdomens_cmd"]);
  EXPECT_EQ(world.modeReads, 0);  // nothing of the daemon's until needed
}

TEST(ConfigHandlers, ExportImportAndTheirRefusals) {
  World world;
  RecordingOwner owner(world.steps);
  CSettingsHandler settings(&owner, world.env);
  settings.OnItemCommand(L"11settings_export_cmd");
  settings.OnItemCommand(L"13settings_import_cmd");
  EXPECT_EQ(world.steps, (std::vector<std::string>{"choose export", "ask", "export /tmp/out.xml", "choose import",
                                                   "ask", "import /tmp/in.xml enforced", "refresh all"}));
  world.steps.clear();
  world.declineCreds = true;
  settings.OnItemCommand(L"13settings_import_cmd");
  EXPECT_EQ(world.steps, (std::vector<std::string>{"choose import", "ask"}));  // no refresh
  world.declineCreds = false;
  world.steps.clear();
  world.env.importAll = [](const rarod::creds_t&, const std::wstring&, bool) { throw std::runtime_error("bad file"); };
  world.env.exportAll = [](const rarod::creds_t&, const std::wstring&) { throw std::runtime_error("no"); };
  settings.OnItemCommand(L"13settings_import_cmd");
  settings.OnItemCommand(L"11settings_export_cmd");
  EXPECT_EQ(world.errors, (std::vector<unsigned>{602, 601}));
}

// With the page's runner the export and the import leave their calls to it:
// the command returns with the call not yet made, the call runs on another
// thread, and the refresh after an import or a failure's box comes only with
// the answer, on the calling thread.
TEST(ConfigHandlers, ExportAndImportLeaveTheirCallsToThePagesRunner) {
  World world;
  RecordingOwner owner(world.steps);
  SQueuedCalls runner;
  runner.Install(world.env.runCall);
  const auto& queued = runner.queued;
  CSettingsHandler settings(&owner, world.env);
  settings.OnItemCommand(L"11settings_export_cmd");
  settings.OnItemCommand(L"13settings_import_cmd");
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(world.steps, (std::vector<std::string>{"choose export", "ask", "choose import", "ask"}));
  runner.Answer(0);
  runner.Answer(1);
  EXPECT_EQ(world.steps, (std::vector<std::string>{"choose export", "ask", "choose import", "ask",
                                                   "export /tmp/out.xml", "import /tmp/in.xml enforced", "refresh all"}));
  world.steps.clear();
  world.env.importAll = [](const rarod::creds_t&, const std::wstring&, bool) { throw std::runtime_error("bad file"); };
  settings.OnItemCommand(L"13settings_import_cmd");
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_TRUE(world.errors.empty());  // the box waits for the answer
  runner.Answer(2);
  EXPECT_EQ(world.errors, (std::vector<unsigned>{602}));
  EXPECT_EQ(world.steps, (std::vector<std::string>{"choose import", "ask", "error 602"}));  // no refresh
}

// With the page's runner the perimeter check after a protected networks change
// and after a vCenter change leaves its daemon call to it: the command returns
// with the credentials asked and the call not yet made; the call runs on
// another thread, and a failure's warning comes only with the answer.
TEST(ConfigHandlers, PerimeterChecksLeaveTheirCallsToThePagesRunner) {
  struct Case {
    const char* what;
    bool settings;  // the settings panel's command, else the vCenter panel's
    std::vector<std::string> before;  // the steps when the command has returned
  };
  const Case cases[] = {
      {"protected networks", true, {"dialog ProtectedSubnets", "networking mode", "ask"}},
      {"vCenter", false,
       {"edit dialog", "notify on", "set vc.edited saved", "notify on", "server changed 2", "networking mode",
        "ask"}},
  };
  for (const Case& c : cases) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (fails ? ", outside" : ""));
      World world;
      world.edit = SVcEdit{{L"vc.edited", L"admin", {}}, true, true, 2};
      RecordingOwner owner(world.steps);
      SQueuedCalls runner;
      runner.Install(world.env.runCall);
      const auto& queued = runner.queued;
      if (fails) {
        world.env.checkPerimeter = [&world](const std::wstring& host) {
          world.steps.push_back("perimeter " + World::ToNarrow(host));
          throw std::runtime_error("outside");
        };
      }
      CSettingsHandler settings(&owner, world.env);
      CVirtServerEditPanel vcenter(&owner, world.env);
      EXPECT_EQ(c.settings ? settings.OnItemCommand(L"01settings_subnets_cmd")
                           : vcenter.OnItemCommand(L"01virtserver_edit_cmd"),
                1);
      // A call ahead of the check (the networking mode not read yet) runs on
      // a worker and answers first.
      std::size_t next = 0;
      while (next < queued.size() && world.steps.back() != "ask") runner.Answer(next++);
      ASSERT_EQ(queued.size(), next + 1);
      EXPECT_EQ(world.steps, c.before);
      ASSERT_EQ(world.modeReadOn.size(), 1u);
      EXPECT_NE(world.modeReadOn[0], std::this_thread::get_id());
      const std::exception_ptr error = runner.Run(next);
      std::vector<std::string> after = c.before;
      after.push_back("perimeter vc.new");
      EXPECT_EQ(world.steps, after);  // the warning waits for the answer
      queued[next].second(error);
      if (fails) after.push_back("warn");
      EXPECT_EQ(world.steps, after);
      EXPECT_TRUE(world.errors.empty());
    }
  }
}

TEST(ConfigHandlers, VirtServerEditOrder) {
  struct Case {
    bool tested;
    std::uint32_t mode;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {true, 0, {"edit dialog", "notify on", "set vc.edited saved", "notify on", "server changed 2", "networking mode",
                 "ask", "perimeter vc.new"}},
      {false, 0, {"edit dialog", "notify off", "set vc.edited saved", "notify on", "server changed 2",
                  "networking mode", "ask", "perimeter vc.new"}},
      {true, 3, {"edit dialog", "notify on", "set vc.edited saved", "notify on", "server changed 2", "networking mode"}},
  };
  for (const Case& c : cases) {
    World world;
    world.mode = c.mode;
    world.edit = SVcEdit{{L"vc.edited", L"admin", {}}, c.tested, true, 2};
    RecordingOwner owner(world.steps);
    CVirtServerEditPanel panel(&owner, world.env);
    RecordingPanel items;
    EXPECT_EQ(panel.OnItemCommand(L"01virtserver_edit_cmd"), 1);
    EXPECT_EQ(world.steps, c.expected);
    panel.FillFields(items);
    EXPECT_EQ(items.texts[L"virtserver_ip"], L"vc.edited");
    EXPECT_EQ(items.texts[L"virtserver_user"], L"admin");
  }
  // Cancelled: nothing stored, nobody told.
  World world;
  RecordingOwner owner(world.steps);
  CVirtServerEditPanel panel(&owner, world.env);
  EXPECT_EQ(panel.OnItemCommand(L"01virtserver_edit_cmd"), 1);
  EXPECT_EQ(world.steps, std::vector<std::string>{"edit dialog"});
  EXPECT_EQ(panel.OnItemCommand(L"virtserver_ip"), 0);
  // A failed perimeter check is a warning; the credentials stay stored.
  world.steps.clear();
  world.edit = SVcEdit{{L"vc.edited", L"admin", {}}, true, false, 2};
  world.env.checkPerimeter = [](const std::wstring&) { throw std::runtime_error("outside"); };
  panel.OnItemCommand(L"01virtserver_edit_cmd");
  EXPECT_EQ(world.steps.back(), "warn");
  EXPECT_TRUE(world.errors.empty());
}

// The daemon hears of an edited record on the page's worker; a refusal shows
// the change's error box once answered, and nothing follows it: no networking
// mode, no perimeter check.
TEST(ConfigHandlers, VirtServerEditNewsRefusedAfterItsAnswer) {
  World world;
  world.edit = SVcEdit{{L"vc.edited", L"admin", {}}, true, true, 2};
  world.setNewsLeft = 1;
  world.refuseNews = true;
  SQueuedCalls runner;
  runner.Install(world.env.runCall);
  const auto& queued = runner.queued;
  RecordingOwner owner(world.steps);
  CVirtServerEditPanel panel(&owner, world.env);
  EXPECT_EQ(panel.OnItemCommand(L"01virtserver_edit_cmd"), 1);
  const std::vector<std::string> returned{"edit dialog", "notify on", "set vc.edited saved", "notify on",
                                          "server changed 2"};
  EXPECT_EQ(world.steps, returned);
  ASSERT_EQ(queued.size(), 1u);
  const std::exception_ptr error = runner.Run(0);
  ASSERT_EQ(world.toldOn.size(), 1u);
  EXPECT_NE(world.toldOn[0], std::this_thread::get_id());
  EXPECT_TRUE(world.errors.empty());  // the box waits for the answer
  queued[0].second(error);
  EXPECT_EQ(world.errors, std::vector<unsigned>{kTextChangeFailed});
  std::vector<std::string> after = returned;
  after.push_back("told");
  after.push_back("error " + std::to_string(kTextChangeFailed));
  EXPECT_EQ(world.steps, after);
  EXPECT_EQ(queued.size(), 1u);
  EXPECT_EQ(world.modeReads, 0);
}

// A store that throws ends the edit with the change's error box, and the
// store tells the daemon of later records again (its notify switch back on)
// whether or not this record's test had passed.
TEST(ConfigHandlers, AStoreThatThrowsTurnsTheNewsBackOn) {
  for (const bool tested : {true, false}) {
    SCOPED_TRACE(tested ? "tested" : "kept untested");
    World world;
    world.failSet = true;
    world.edit = SVcEdit{{L"vc.edited", L"admin", {}}, tested, true, 2};
    RecordingOwner owner(world.steps);
    CVirtServerEditPanel panel(&owner, world.env);
    EXPECT_EQ(panel.OnItemCommand(L"01virtserver_edit_cmd"), 1);
    EXPECT_EQ(world.steps, (std::vector<std::string>{"edit dialog", tested ? "notify on" : "notify off",
                                                     "set vc.edited saved", "notify on",
                                                     "error " + std::to_string(kTextChangeFailed)}));
    EXPECT_EQ(world.modeReads, 0);
  }
}

// What the handlers read of the networking mode outside the loader goes to the
// page's worker: the authentication server panel filled after a load that could
// not read it (one read however many fills, the panel filled again with the
// answer, without the mode on a failure and read again by the next fill), and
// the protected networks' change (a failed read shows the change's error box
// once answered).
TEST(ConfigHandlers, TheNetworkingModeIsReadOnThePagesWorkerOutsideTheLoader) {
  World world;
  std::vector<std::pair<std::function<void()>, std::function<void(std::exception_ptr)>>> queued;
  world.env.runCall = [&](std::function<void()> call, std::function<void(std::exception_ptr)> done) {
    queued.emplace_back(std::move(call), std::move(done));
  };
  const auto answer = [&] {
    ASSERT_EQ(queued.size(), 1u);
    std::exception_ptr thrown;
    std::thread([&] {
      try {
        queued[0].first();
      } catch (...) {
        thrown = std::current_exception();
      }
    }).join();
    auto done = std::move(queued[0].second);
    queued.clear();
    done(thrown);
  };
  const std::wstring withMode = L"10.0.0.1 (protected, KELVO.TEST)";

  world.modeFails = true;
  CAuthServerHandler auth(nullptr, world.env);
  auth.ReadAhead();  // the loader's read, failed
  world.modeReadOn.clear();
  auth.SetLabels(L"10.0.0.1", L"", true);
  RecordingPanel panel;
  auth.FillAuthServerPanel(panel);
  auth.FillAuthServerPanel(panel);
  EXPECT_EQ(panel.texts[L"authserver_mainserver"], L"10.0.0.1");
  EXPECT_EQ(world.modeReadOn.size(), 0u);  // nothing read on this thread
  answer();                                // failed: shown without the mode
  EXPECT_EQ(panel.texts[L"authserver_mainserver"], L"10.0.0.1");
  world.modeFails = false;
  auth.FillAuthServerPanel(panel);
  answer();
  EXPECT_EQ(panel.texts[L"authserver_mainserver"], withMode);
  ASSERT_EQ(world.modeReadOn.size(), 2u);
  for (const auto& id : world.modeReadOn) EXPECT_NE(id, std::this_thread::get_id());
  auth.FillAuthServerPanel(panel);  // kept: no read
  EXPECT_TRUE(queued.empty());
  EXPECT_EQ(panel.texts[L"authserver_mainserver"], withMode);

  world.steps.clear();
  world.modeFails = true;
  CSettingsHandler settings(nullptr, world.env);
  EXPECT_EQ(settings.OnItemCommand(L"01settings_subnets_cmd"), 1);
  EXPECT_EQ(world.steps, std::vector<std::string>{"dialog ProtectedSubnets"});
  answer();
  EXPECT_EQ(world.steps, (std::vector<std::string>{"dialog ProtectedSubnets", "networking mode",
                                                   "error " + std::to_string(kTextChangeFailed)}));
}

TEST(ConfigHandlers, FillFieldsOnlyWhatIsKnown) {
  World world;
  CVirtServerEditPanel panel(nullptr, world.env);
  RecordingPanel items;
  panel.FillFields(items);
  EXPECT_TRUE(items.texts.empty());
  panel.SetFields(L"vc.only", L"");
  panel.FillFields(items);
  EXPECT_EQ(items.texts, (std::map<std::wstring, std::wstring>{{L"virtserver_ip", L"vc.only"}}));
}

TEST(ConfigHandlers, EveryCommandBelongsToOnePanel) {
  for (const auto& [item, dialog] : CAuditHandler::Commands()) EXPECT_EQ(PanelOfItem(item), L"panel03");
  for (const auto& [item, dialog] : CSettingsHandler::DialogCommands()) EXPECT_EQ(PanelOfItem(item), L"panel04");
  for (const wchar_t* item : CAuthServerHandler::kCommands) EXPECT_EQ(PanelOfItem(item), L"panel01");
  EXPECT_EQ(PanelOfItem(L"01virtserver_edit_cmd"), L"panel02");
  EXPECT_EQ(PanelOfItem(L"fullscreen"), L"");
}

// ---- the audit database options

TEST(AuditDbOptions, ParsingDefaultsAndSaving) {
  EXPECT_EQ(ParseAuditDbOptions({}), (SAuditDbOptions{false, 1000, 360, L""}));
  const SAuditDbOptions read = ParseAuditDbOptions(
      {{L"AuditDbBackupOn", L"1"}, {L"AuditDbMaxSize", L"250MB"}, {L"AuditDbMaxAge", L"45"}, {L"AuditDbBackupPath", L"/b"}});
  EXPECT_EQ(read, (SAuditDbOptions{true, 250, 45, L"/b"}));
  EXPECT_EQ(PeriodIndex(45), 0u);
  EXPECT_EQ(PeriodIndex(180), 2u);
  EXPECT_FALSE(ParseAuditDbOptions({{L"AuditDbBackupOn", L"true"}}).backupOn);
  EXPECT_EQ(ParseAuditDbOptions({{L"AuditDbMaxSize", L"x1"}}).maxSize, 0u);
  EXPECT_EQ(ParseAuditDbOptions({{L"AuditDbMaxSize", L"99999999999999999999"}}).maxSize, 4294967295u);
  EXPECT_EQ(AuditDbOptionsToSave(read), (std::vector<rarod::option_t>{{L"AuditDbBackupOn", L"1"},
                                                                       {L"AuditDbMaxSize", L"250"},
                                                                       {L"AuditDbMaxAge", L"45"},
                                                                       {L"AuditDbBackupPath", L"/b"}}));
  EXPECT_EQ(AuditDbOptionNames(),
            (std::vector<std::wstring>{L"AuditDbBackupOn", L"AuditDbMaxSize", L"AuditDbMaxAge", L"AuditDbBackupPath"}));
}

TEST(AuditDbOptions, SizeText) {
  EXPECT_EQ(DbSizeText(1048575, L"Unknown"), L"0");
  EXPECT_EQ(DbSizeText(3 * 1048576ull + 5, L"Unknown"), L"3");
  EXPECT_EQ(DbSizeText(0, L"Unknown"), L"<Unknown>");
}

TEST(AuditDbOptions, PeriodsAscendWithTheirTexts) {
  const auto& choices = PeriodChoices();
  ASSERT_EQ(choices.size(), 4u);
  EXPECT_EQ(choices[0].days, 30);
  EXPECT_EQ(choices[3].days, 360);
  for (std::size_t i = 1; i < choices.size(); ++i) EXPECT_LT(choices[i - 1].days, choices[i].days);
}

// A seam that stops until let go: the test sees it entered on the worker.
class CGate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_entered = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
  }
  bool Entered() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entered;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_entered = false, m_open = false;
};

// The dialog is up before its reads answer: its settings and OK are off under
// the wait cursor while the options' read is held, Cancel closes it at once;
// then with the reads answered the save is held: the dialog stays up, a Cancel
// given meanwhile waits, and the dialog ends with OK when the save answers.
TEST(AuditDbDialog, TheReadsAndTheSaveAreHeldOffTheWindowThread) {
  using users_test::CDialogDriver;
  const std::vector<rarod::option_t> stored{{L"AuditDbBackupOn", L"1"}, {L"AuditDbMaxSize", L"2000"},
                                            {L"AuditDbMaxAge", L"90"}, {L"AuditDbBackupPath", L"/b"}};
  {
    auto gate = std::make_shared<CGate>();
    SAuditDbSeams seams;
    seams.getOptions = [gate, stored](const std::vector<std::wstring>&, std::vector<rarod::option_t>* options) {
      gate->Pass();
      *options = stored;
    };
    seams.setOptions = [](const std::vector<rarod::option_t>&) {};
    seams.isLocal = [] { return true; };
    seams.dbSize = [] { return std::uint64_t{5} * 1048576; };
    CAuditDbSettingsDlg dialog(seams);
    CDialogDriver driver;
    bool entered = false, shown = false, busy = false, waitCursor = false, off = false;
    std::chrono::steady_clock::time_point cancelled;
    driver.Run({[&](HWND d) {
      entered = gate->WaitEntered();
      CDialogDriver::Settle();
      shown = IsWindowVisible(d) != FALSE;
      busy = dialog.CallsOut();
      waitCursor = SendMessageW(d, WM_SETCURSOR, reinterpret_cast<WPARAM>(d), HTCLIENT) == TRUE;
      off = !CDialogDriver::Enabled(d, 1463) && !CDialogDriver::Enabled(d, 1428) && !CDialogDriver::Enabled(d, IDOK);
      cancelled = std::chrono::steady_clock::now();
      CDialogDriver::Click(d, IDCANCEL);
    }});
    EXPECT_EQ(dialog.DoModal(nullptr), IDCANCEL);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(1000));  // the read still held
    gate->Open();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(waitCursor);
    EXPECT_TRUE(off);
  }
  {
    auto gate = std::make_shared<CGate>();
    auto saved = std::make_shared<std::vector<std::vector<rarod::option_t>>>();
    SAuditDbSeams seams;
    seams.getOptions = [stored](const std::vector<std::wstring>&, std::vector<rarod::option_t>* options) {
      *options = stored;
    };
    seams.setOptions = [gate, saved](const std::vector<rarod::option_t>& options) {
      gate->Pass();
      saved->push_back(options);
    };
    seams.isLocal = [] { return true; };
    seams.dbSize = [] { return std::uint64_t{5} * 1048576; };
    CAuditDbSettingsDlg dialog(seams);
    CDialogDriver driver;
    bool checked = false, entered = false, open = false, busy = false;
    std::wstring size;
    driver.Run({CDialogDriver::When([&](HWND) { return !dialog.CallsOut(); },
                                    [&](HWND d) {
                                      checked = IsDlgButtonChecked(d, 1463) == BST_CHECKED;
                                      size = CDialogDriver::Text(d, 1433);
                                      CDialogDriver::Type(d, 1428, L"3000");
                                      CDialogDriver::Click(d, IDOK);
                                      entered = gate->WaitEntered();
                                      CDialogDriver::Settle();
                                      open = IsWindowVisible(d) != FALSE;
                                      busy = dialog.CallsOut();
                                      CDialogDriver::Click(d, IDCANCEL);  // waits for the save's answer
                                      gate->Open();
                                    })});
    EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
    EXPECT_TRUE(checked);
    EXPECT_NE(size.find(L"5"), std::wstring::npos);
    EXPECT_TRUE(entered);
    EXPECT_TRUE(open);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(driver.boxes.empty());
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0], (std::vector<rarod::option_t>{{L"AuditDbBackupOn", L"1"},
                                                         {L"AuditDbMaxSize", L"3000"},
                                                         {L"AuditDbMaxAge", L"90"},
                                                         {L"AuditDbBackupPath", L"/b"}}));
  }
}

// ---- the page's window

constexpr UINT kPing = WM_APP + 7;
int g_loadedPages = 0;
int g_pings = 0;

LRESULT CALLBACK ConfigHostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == console::kPageLoadedMessage) {
    ++g_loadedPages;
    return 0;
  }
  if (msg == kPing) {
    ++g_pings;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The page on a visible host window, made and loaded as the console makes it,
// over the world's environment and the daemon's seams (both outlive it). The
// page goes before its host. Call Load and Show under ASSERT_NO_FATAL_FAILURE.
class CHostedPage {
 public:
  CHostedPage(World& world, FakeDaemon& daemon) : m_world(world), m_daemon(daemon) {}
  ~CHostedPage() {
    m_page.reset();
    if (m_host) DestroyWindow(m_host);
  }
  CHostedPage(const CHostedPage&) = delete;
  CHostedPage& operator=(const CHostedPage&) = delete;

  void Load() {
    static const bool registered = [] {
      WNDCLASSW hostClass{};
      hostClass.lpfnWndProc = &ConfigHostProc;
      hostClass.lpszClassName = L"ConfigPageTestHost";
      return RegisterClassW(&hostClass) != 0;
    }();
    ASSERT_TRUE(registered);
    g_loadedPages = 0;
    g_pings = 0;
    m_host = CreateWindowExW(WS_EX_CONTROLPARENT, L"ConfigPageTestHost", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 900,
                             600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_host, nullptr);
    m_page.emplace(m_world.env);
    m_page->SetSeams(m_daemon.Seams());
    ASSERT_TRUE(m_page->Create(m_host));
    ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return g_loadedPages > 0 && m_page->IsLoaded(); }));
  }

  // Shown: the items ask for their data; waits for the page's calls.
  void Show() {
    SendShown();
    ASSERT_TRUE(platform::ui::testing::PumpUntil([&] { return !m_page->CallsOut(); }));
  }
  void SendShown() { ::SendMessageW(m_page->GetHwnd(), WM_USER + 2, 0, 0); }

  // With a call held on the page's worker the page is up and busy under the
  // wait cursor, and the window thread answers its messages.
  void ExpectUpBusyAndAnswering() {
    EXPECT_TRUE(IsWindow(m_page->GetHwnd()));
    EXPECT_TRUE(m_page->CallsOut());
    EXPECT_EQ(
        ::SendMessageW(m_page->GetHwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(m_page->GetHwnd()), HTCLIENT),
        TRUE);
    ::PostMessageW(m_host, kPing, 0, 0);
    platform::ui::testing::Pump({.rounds = 5});
    EXPECT_EQ(g_pings, 1);
  }

  CConfigPage& Page() { return *m_page; }

 private:
  World& m_world;
  FakeDaemon& m_daemon;
  HWND m_host = nullptr;
  std::optional<CConfigPage> m_page;
};

// Credentials a command had to ask for: the prompt's record comes back on the
// window thread and the daemon hears of it on the page's worker, first, ahead
// of the call that uses it. While that news is held the command has returned, the
// page is up under the wait cursor, the window thread answers its messages,
// and the same command given again asks no more (the record is held) and
// waits: its call is queued behind the news. Once released the steps are
// today's order, the news the only extra step, just before the first call.
TEST(ConfigPageWindow, TheNewsOfAskedCredentialsGoesFirstOnThePagesWorker) {
  using platform::ui::testing::Pump;
  using platform::ui::testing::PumpUntil;
  struct Case {
    const char* what;
    const wchar_t* item;
    std::vector<std::string> asked;  // the window thread's steps of the first command
    std::vector<std::string> again;  // and of the second (the networking mode is kept)
    std::vector<std::string> calls;  // the worker's call of one command
    std::size_t sent;                // messages to the other pages, both commands answered
    bool setNews = false;            // the news is the edited record's, one command only
  };
  const std::vector<std::string> edit{"edit dialog", "notify on", "set vc.edited saved", "notify on"};
  const auto with = [](std::vector<std::string> steps, std::initializer_list<const char*> more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  const Case cases[] = {
      {"export", L"11settings_export_cmd", {"choose export", "ask"}, {"choose export", "ask"},
       {"export /tmp/out.xml"}, 0},
      {"import", L"13settings_import_cmd", {"choose import", "ask"}, {"choose import", "ask"},
       {"import /tmp/in.xml enforced"}, 2 * kRefreshedPages.size()},
      {"protected networks", L"01settings_subnets_cmd", {"dialog ProtectedSubnets", "networking mode", "ask"},
       {"dialog ProtectedSubnets", "ask"}, {"perimeter vc.new"}, 0},
      {"vCenter", L"01virtserver_edit_cmd", with(edit, {"networking mode", "ask"}), with(edit, {"ask"}),
       {"perimeter vc.new"}, 8},
      {"vCenter, the edited record told", L"01virtserver_edit_cmd", edit, {},
       {"networking mode", "ask", "perimeter vc.new"}, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    world.edit = SVcEdit{{L"vc.edited", L"admin", {}}, true, true, 2};
    auto gate = std::make_shared<CGate>();
    FakeDaemon daemon;
    CHostedPage hosted(world, daemon);
    ASSERT_NO_FATAL_FAILURE(hosted.Load());
    ASSERT_NO_FATAL_FAILURE(hosted.Show());
    CConfigPage& page = hosted.Page();
    world.steps.clear();
    daemon.sent.clear();
    (c.setNews ? world.setNewsLeft : world.newsLeft) = 1;
    world.news = [gate] { gate->Pass(); };

    EXPECT_TRUE(page.Panels().RunItem(c.item));
    // The window thread's steps may follow an answer (the networking mode
    // read on the worker): it runs until the news is held.
    ASSERT_TRUE(PumpUntil([&] { return gate->Entered(); }));
    std::vector<std::string> held = c.asked;
    held.push_back("told");
    EXPECT_EQ(world.steps, held);
    // The news held: the page is up and busy, the window thread runs.
    hosted.ExpectUpBusyAndAnswering();
    // The second command asks on the window thread, its call waits.
    if (!c.setNews) {
      EXPECT_TRUE(page.Panels().RunItem(c.item));
    }
    Pump({.rounds = 5});
    std::vector<std::string> second = held;
    second.insert(second.end(), c.again.begin(), c.again.end());
    EXPECT_EQ(world.steps, second);
    EXPECT_TRUE(world.errors.empty());

    gate->Open();
    ASSERT_TRUE(PumpUntil([&] { return !page.CallsOut(); }));
    std::vector<std::string> all = second;
    all.insert(all.end(), c.calls.begin(), c.calls.end());
    if (!c.setNews) all.insert(all.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(world.steps, all);
    ASSERT_EQ(world.toldOn.size(), 1u);
    EXPECT_NE(world.toldOn[0], std::this_thread::get_id());
    EXPECT_EQ(daemon.sent.size(), c.sent);
    EXPECT_TRUE(world.errors.empty());
    for (const auto& id : world.modeReadOn) EXPECT_NE(id, std::this_thread::get_id());
    ::DestroyWindow(page.GetHwnd());
  }
}

// The page closed while the news of asked credentials is held ends within its
// calls' bound; the export queued behind the news is dropped, never made, and
// nothing comes back to the page.
TEST(ConfigPageWindow, ClosedWhileTheNewsIsHeldMakesNoCallAfterIt) {
  using platform::ui::testing::Pump;
  World world;
  auto gate = std::make_shared<CGate>();
  FakeDaemon daemon;
  std::chrono::steady_clock::duration took{};
  {
    CHostedPage hosted(world, daemon);
    ASSERT_NO_FATAL_FAILURE(hosted.Load());
    ASSERT_NO_FATAL_FAILURE(hosted.Show());
    CConfigPage& page = hosted.Page();
    world.steps.clear();
    world.newsLeft = 1;
    world.news = [gate] { gate->Pass(); };
    EXPECT_TRUE(page.Panels().RunItem(L"11settings_export_cmd"));
    ASSERT_TRUE(gate->WaitEntered());
    const auto closing = std::chrono::steady_clock::now();
    ::DestroyWindow(page.GetHwnd());
    took = std::chrono::steady_clock::now() - closing;
    gate->Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Pump({.rounds = 5});
  }
  EXPECT_LT(took, std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs + 1000));
  EXPECT_EQ(world.steps, (std::vector<std::string>{"choose export", "ask", "told"}));
  EXPECT_TRUE(world.errors.empty());
}

// The networking mode read outside the loader is held on the page's worker:
// for the protected networks' change (the settings panel reads its own) and
// for the fill after a load that could not read it. While it is held the page
// is up and busy and the window thread takes its messages; the answer brings
// the credentials' prompt and the perimeter check, or the mode in the server's line.
TEST(ConfigPageWindow, TheNetworkingModeReadOutsideTheLoaderIsHeldOffTheWindowThread) {
  using platform::ui::testing::PumpUntil;
  const std::wstring withMode = L"(protected, KELVO.TEST)";
  for (const bool loadFails : {false, true}) {
    SCOPED_TRACE(loadFails ? "the fill after a load that could not read it" : "protected networks");
    World world;
    world.modeFails = loadFails;
    auto gate = std::make_shared<CGate>();
    FakeDaemon daemon;
    CHostedPage hosted(world, daemon);
    ASSERT_NO_FATAL_FAILURE(hosted.Load());
    if (!loadFails) {
      ASSERT_NO_FATAL_FAILURE(hosted.Show());
    }
    CConfigPage& page = hosted.Page();
    world.steps.clear();
    world.modeReadOn.clear();
    world.modeFails = false;
    world.onModeRead = [gate] { gate->Pass(); };
    if (loadFails) {
      hosted.SendShown();  // shown: the items ask for their data
    } else {
      EXPECT_TRUE(page.Panels().RunItem(L"01settings_subnets_cmd"));
    }
    ASSERT_TRUE(PumpUntil([&] { return gate->Entered(); }));
    hosted.ExpectUpBusyAndAnswering();
    if (loadFails) {
      EXPECT_EQ(page.Panels().ItemText(L"authserver_mainserver").find(withMode), std::wstring::npos);
    }
    const std::vector<std::string> held =
        loadFails ? std::vector<std::string>{"networking mode"}
                  : std::vector<std::string>{"dialog ProtectedSubnets", "networking mode"};
    EXPECT_EQ(world.steps, held);

    gate->Open();
    ASSERT_TRUE(PumpUntil([&] { return !page.CallsOut(); }));
    std::vector<std::string> all = held;
    if (!loadFails) all.insert(all.end(), {"ask", "perimeter vc.new"});
    EXPECT_EQ(world.steps, all);
    if (loadFails) {
      EXPECT_NE(page.Panels().ItemText(L"authserver_mainserver").find(withMode), std::wstring::npos);
    }
    ASSERT_EQ(world.modeReadOn.size(), 1u);
    EXPECT_NE(world.modeReadOn[0], std::this_thread::get_id());
    EXPECT_TRUE(world.errors.empty());
    ::DestroyWindow(page.GetHwnd());
  }
}

}  // namespace
}  // namespace admin_config
