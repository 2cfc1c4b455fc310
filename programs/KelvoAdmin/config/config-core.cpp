/*
 * Holds the logic of the configuration page apart from its windows. CConfigPageCore keeps the
 * reservation state and the labels, while the handlers turn panel item names into texts, enabled
 * states and commands. RetrieveRarodSettings and the handlers' RunCall give work to a runCall seam
 * when one is set and otherwise run it in place; a completion then applies the answer. Work handed
 * over this way carries copies, and members change in the completion. Handlers report back through
 * m_owner, which reads the settings again or sends messages to other pages.
 */
#include "config-core.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"

namespace admin_config {

namespace {

// Runs `work`; a failure goes to `shown` (never further).
template <typename Work, typename Shown>
void Guarded(Work&& work, Shown&& shown) {
  try {
    work();
  } catch (const std::exception& e) {
    shown(e);
  }
}

std::string Narrow(const std::wstring& text) { return ToUtf8(text); }

// A %1%-style text of the resource module with wide arguments.
template <typename... Args>
std::wstring FormatText(const std::wstring& format, const Args&... args) {
  // The formatter works on UTF-8, so the format and every argument are converted on the way in and
  // the result on the way out.
  return FromUtf8(ob_str::Format(ToUtf8(format), ToUtf8(args)...));
}

}  // namespace

// ---- the page

CConfigPageCore::SReservation CConfigPageCore::ReadReservationFrom(const SConfigPageSeams& seams) {
  // Uses nothing but the seams it is given, so it can run away from the page's state. The role is
  // asked for only when there is a reserve server; without one ApplyReservation ignores it.
  SReservation read;
  seams.getReservationIPs(read.main, read.reserve);
  if (!read.reserve.empty()) read.role = seams.getProxyRole();
  return read;
}

// A server without a reserve counts as main whatever its role. With a reserve, role 2 gives false
// and any other role true.
void CConfigPageCore::ApplyReservation(const SReservation& read) {
  m_main = read.main;
  m_reserve = read.reserve;
  // Role 2 is the reserve server of a pair.
  m_isMain = m_reserve.empty() ? true : read.role != 2;
  // With no main server configured the host from greltHost is used, so m_main can hold a name the
  // reservation read did not give.
  if (m_main.empty() && m_seams.greltHost) m_main = m_seams.greltHost();
  // Cleared only here, after a read that worked, so a failed one leaves a pending request for the
  // next OnShown.
  m_reloadNeeded = false;
}

void CConfigPageCore::ReadReservation() {
  // Emptied before the read, so an exception leaves no names from an earlier one.
  m_main.clear();
  m_reserve.clear();
  ApplyReservation(ReadReservationFrom(m_seams));
}

void CConfigPageCore::Load() {
  try {
    ob_log::Info("Retrieving rarod settings.");
    ReadReservation();
  } catch (const std::exception& e) {
    // Asked again when the page is shown, with the reconnection offer and the
    // error box on the window thread.
    ob_log::WarningFormat("The reservation settings could not be read: '%1%'.", ob::GetExceptionText(e));
    m_reloadNeeded = true;
  }
  // Set after a failure as well: it says that loading was tried, and m_reloadNeeded says whether
  // it must be repeated.
  m_loaded = true;
}

// With a runCall seam this can return before the answer is in, so a caller must not count on new
// state afterwards. The result object is shared by the call and its completion, as both can
// outlast this method.
void CConfigPageCore::RetrieveRarodSettings(bool offerReconnect) {
  ob_log::Info("Retrieving rarod settings.");
  // The read holds copies of the two daemon seams only; the page's state
  // changes when the answer is applied.
  auto read = std::make_shared<SReservation>();
  SConfigPageSeams calls;
  calls.getReservationIPs = m_seams.getReservationIPs;
  calls.getProxyRole = m_seams.getProxyRole;
  auto call = [read, calls = std::move(calls)] { *read = ReadReservationFrom(calls); };
  auto done = [this, read, offerReconnect](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        m_main.clear();
        m_reserve.clear();
        // The seams are tested in order, so reconnect is offered only for a lost connection. The
        // retry passes false: a second loss shows the error instead of asking again, which bounds
        // the recursion. The return skips UpdateLabels because the retry does that itself.
        if (offerReconnect && m_seams.isConnectionLost && m_seams.isConnectionLost(e) && m_seams.reconnect &&
            m_seams.reconnect()) {
          RetrieveRarodSettings(false);
          return;
        }
        if (m_seams.showError) m_seams.showError(kTextReadFailed, e);
      } catch (...) {
      }
    } else {
      ApplyReservation(*read);
    }
    UpdateLabels();
  };
  if (m_seams.runCall) {
    m_seams.runCall(std::move(call), std::move(done));
    return;
  }
  // Without a runCall seam the call runs here, and its exception goes to the same completion as an
  // answer would. A null pointer means success.
  std::exception_ptr error;
  try {
    call();
  } catch (...) {
    error = std::current_exception();
  }
  done(error);
}

