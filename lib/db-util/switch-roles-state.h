// The role-switch dialog's behaviour without its window: the texts it shows for
// the role of this server, the question before a failover from the backup, the
// switch on a worker thread (the planned switch through the failover manager
// when this server is master by both criteria, else the failover) and the
// refusal of Cancel while the switch runs. The dialog gives the window side
// through IView and the UI strings through a loader; the worker calls IView
// from its own thread, as the dialog's worker does.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace dbutil {

// UI strings of the dialog.
inline constexpr unsigned int kBackupRoleText = 1318;
inline constexpr unsigned int kMasterRoleText = 1319;
inline constexpr unsigned int kRolesDifferText = 1332;
inline constexpr unsigned int kBackupStatusText = 1333;
inline constexpr unsigned int kMasterStatusText = 1335;
inline constexpr unsigned int kNeedsFailoverText = 1336;
inline constexpr unsigned int kSwitchDoneText = 1337;
inline constexpr unsigned int kFailoverButtonText = 1338;
inline constexpr unsigned int kSwitchRunsText = 1339;
inline constexpr unsigned int kSwitchFailedStatusText = 503;
inline constexpr unsigned int kOtherIsMasterText = 10135;

// Dialog results and message-box answers as the window layer numbers them.
inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 2;
inline constexpr int kAnswerYes = 6;

class CSwitchRolesState {
 public:
  // The window side; every call may come from the worker thread.
  class IView {
   public:
    virtual ~IView() = default;
    virtual void SetStatus(const std::wstring& text) = 0;
    virtual void EnableButtons(bool ok, bool cancel) = 0;
    virtual void PlayAnimation() = 0;
    virtual void StopAnimation(bool rewind) = 0;
    // A yes/no question; returns kAnswerYes or another answer.
    virtual int Ask(const std::wstring& text) = 0;
    virtual void Inform(const std::wstring& text) = 0;
    virtual void Warn(const std::wstring& text) = 0;
    virtual void ShowError(const std::exception& error) = 0;
    virtual void End(int result) = 0;
  };

  // What the window shows after its start.
  struct Texts {
    std::wstring caption;
    std::wstring roleLabel;
    std::wstring status;
    std::wstring master, slave;
    bool okEnabled = true;
    std::wstring okText;  // empty: the button keeps its text
    bool animationStopped = false;
  };

  CSwitchRolesState(int roleState, bool masterByOptions, std::wstring master, std::wstring slave,
                    std::function<std::wstring(unsigned int)> loadString, std::function<void()> planned,
                    std::function<void()> failover);
  // Waits for a running switch: the worker calls the view up to its end.
  ~CSwitchRolesState();
  CSwitchRolesState(const CSwitchRolesState&) = delete;
  CSwitchRolesState& operator=(const CSwitchRolesState&) = delete;

  Texts InitialTexts(const std::wstring& caption, const std::wstring& roleLabel) const;
  // OK: asks first in the backup state; then starts the switch. False when the
  // administrator said no or a switch runs already.
  bool OnOK(IView& view);
  // Cancel or Escape: refused (with a warning) while the switch runs, else the
  // dialog ends with kResultCancel. Returns whether it ended.
  bool OnCancel(IView& view);
  // The wait cursor is shown while this is true.
  bool Busy() const { return m_busy; }
  // Waits for the worker (tests, and the destructor).
  void Join();

 private:
  void Run(IView& view);
  std::wstring Load(unsigned int id) const { return m_loadString(id); }

  int m_roleState;
  bool m_masterByOptions;
  std::wstring m_master, m_slave;
  std::function<std::wstring(unsigned int)> m_loadString;
  std::function<void()> m_planned, m_failover;
  std::atomic<bool> m_busy{false};
  std::thread m_worker;
};

}  // namespace dbutil
