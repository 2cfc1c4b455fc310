// The configuration page's work without its windows: the reservation settings
// read from the daemon, the labels handed to the panels, the messages sent to
// the other pages (reconnection, a changed vCenter, a refresh of every page),
// and the four item handlers of the page's panels with their command tables.
// Everything outside (the daemon, the connection, the stored vCenter
// credentials, the dialogs, the message bus, the program starter) comes through
// seams, so the order of what the page does is tested as it is.
//
// Window thread, except CConfigPageCore::Load (the page's loader thread), which
// only reads from the daemon and leaves the questions and dialogs to the window
// thread when the page is shown.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/general-page.h"
#include "console-pages/obtained-creds.h"
#include "platform/ui/user/winuser.h"
#include "rarod/records.h"

namespace admin_config {

using console::ConsoleMessage;

inline constexpr int kConfigPageId = 172;
// The pages told that their data are stale after a reconnection or an import,
// in this order (never the configuration page itself).
inline constexpr std::array<int, 11> kRefreshedPages{171, 174, 173, 250, 176, 261, 175, 286, 1271, 306, 331};

// Texts of the console's resource module the page and its handlers use.
enum TextId : unsigned {
  kTextReadFailed = 125,
  kTextTitle = 128,
  kTextChangeFailed = 155,
  kTextReconnectFailed = 156,
  kTextReconnected = 209,
  kTextAuthServer = 325,
  kTextMainServerSuffix = 570,
  kTextModeProtected = 571,
  kTextModeOther = 572,
  kTextExportFailed = 601,
  kTextImportFailed = 602,
  kTextSettingsFilter = 603,
  kTextMakeMain = 1321,
  kTextMakeReserve = 1322,
  kTextNoReserve = 1340,
};

class IConfigPanelOwner {
 public:
  virtual ~IConfigPanelOwner() = default;
  virtual void Reconnect() = 0;
  virtual void OnVirtServerChanged(int targetType) = 0;
  virtual void RefreshAllPages() = 0;
};

// What the panels show of the server and the vCenter.
struct SConfigLabels {
  std::wstring mainServer;
  std::wstring reserveServer;
  bool isMain = true;
  std::wstring vcHost;
  std::wstring vcUser;
  bool operator==(const SConfigLabels&) const = default;
};

struct SConfigPageSeams {
  // cmidGetReservationIPs and cmidGetProxyRole.
  std::function<void(std::wstring& main, std::wstring& reserve)> getReservationIPs;
  std::function<std::int32_t()> getProxyRole;
  // The server host of the console's settings.
  std::function<std::wstring()> greltHost;
  std::function<bool(const std::exception&)> isConnectionLost;
  // The connection opened again over the page (true: connected).
  std::function<bool()> reconnect;
  // The connection dialog's road (0: connected).
  std::function<int()> connect;
  // The stored vCenter credentials: none held, the held record (the labels
  // never prompt and never tell the daemon), the placeholder user.
  std::function<bool()> vcEmpty;
  std::function<rarod::creds_t()> vcHeld;
  std::function<bool()> vcPlaceholder;
  // The page message bus; empty while the page is not registered with it.
  std::function<bool(int pageId, const ConsoleMessage&)> send;
  std::function<void(unsigned textId, const std::exception&)> showError;
  std::function<void(unsigned textId)> inform;
  // The panels control takes the labels.
  std::function<void(const SConfigLabels&)> labels;
  // Runs a daemon read off the window thread and hands what it threw (or
  // nothing) to `done` on the window thread; without it the read runs at once.
  std::function<void(std::function<void()> call, std::function<void(std::exception_ptr)> done)> runCall;
};

class CConfigPageCore final : public IConfigPanelOwner {
 public:
  CConfigPageCore() = default;
  explicit CConfigPageCore(SConfigPageSeams seams) : m_seams(std::move(seams)) {}
  void SetSeams(SConfigPageSeams seams) { m_seams = std::move(seams); }

  // The loader's step: the reservation settings only. A failure leaves the
  // page to read again, with its reconnection offer, when it is shown.
  void Load();
  // Reads the reservation settings (through runCall: the page's worker); one
  // reconnection offer when the connection was lost and `offerReconnect`; the
  // labels follow in every case, once the read has answered.
  void RetrieveRarodSettings(bool offerReconnect);
  void UpdateLabels();
  // Type 0: the data are stale (true). Other types are refused with
  // "Not implemented." (thrown for the page to show).
  bool Receive(const ConsoleMessage& message);
  // The page was shown: reads again when stale, then the labels.
  void OnShown();

  void Reconnect() override;
  void OnVirtServerChanged(int targetType) override;
  void RefreshAllPages() override;

  bool IsLoaded() const { return m_loaded; }
  bool ReloadNeeded() const { return m_reloadNeeded; }
  const std::wstring& MainServer() const { return m_main; }
  const std::wstring& ReserveServer() const { return m_reserve; }
  bool IsMain() const { return m_isMain; }
  void SetSend(std::function<bool(int, const ConsoleMessage&)> send) { m_seams.send = std::move(send); }