SConfigLabels CConfigPageCore::Labels() const {
  SConfigLabels labels;
  labels.mainServer = m_main;
  labels.reserveServer = m_reserve;
  labels.isMain = m_isMain;
  return labels;
}

void CConfigPageCore::UpdateLabels() {
  try {
    SConfigLabels labels = Labels();
    // Without a vcEmpty seam the store counts as empty, and the labels go out with the vCenter
    // user and host blank.
    if (!m_seams.vcEmpty || m_seams.vcEmpty()) {
      if (m_seams.labels) m_seams.labels(labels);
      return;
    }
    if (m_seams.vcHeld) {
      const rarod::creds_t creds = m_seams.vcHeld();
      // A placeholder record still shows its host, but its user is left blank.
      labels.vcUser = m_seams.vcPlaceholder && m_seams.vcPlaceholder() ? std::wstring() : creds.user;
      labels.vcHost = creds.host;
    }
    if (m_seams.labels) m_seams.labels(labels);
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("CConfigPage::UpdateLabels() error '%1%'.", ob::GetExceptionText(e));
  }
}

// Only marks the data as stale; the read waits for OnShown, so several messages in a row cost one
// read.
bool CConfigPageCore::Receive(const ConsoleMessage& message) {
  if (message.type != 0) ob::ThrowError(E_FAIL, "Not implemented.", OB_WHERE);
  m_reloadNeeded = true;
  return true;
}

void CConfigPageCore::OnShown() {
  if (m_reloadNeeded) {
    RetrieveRarodSettings(true);
    return;  // the labels came with it
  }
  UpdateLabels();
}

void CConfigPageCore::Reconnect() {
  Guarded(
      [&] {
        // Zero means connected. The read that follows passes false, so another loss is shown as an
        // error and not as a new offer. RefreshAllPages catches its own errors, so a page that
        // fails does not stop that read.
        if (m_seams.connect && m_seams.connect() == 0) {
          if (m_seams.inform) m_seams.inform(kTextReconnected);
          RefreshAllPages();
          RetrieveRarodSettings(false);
          return;  // the labels came with it
        }
        UpdateLabels();
      },
      [&](const std::exception& e) {
        if (m_seams.showError) m_seams.showError(kTextReconnectFailed, e);
        UpdateLabels();
      });
}

void CConfigPageCore::OnVirtServerChanged(int targetType) {
  Guarded(
      [&] {
        if (!m_seams.send) return;
        // The messages go out in this order, and the first that throws ends the sequence and shows
        // the error. The target type travels as decimal text, so 2 is sent as "2".
        m_seams.send(173, ConsoleMessage{0, L""});
        m_seams.send(176, ConsoleMessage{0, std::to_wstring(targetType)});
        m_seams.send(261, ConsoleMessage{0, L""});
        m_seams.send(174, ConsoleMessage{1, L""});
      },
      [&](const std::exception& e) {
        if (m_seams.showError) m_seams.showError(kTextChangeFailed, e);
      });
}

