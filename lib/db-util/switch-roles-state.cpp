/*
 * Works out the texts a role-switch dialog shows and runs the chosen switch on one worker thread.
 * InitialTexts only computes; OnOK raises m_busy and starts Run, which reports to the same view
 * and drops m_busy before it ends the dialog. OnOK and OnCancel read that flag to turn down a
 * click during a switch. The worker holds the view by reference, so the view must live until Join
 * or the destructor has returned.
 */
#include "db-util/switch-roles-state.h"

#include <stdexcept>

#include "commonlib/format.h"
#include "commonlib/log/error-line.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"

namespace dbutil {

namespace {

template <class... Args>
std::wstring Format(const std::wstring& format, const Args&... args) {
  // The format and the result pass through UTF-8 on both sides of the narrow formatter, so
  // non-ASCII letters in a UI string are kept.
  return ob_str::ToWide(ob_str::Format(ob_str::ToNarrow(format, CP_UTF8), args...), CP_UTF8);
}

}  // namespace

CSwitchRolesState::CSwitchRolesState(int roleState, bool masterByOptions, std::wstring master, std::wstring slave,
                                     std::function<std::wstring(unsigned int)> loadString,
                                     std::function<void()> planned, std::function<void()> failover)
    : m_roleState(roleState),
      m_masterByOptions(masterByOptions),
      m_master(std::move(master)),
      m_slave(std::move(slave)),
      m_loadString(std::move(loadString)),
      m_planned(std::move(planned)),
      m_failover(std::move(failover)) {}

CSwitchRolesState::~CSwitchRolesState() { Join(); }

void CSwitchRolesState::Join() {
  // Not joinable before the first OnOK or after an earlier Join, so repeated calls do nothing.
  if (m_worker.joinable()) m_worker.join();
}

CSwitchRolesState::Texts CSwitchRolesState::InitialTexts(const std::wstring& caption,
                                                         const std::wstring& roleLabel) const {
  Texts texts;
  texts.caption = Format(L"%s '%s'", caption, m_masterByOptions ? m_master : m_slave);
  std::wstring role;
  switch (m_roleState) {
    case 0:
      role = Load(kMasterRoleText);
      texts.status = Load(kMasterStatusText);
      texts.animationStopped = true;
      break;
    case 1:
      role = Load(kRolesDifferText);
      if (m_masterByOptions) {
        texts.status = Format(Load(kOtherIsMasterText), m_slave);
        texts.okEnabled = false;
      } else {
        texts.status = Load(kNeedsFailoverText);
        texts.okText = Load(kFailoverButtonText);
      }
      break;
    default:
      role = Load(kBackupRoleText);
      texts.status = Format(Load(kBackupStatusText), m_master);
      texts.animationStopped = true;
      break;
  }
  texts.roleLabel = Format(L"%s %s", roleLabel, role);
  texts.master = m_master;
  texts.slave = m_slave;
  return texts;
}

bool CSwitchRolesState::OnOK(IView& view) {
  if (m_busy) return false;
  if (m_roleState == 2 && view.Ask(Format(Load(kBackupStatusText), m_master)) != kAnswerYes) return false;
  // A worker that has finished still counts as joinable, and assigning a new std::thread over it
  // would terminate the process.
  Join();
  view.PlayAnimation();
  view.EnableButtons(false, false);
  // Busy from here on, not only once the worker runs: a Cancel in between
  // must not close the dialog under a starting switch.
  m_busy = true;
  m_worker = std::thread([this, &view] { Run(view); });
  return true;
}

void CSwitchRolesState::Run(IView& view) {
  const auto failed = [&](const std::exception& e) {
    ob_log::LogError(e, "switch roles");
    m_busy = false;
    view.SetStatus(Load(kSwitchFailedStatusText));
    view.ShowError(e);
    view.EnableButtons(false, true);
    view.StopAnimation(true);
    view.End(kResultCancel);
  };
  try {
    if (m_roleState == 0) {
      m_planned();
    } else {
      m_failover();
    }
  } catch (const std::exception& e) {
    failed(e);
    return;
  } catch (...) {
    // An exception that leaves a thread's function ends the process, so one of a foreign type is
    // wrapped to take the same path as the others.
    failed(std::runtime_error("unexpected error"));
    return;
  }
  view.StopAnimation(false);
  view.Inform(Format(Load(kSwitchDoneText), m_slave));
  // Dropped only after Inform returns: a Cancel before that is still refused.
  m_busy = false;
  view.End(kResultOk);
}

bool CSwitchRolesState::OnCancel(IView& view) {
  if (m_busy) {
    view.Warn(Load(kSwitchRunsText));
    return false;
  }
  view.End(kResultCancel);
  return true;
}

}  // namespace dbutil