 private:
  struct SReservation {
    std::wstring main;
    std::wstring reserve;
    std::int32_t role = 0;  // read only with a reserve server
  };
  // The daemon's part of the read; it holds only copies of the seams it calls.
  static SReservation ReadReservationFrom(const SConfigPageSeams& seams);
  void ApplyReservation(const SReservation& read);
  void ReadReservation();
  SConfigLabels Labels() const;

  SConfigPageSeams m_seams;
  std::wstring m_main;
  std::wstring m_reserve;
  bool m_isMain = true;
  bool m_loaded = false;
  bool m_reloadNeeded = false;
};

// ---- the item handlers

// The items of one panel as a handler sets them: a text, enabled or disabled
// (the disabled look). An item the panel does not hold is left alone.
class IPanelItems {
 public:
  virtual ~IPanelItems() = default;
  virtual void SetText(const std::wstring& item, const std::wstring& text) = 0;
  virtual void SetEnabled(const std::wstring& item, bool enabled) = 0;
};

// What the result of the vCenter connection dialog gives.
struct SVcEdit {
  rarod::creds_t creds;
  bool tested = false;        // the connection test passed
  bool savePassword = false;  // the dialog's option
  std::int32_t targetType = 0;
};

// The world of the handlers. Each may be left empty in a test that does not reach it.
struct SConfigEnvironment {
  // The console's connection.
  std::function<std::wstring()> principal;
  std::function<std::wstring()> serverHost;
  std::function<std::wstring()> domainName;
  std::function<bool()> isLocalServer;
  std::function<std::wstring()> instanceId;
  std::function<std::wstring()> greltHost;
  // cmidGetNetworkingMode (read at first use, then kept).
  std::function<std::uint32_t()> networkingMode;
  std::function<std::wstring(unsigned id)> text;
  // The installation's program folder (ends in a separator) and whether a
  // program there has version information.
  std::function<std::wstring()> installDir;
  std::function<bool(const std::wstring& path)> programFound;
  // Starts a program by its full path with arguments, detached.
  std::function<void(const std::vector<std::wstring>& commandLine)> start;
  // The console's dialogs by name (none: not registered); whether one is.
  std::function<std::optional<INT_PTR>(const std::wstring& name, HWND parent)> openDialog;
  std::function<bool(const std::wstring& name)> hasDialog;
  // The settings file dialogs: false when cancelled.
  std::function<bool(HWND parent, std::wstring& path)> chooseExportFile;
  std::function<bool(HWND parent, std::wstring& path, bool& enforce)> chooseImportFile;
  // The stored vCenter credentials, asked on the window thread (may prompt;
  // none: declined) with the news of new ones, which the handler queues on
  // the page's worker ahead of the daemon call that follows.
  std::function<std::optional<console::SObtainedCreds>(HWND parent)> vcAsk;
  std::function<void(bool on)> vcSetNotify;
  // Stores an edited record on the window thread; answers the news of the
  // change for the page's worker (empty: nothing to tell), which throws the
  // daemon's refusal.
  std::function<std::function<void()>(const rarod::creds_t& creds, bool savePassword)> vcSet;
  // The vCenter connection dialog with the host and user shown; none when cancelled.
  std::function<std::optional<SVcEdit>(HWND parent, const std::wstring& host, const std::wstring& user)> vcEdit;
  // cmidExportAllSettings, cmidImportAllSettings, cmidCheckVcServerInsidePerimeter.
  std::function<void(const rarod::creds_t& creds, const std::wstring& path)> exportAll;
  std::function<void(const rarod::creds_t& creds, const std::wstring& path, bool enforce)> importAll;
  std::function<void(const std::wstring& host)> checkPerimeter;
  // Runs a daemon call on the page's worker (the export and the import) and
  // hands what it threw (null: it answered) to `done` on the window thread, in
  // call order; none: the call runs at once on the calling thread.
  std::function<void(std::function<void()> call, std::function<void(std::exception_ptr)> done)> runCall;
  // The error box with a text id over a window, and the warning box.
  std::function<void(HWND parent, unsigned textId, const std::exception& error)> showError;
  std::function<void(HWND parent, const std::wstring& text)> warn;
};

// The full path and arguments of a console tool in the installation folder:
// the instance as "-i" and its value, two arguments; none without an instance.
std::vector<std::wstring> ToolCommandLine(const std::wstring& installDir, const std::wstring& program,
                                          const std::wstring& instance);

// The base of the four handlers: the owner (the page, may be null), the last
// window of a data request (parent of the dialogs) and the environment.
class CConfigItemHandler {
 public:
  CConfigItemHandler(IConfigPanelOwner* owner, const SConfigEnvironment& env) : m_owner(owner), m_env(env) {}
  virtual ~CConfigItemHandler() = default;
  // Non-zero: the item was one of the handler's commands.
  virtual int OnItemCommand(const std::wstring& item) = 0;
  virtual int OnItemDataRequired(const std::wstring& item, HWND window, IPanelItems& panel);
  HWND Window() const { return m_window; }
  // On the page's loader thread, before the items are filled on the window
  // thread: reads what the items show from the daemon (the networking mode);
  // a failed read is left to the fill, which shows the items without it.
  void ReadAhead();
  // While held, the handler reads nothing from the daemon: what it has not read
  // yet is left out of its items (the fill made before the page's load).
  void HoldReads(bool hold) { m_holdReads = hold; }
  // A daemon call through the environment's runner (at once on this thread
  // without one): what it threw goes to `failed`, else `then` runs; both on the
  // calling thread, after the answer.
  void RunCall(std::function<void()> call, std::function<void()> then,
               std::function<void(const std::exception&)> failed);
  // The news of asked credentials (empty: none) through the runner, ahead of
  // the call that uses them: the daemon hears of the record first, and a page
  // closed meanwhile drops the call behind it.
  void QueueNews(std::function<void()> tell);