void CConfigPageCore::RefreshAllPages() {
  Guarded(
      [&] {
        if (!m_seams.send) return;
        for (const int page : kRefreshedPages) m_seams.send(page, ConsoleMessage{0, L""});
      },
      [&](const std::exception& e) {
        if (m_seams.showError) m_seams.showError(kTextReconnectFailed, e);
      });
}

// ---- the handlers

std::vector<std::wstring> ToolCommandLine(const std::wstring& installDir, const std::wstring& program,
                                          const std::wstring& instance) {
  // The program path is the first element even without an instance, and ToolFound relies on that.
  // Instance "a b" gives three elements: the path, "-i" and "a b", with no quoting needed.
  std::vector<std::wstring> line{(std::filesystem::path(installDir) / program).wstring()};
  if (!instance.empty()) {
    line.emplace_back(L"-i");
    line.push_back(instance);
  }
  return line;
}

std::wstring PanelOfItem(const std::wstring& item) {
  static const std::map<std::wstring, std::wstring> panels{
      {L"authserver_text", L"panel01"},
      {L"authserver_user", L"panel01"},
      {L"authserver_mainserver", L"panel01"},
      {L"authserver_reserveserver", L"panel01"},
      {L"01authserver_reconnect_cmd", L"panel01"},
      {L"03authserver_change_cmd", L"panel01"},
      {L"05authserver_reservation_settings_cmd", L"panel01"},
      {L"virtserver_text", L"panel02"},
      {L"virtserver_ip", L"panel02"},
      {L"virtserver_user", L"panel02"},
      {L"01virtserver_edit_cmd", L"panel02"},
      {L"01audit_event_cmd", L"panel03"},
      {L"03audit_smtp_cmd", L"panel03"},
      {L"05audit_snmp_cmd", L"panel03"},
      {L"07audit_db_backup_cmd", L"panel03"},
      {L"09audit_syslog_cmd", L"panel03"},
      {L"01settings_subnets_cmd", L"panel04"},
      {L"03settings_console_cmd", L"panel04"},
      {L"05settings_trustdomens_cmd", L"panel04"},
      {L"07settings_matrix_cmd", L"panel04"},
      {L"09settings_mandate_access_cmd", L"panel04"},
      {L"11settings_export_cmd", L"panel04"},
      {L"13settings_import_cmd", L"panel04"},
      {L"15import_export_cmd", L"panel04"},
  };
  // Names must match exactly. An unlisted item gives an empty string, even if one of the handlers
  // would answer its command.
  const auto it = panels.find(item);
  return it == panels.end() ? std::wstring() : it->second;
}

// Remembers the window and panel of the latest request for later commands and answers. The panel
// is not owned, so it must stay alive as long as the handler may write to it.
int CConfigItemHandler::OnItemDataRequired(const std::wstring&, HWND window, IPanelItems& panel) {
  m_window = window;
  m_items = &panel;
  return 0;
}

std::uint32_t CConfigItemHandler::NetworkingMode() {
  // Read at first use, not when the page is made: a daemon lost at start-up
  // must not make the page impossible to create.
  if (!m_networkingMode) {
    // While reads are held, a missing mode is an error instead of a wait for the daemon. A mode
    // already kept is returned either way.
    if (m_holdReads) throw std::runtime_error("The networking mode is not read yet.");
    // If this throws, the value stays empty and the next use tries again.
    m_networkingMode = m_env.networkingMode();
  }
  return *m_networkingMode;
}

void CConfigItemHandler::WithNetworkingMode(std::function<void(std::uint32_t)> then,
                                            std::function<void(const std::exception&)> failed) {
  // A known mode is passed on before this method returns; otherwise `then` may run later. Callers
  // must be ready for both, and the handler must still exist when the answer comes.
  if (m_networkingMode) {
    then(*m_networkingMode);
    return;
  }
  // Not read yet: read on the page's worker, `then` after its answer.
  auto mode = std::make_shared<std::uint32_t>(0);
  RunCall([mode, read = m_env.networkingMode] { *mode = read(); },
          [this, mode, then = std::move(then)] {
            // Another read may have answered in the meantime. The first value kept wins, and
            // `then` gets that one, so all users of the mode agree.
            if (!m_networkingMode) m_networkingMode = *mode;
            then(*m_networkingMode);
          },
          std::move(failed));
}

void CConfigItemHandler::ReadAhead() {
  try {
    NetworkingMode();
  } catch (const std::exception& e) {
    ob_log::WarningFormat("The networking mode could not be read: '%1%'.", ob::GetExceptionText(e));
  }
}

// A seam that is not set, or an empty folder, counts as not found, so the item that depends on the
// tool is turned off.
bool CConfigItemHandler::ToolFound(const std::wstring& program) const {
  if (!m_env.installDir || !m_env.programFound) return false;
  const std::wstring folder = m_env.installDir();
  if (folder.empty()) return false;
  // Tests the first element of the command line that StartTool builds, so both mean the same path.
  return m_env.programFound(ToolCommandLine(folder, program, L"").front());
}

void CConfigItemHandler::StartTool(const std::wstring& program) const {
  ob_log::DebugFormat("Starting %1%.exe...", Narrow(program));
  const std::wstring folder = m_env.installDir ? m_env.installDir() : std::wstring();
  if (folder.empty()) return;
  // Never through a shell or the search path: the program of the installation,
  // its instance one argument whatever it holds.
  m_env.start(ToolCommandLine(folder, program, m_env.instanceId ? m_env.instanceId() : std::wstring()));
}

// An empty result means no dialog was opened, which differs from one that was cancelled. Callers
// therefore test for a result before comparing it with IDOK.
std::optional<INT_PTR> CConfigItemHandler::Open(const std::wstring& name) const {
  if (!m_env.openDialog) return std::nullopt;
  const auto result = m_env.openDialog(name, m_window);
  if (!result) ob_log::WarningFormat("No dialog '%1%' in this console.", Narrow(name));
  return result;
}

void CConfigItemHandler::RunCall(std::function<void()> call, std::function<void()> then,
                                 std::function<void(const std::exception&)> failed) {
  // On success `then` runs outside the try, so what it throws is not passed to `failed`. An error
  // that is not a std::exception is dropped without a report.
  auto done = [then = std::move(then), failed = std::move(failed)](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        if (failed) failed(e);
      } catch (...) {
      }
      return;
    }
    if (then) then();
  };
  if (m_env.runCall) {
    m_env.runCall(std::move(call), std::move(done));
    return;
  }
  // In place, the exception is caught and handed over just as the seam would do, so callers need
  // only one way of handling errors.
  std::exception_ptr error;
  try {
    call();
  } catch (...) {
    error = std::current_exception();
  }
  done(error);
}

void CConfigItemHandler::QueueNews(std::function<void()> tell) {
  if (tell) RunCall(std::move(tell), {}, {});  // it logs its failure, never throws
}

void CConfigItemHandler::CheckPerimeter() {
  const auto warn = [this](const std::exception& e) {
    if (m_env.warn) m_env.warn(m_window, FromUtf8(ob::GetExceptionText(e)));
    ob_log::Error(ob::GetExceptionText(e));
  };
  std::optional<console::SObtainedCreds> asked;
  try {
    asked = m_env.vcAsk(m_window);
  } catch (const std::exception& e) {
    warn(e);
    return;
  }
  // No credentials were given, so there is nothing to check and no message is shown.
  if (!asked) return;
  // Handed over before the check, so when run in place the news goes out first. Moving `tell`
  // leaves asked->creds intact for the next line.
  QueueNews(std::move(asked->tell));
  RunCall([check = m_env.checkPerimeter, host = asked->creds.host] { check(host); }, {}, warn);
}