 protected:
  // The perimeter check of the stored vCenter: the credentials asked here, the
  // daemon's check through the runner; a failure is a warning, after the answer.
  void CheckPerimeter();
  std::uint32_t NetworkingMode();
  // The networking mode for `then`: at once when kept, else read through the
  // runner (the page's worker) and kept, `then` after the answer; a failed
  // read goes to `failed`.
  void WithNetworkingMode(std::function<void(std::uint32_t)> then,
                          std::function<void(const std::exception&)> failed);
  bool ToolFound(const std::wstring& program) const;
  void StartTool(const std::wstring& program) const;
  std::optional<INT_PTR> Open(const std::wstring& name) const;

  IConfigPanelOwner* m_owner;
  const SConfigEnvironment& m_env;
  HWND m_window = nullptr;
  IPanelItems* m_items = nullptr;  // the panel of the last data request
  std::optional<std::uint32_t> m_networkingMode;
  bool m_holdReads = false;
  bool m_modeOut = false;  // a read of the networking mode for the fill is out
};

// Panel "panel01": the authentication server.
class CAuthServerHandler final : public CConfigItemHandler {
 public:
  using CConfigItemHandler::CConfigItemHandler;
  static constexpr const wchar_t* kCommands[] = {L"01authserver_reconnect_cmd", L"03authserver_change_cmd",
                                                 L"05authserver_reservation_settings_cmd"};
  int OnItemCommand(const std::wstring& item) override;
  int OnItemDataRequired(const std::wstring& item, HWND window, IPanelItems& panel) override;
  void SetLabels(const std::wstring& main, const std::wstring& reserve, bool isMain);
  void FillAuthServerPanel(IPanelItems& panel);

 private:
  std::wstring m_main;
  std::wstring m_reserve;
  bool m_isMain = true;
};

// Panel "panel02": the vCenter whose credentials the console holds.
class CVirtServerEditPanel final : public CConfigItemHandler {
 public:
  using CConfigItemHandler::CConfigItemHandler;
  int OnItemCommand(const std::wstring& item) override;
  int OnItemDataRequired(const std::wstring& item, HWND window, IPanelItems& panel) override;
  void SetFields(const std::wstring& host, const std::wstring& user) {
    m_host = host;
    m_user = user;
  }
  // "virtserver_ip" and "virtserver_user", each only when not empty.
  void FillFields(IPanelItems& panel) const;
  // The panel of the last data request is refreshed when none is given.
  int Edit(IPanelItems* panel = nullptr);
  void CheckInsidePerimeter();

 private:
  // After the daemon heard of an edited record: the networking mode (read on
  // the page's worker when not kept), then the perimeter check in protected mode.
  void CheckAfterEdit();
  void EditFailed(const std::exception& e);

  std::wstring m_host;
  std::wstring m_user;
};

// Panel "panel03": the audit settings dialogs.
class CAuditHandler final : public CConfigItemHandler {
 public:
  using CConfigItemHandler::CConfigItemHandler;
  // Item name -> dialog name, in matching order.
  static const std::vector<std::pair<std::wstring, std::wstring>>& Commands();
  int OnItemCommand(const std::wstring& item) override;
};

// Panel "panel04": networks, console settings, domains, markers, export, import,
// synchronisation.
class CSettingsHandler final : public CConfigItemHandler {
 public:
  using CConfigItemHandler::CConfigItemHandler;
  // Item name -> dialog name of the items that only open a dialog.
  static const std::vector<std::pair<std::wstring, std::wstring>>& DialogCommands();
  int OnItemCommand(const std::wstring& item) override;
  int OnItemDataRequired(const std::wstring& item, HWND window, IPanelItems& panel) override;
  void OnExportAllCmd();
  void OnImportAllCmd();
  // The export's or the import's call through the environment's runner; its
  // failure shows the error box with `errorText`, its success runs `then`.
  using CConfigItemHandler::RunCall;
  void RunCall(std::function<void()> call, std::function<void()> then, unsigned errorText);
  void OnSyncObjectsCmd();
  void CheckVcPerimeter();
};

// Which panel an item belongs to ("panel01".."panel04"); empty for none.
std::wstring PanelOfItem(const std::wstring& item);

}  // namespace admin_config