// -- panel01

void CAuthServerHandler::SetLabels(const std::wstring& main, const std::wstring& reserve, bool isMain) {
  m_main = main;
  m_reserve = reserve;
  m_isMain = isMain;
}

// Returns 1 for a command of this panel, even when it failed and was only logged, and 0 for an
// item that belongs elsewhere.
int CAuthServerHandler::OnItemCommand(const std::wstring& item) {
  try {
    if (item == kCommands[0]) {
      if (m_owner) m_owner->Reconnect();
      return 1;
    }
    if (item == kCommands[1]) {
      const auto result = Open(L"SwitchRoles");
      // Only a confirmed switch leads to a reconnection; a cancelled or missing dialog leaves the
      // connection alone.
      if (result && *result == IDOK && m_owner) m_owner->Reconnect();
      return 1;
    }
    if (item == kCommands[2]) {
      StartTool(L"KelvoCluster");
      return 1;
    }
  } catch (const std::exception& e) {
    ob_log::Error(ob::GetExceptionText(e));
    return 1;
  }
  return 0;
}

int CAuthServerHandler::OnItemDataRequired(const std::wstring& item, HWND window, IPanelItems& panel) {
  m_window = window;
  m_items = &panel;
  try {
    // The request for the main server item fills the whole panel; the one for the text item sets
    // just that text, and other items do nothing here.
    if (item == L"authserver_text") {
      const std::wstring host = m_env.serverHost();
      panel.SetText(item, host.empty() ? L" " : FormatText(m_env.text(kTextAuthServer), host));
    } else if (item == L"authserver_mainserver") {
      FillAuthServerPanel(panel);
    }
  } catch (const std::exception& e) {
    ob_log::Error(ob::GetExceptionText(e));
  }
  return 0;
}

// May run twice for one request: first without the networking mode while it is being read, then
// again from the answer.
void CAuthServerHandler::FillAuthServerPanel(IPanelItems& panel) {
  const std::wstring principal = m_env.principal();
  panel.SetText(L"authserver_user", principal.empty() ? L" " : principal);
  const std::wstring host = m_env.serverHost();
  panel.SetText(L"authserver_text", host.empty() ? L" " : FormatText(m_env.text(kTextAuthServer), host));
  // The command names the role the server would change to, so a main server is offered to become
  // the reserve.
  panel.SetText(L"03authserver_change_cmd", m_env.text(m_isMain ? kTextMakeReserve : kTextMakeMain));
  if (m_reserve.empty()) {
    panel.SetText(L"authserver_reserveserver", m_env.text(kTextNoReserve));
    panel.SetEnabled(L"03authserver_change_cmd", false);
  } else {
    panel.SetText(L"authserver_reserveserver", m_reserve);
    // The switch needs both a reserve server and a local server.
    panel.SetEnabled(L"03authserver_change_cmd", m_env.isLocalServer());
  }
  panel.SetEnabled(L"05authserver_reservation_settings_cmd", ToolFound(L"KelvoCluster"));
  // m_modeOut lets one read be out at a time, and fills in between go on without the mode. It must
  // be set before WithNetworkingMode is called, because the answer that clears it may come before
  // that call returns.
  if (!m_networkingMode && !m_holdReads && !m_modeOut) {
    // The loader could not read the mode: it is read on the page's worker, and
    // the panel filled again with it once answered (without it on a failure).
    m_modeOut = true;
    IPanelItems* items = &panel;
    WithNetworkingMode(
        [this, items](std::uint32_t) {
          // The mode is already kept when this runs, so the nested fill does not start another
          // read.
          m_modeOut = false;
          try {
            FillAuthServerPanel(*items);
          } catch (const std::exception& e) {
            ob_log::Error(ob::GetExceptionText(e));
          }
        },
        [this](const std::exception& e) {
          // Cleared after a failure too, so the next fill of the panel can ask again.
          m_modeOut = false;
          ob_log::WarningFormat("The networking mode could not be read: '%1%'.", ob::GetExceptionText(e));
        });
    if (m_networkingMode) return;  // answered at once: filled with it
  }
  const std::wstring a = m_main.empty() ? m_env.greltHost() : m_main;
  std::wstring text = a;
  // The suffix with mode and domain is added only when the mode is known; mode 0 takes the
  // protected text. If a text or the domain cannot be had, the bare server name is shown.
  if (m_networkingMode) {
    try {
      const std::wstring mode = m_env.text(*m_networkingMode == 0 ? kTextModeProtected : kTextModeOther);
      text = a + FormatText(m_env.text(kTextMainServerSuffix), mode, m_env.domainName());
    } catch (const std::exception&) {
      text = a;
    }
  }
  panel.SetText(L"authserver_mainserver", text.empty() ? L" " : text);
}

// -- panel02

int CVirtServerEditPanel::OnItemCommand(const std::wstring& item) {
  if (item != L"01virtserver_edit_cmd") return 0;
  return Edit();
}

int CVirtServerEditPanel::OnItemDataRequired(const std::wstring& item, HWND window, IPanelItems& panel) {
  if (item.empty()) return 0;
  m_window = window;
  m_items = &panel;
  try {
    // One item's request fills both fields, so the address is not set when its own item asks.
    if (item == L"virtserver_user") FillFields(panel);
  } catch (const std::exception& e) {
    ob_log::Error(ob::GetExceptionText(e));
  }
  return 0;
}

void CVirtServerEditPanel::FillFields(IPanelItems& panel) const {
  // An empty value is skipped, which leaves whatever text the panel already shows.
  if (!m_host.empty()) panel.SetText(L"virtserver_ip", m_host);
  if (!m_user.empty()) panel.SetText(L"virtserver_user", m_user);
}

// Stores the edited vCenter record, updates the panel, tells the other pages and then checks the
// perimeter. Returns 1 in every case, since the command was handled even if it was cancelled or
// failed.
int CVirtServerEditPanel::Edit(IPanelItems* panel) {
  try {
    const auto edit = m_env.vcEdit(m_window, m_host, m_user);
    if (!edit) return 1;
    // A record whose test failed (kept on the administrator's word) is stored
    // without telling the daemon.
    m_env.vcSetNotify(edit->tested);
    std::function<void()> news;
    try {
      news = m_env.vcSet(edit->creds, edit->savePassword);
    } catch (...) {
      // The store keeps telling the daemon of later records however this one went.
      m_env.vcSetNotify(true);
      throw;
    }
    // The notify setting belongs to the store and outlasts this edit. Without this line, one
    // untested record would leave later records stored silently.
    m_env.vcSetNotify(true);
    // Changed only after the store took the record, so a failed save leaves the earlier host and
    // user in place.
    m_host = edit->creds.host;
    m_user = edit->creds.user;
    // A panel passed in comes before the one remembered from the last request; with neither, only
    // the members change.
    if (IPanelItems* shown = panel ? panel : m_items) FillFields(*shown);
    if (m_owner) m_owner->OnVirtServerChanged(edit->targetType);
    // The daemon hears of the new record on the page's worker; the perimeter
    // check follows its answer, and a refusal ends the edit with the error box.
    if (news) {
      RunCall(std::move(news), [this] { CheckAfterEdit(); }, [this](const std::exception& e) { EditFailed(e); });
    } else {
      CheckAfterEdit();
    }
  } catch (const std::exception& e) {
    EditFailed(e);
  }
  return 1;
}

// The check applies to mode 0 alone, the mode FillAuthServerPanel shows as protected. Failing to
// read the mode is reported like a failed edit.
void CVirtServerEditPanel::CheckAfterEdit() {
  WithNetworkingMode(
      [this](std::uint32_t mode) {
        if (mode == 0) CheckInsidePerimeter();
      },
      [this](const std::exception& e) { EditFailed(e); });
}

void CVirtServerEditPanel::EditFailed(const std::exception& e) {
  if (m_env.showError) m_env.showError(m_window, kTextChangeFailed, e);
}

void CVirtServerEditPanel::CheckInsidePerimeter() { CheckPerimeter(); }

// -- panel03

const std::vector<std::pair<std::wstring, std::wstring>>& CAuditHandler::Commands() {
  static const std::vector<std::pair<std::wstring, std::wstring>> commands{
      {L"01audit_event_cmd", L"EventsAuditSettings"}, {L"03audit_smtp_cmd", L"EmailNotifications"},
      {L"05audit_snmp_cmd", L"SnmpSettings"},         {L"07audit_db_backup_cmd", L"AuditDbSettings"},
      {L"09audit_syslog_cmd", L"AuditOptions"},
  };
  return commands;
}

// The dialog's result is not used, so closing it triggers nothing further here. An error is only
// logged, and the item still counts as handled.
int CAuditHandler::OnItemCommand(const std::wstring& item) {
  for (const auto& [name, dialog] : Commands()) {
    if (item != name) continue;
    try {
      Open(dialog);
    } catch (const std::exception& e) {
      ob_log::Error(ob::GetExceptionText(e));
    }
    return 1;
  }
  return 0;
}

// -- panel04

const std::vector<std::pair<std::wstring, std::wstring>>& CSettingsHandler::DialogCommands() {
  // OnItemCommand picks rows 0 and 2 by position, so their places matter. A row inserted before
  // them would move the perimeter check and the warning box to other dialogs.
  static const std::vector<std::pair<std::wstring, std::wstring>> commands{
      {L"01settings_subnets_cmd", L"ProtectedSubnets"},   {L"03settings_console_cmd", L"ConsoleSettings"},
      {L"05settings_trustdomens_cmd", L"trusted-domains"}, {L"07settings_matrix_cmd", L"SmarkersMatrix"},
      {L"09settings_mandate_access_cmd", L"MandatoryAccess"},
  };
  return commands;
}

int CSettingsHandler::OnItemCommand(const std::wstring& item) {
  const auto& dialogs = DialogCommands();
  if (item == dialogs[0].first) {
    // Used for an error while opening the dialog and for one from a later mode read. It captures
    // only `this`, as it may run after this method has returned.
    const auto failed = [this](const std::exception& e) {
      if (m_env.showError) m_env.showError(m_window, kTextChangeFailed, e);
    };
    try {
      const auto result = Open(dialogs[0].second);
      // Changed networks: the stored vCenter is checked against the perimeter
      // in protected mode, the mode read on the page's worker when not kept.
      if (result && *result == IDOK) {
        WithNetworkingMode(
            [this](std::uint32_t mode) {
              if (mode == 0) CheckVcPerimeter();
            },
            failed);
      }
    } catch (const std::exception& e) {
      failed(e);
    }
    return 1;
  }
  if (item == dialogs[2].first) {
    try {
      Open(dialogs[2].second);
    } catch (const std::exception& e) {
      if (m_env.warn) m_env.warn(m_window, FromUtf8(ob::GetExceptionText(e)));
      ob_log::Error(ob::GetExceptionText(e));
    }
    return 1;
  }
  for (std::size_t i = 1; i < dialogs.size(); ++i) {
    // Rows 0 and 2 have branches of their own above; an error from the others is only logged.
    if (i == 2 || item != dialogs[i].first) continue;
    try {
      Open(dialogs[i].second);
    } catch (const std::exception& e) {
      ob_log::Error(ob::GetExceptionText(e));
    }
    return 1;
  }
  // Catches what a command throws before its work is handed over, such as a failing file choice.
  // Errors of the work itself are shown through RunCall.
  const auto run = [&](void (CSettingsHandler::*command)(), unsigned errorText) {
    try {
      (this->*command)();
    } catch (const std::exception& e) {
      if (m_env.showError) m_env.showError(m_window, errorText, e);
    }
    return 1;
  };
  if (item == L"11settings_export_cmd") return run(&CSettingsHandler::OnExportAllCmd, kTextExportFailed);
  if (item == L"13settings_import_cmd") return run(&CSettingsHandler::OnImportAllCmd, kTextImportFailed);
  if (item == L"15import_export_cmd") return run(&CSettingsHandler::OnSyncObjectsCmd, kTextImportFailed);
  return 0;
}

// Sets the states of the whole panel at each request, whichever item asked.
int CSettingsHandler::OnItemDataRequired(const std::wstring& item, HWND window, IPanelItems& panel) {
  m_window = window;
  m_items = &panel;
  (void)item;
  try {
    panel.SetEnabled(L"05settings_trustdomens_cmd", !m_env.domainName().empty());
    panel.SetEnabled(L"15import_export_cmd", ToolFound(L"KelvoForest"));
    // A dialog no area of this console registered: its item cannot open anything.
    if (m_env.hasDialog) {
      for (const auto& [name, dialog] : DialogCommands()) {
        // This item's state was set above from the domain name and is left at that. The loop only
        // turns items off, so it cannot undo an earlier decision.
        if (name == L"05settings_trustdomens_cmd") continue;
        if (!m_env.hasDialog(dialog)) panel.SetEnabled(name, false);
      }
    }
  } catch (const std::exception& e) {
    if (m_env.showError) m_env.showError(m_window, kTextReadFailed, e);
  }
  return 0;
}

void CSettingsHandler::OnExportAllCmd() {
  std::wstring path;
  // The file and the credentials are both asked for before anything is queued, so giving up at
  // either question leaves nothing started.
  if (!m_env.chooseExportFile(m_window, path)) return;
  auto asked = m_env.vcAsk(m_window);
  if (!asked) return;
  QueueNews(std::move(asked->tell));
  // The credentials and the path are captured by value, because the locals are gone by the time a
  // queued call runs.
  RunCall([exportAll = m_env.exportAll, creds = std::move(asked->creds), path] { exportAll(creds, path); }, {},
          kTextExportFailed);
}

void CSettingsHandler::OnImportAllCmd() {
  std::wstring path;
  bool enforce = false;
  if (!m_env.chooseImportFile(m_window, path, enforce)) return;
  auto asked = m_env.vcAsk(m_window);
  if (!asked) return;
  // The other pages are read again once the import has answered.
  QueueNews(std::move(asked->tell));
  RunCall([importAll = m_env.importAll, creds = std::move(asked->creds), path, enforce] {
    importAll(creds, path, enforce);
  },
          [this] {
            // Reached only after a successful import; a failed one shows its error and refreshes
            // nothing.
            if (m_owner) m_owner->RefreshAllPages();
          },
          kTextImportFailed);
}

// Hides the base method so that callers can give a text id for the error box. The base is named in
// full because the unqualified name finds this overload instead.
void CSettingsHandler::RunCall(std::function<void()> call, std::function<void()> then, unsigned errorText) {
  CConfigItemHandler::RunCall(std::move(call), std::move(then), [this, errorText](const std::exception& e) {
    if (m_env.showError) m_env.showError(m_window, errorText, e);
  });
}

void CSettingsHandler::OnSyncObjectsCmd() { StartTool(L"KelvoForest"); }

void CSettingsHandler::CheckVcPerimeter() { CheckPerimeter(); }

}  // namespace admin_config
