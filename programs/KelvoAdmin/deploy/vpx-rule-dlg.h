// The driver rule dialog (1411): one network rule of the VPX agent's driver, a
// new one for one or several vCenter servers, or a change of one server's rule.
// The source address (a bare address, address/prefix, address/dotted mask or
// "*"), the protocol (ICMP, TCP, UDP or another number) and, for TCP and UDP,
// the source and target ports; each field checked as it is typed, OK enabled
// once the address is valid and something changed.
//
// OK sends the rule itself. Adding to several servers remembers those that took
// it, so a second OK after a partial failure goes only to the others. A change
// removes the old rule and adds the new one; when the addition is refused the
// old rule is put back and both outcomes are reported; when even that fails the
// dialog goes on as an addition of the new rule. The calls run on the dialog's
// worker under the wait cursor; their outcome is shown, or the dialog ends,
// with the answer (an OK while one is out is ignored; Cancel waits for it).
// Window thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/page-calls.h"
#include "deploy-core.h"
#include "platform/ui/atl/atlwin.h"
#include "rarod/records-agents.h"
#include "vpx-rules.h"

namespace kelvo_deploy {

// How the dialog shows a field's error and a failed OK (message boxes by default).
struct VpxRuleDlgBoxes {
  std::function<void(HWND over, const std::wstring& text)> fieldError;
  std::function<void(HWND over, const std::wstring& text, const std::wstring& details)> failure;
};

class CVpxDrvRuleDlg : public CDialogImpl<CVpxDrvRuleDlg> {
 public:
  static constexpr int IDD = 1411;
  // A new rule for the servers (keys "name:port").
  CVpxDrvRuleDlg(HINSTANCE resources, std::vector<std::wstring> targets, VpxRuleDlgBoxes boxes = {});
  // A change of `rule` held by the server `target`.
  CVpxDrvRuleDlg(HINSTANCE resources, const rarod::vpx_drv_net_rule_t& rule, std::wstring target,
                 VpxRuleDlgBoxes boxes = {});

  // The rule last sent (after IDOK).
  rarod::vpx_drv_net_rule_t GetRule() const { return m_rule; }
  // After a change whose old rule could not be put back: the old rule is gone.
  bool OldRuleLost() const { return m_oldLost; }
  bool AddMode() const { return m_addMode; }
  // A call of the dialog's is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  BEGIN_MSG_MAP(CVpxDrvRuleDlg)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(1407, EN_CHANGE, OnAddressChanged)
    COMMAND_HANDLER(1027, CBN_SELCHANGE, OnProtocolChanged)
    COMMAND_HANDLER(1026, EN_CHANGE, OnPortChanged)
    COMMAND_HANDLER(1030, EN_CHANGE, OnPortChanged)
    COMMAND_ID_HANDLER(IDOK, OnCloseCmd)
    COMMAND_ID_HANDLER(IDCANCEL, OnCloseCmd)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnAddressChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnProtocolChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnPortChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnCloseCmd(WORD, WORD id, HWND, BOOL&);

  std::wstring Text(unsigned id) const;
  std::wstring ItemText(int id) const;
  void FillProtocolCombo();
  void UpdatePortControls();
  void UpdateOkButton();
  // Reads one number edit into the fields; false (the error shown) when it is
  // not a number in its range.
  bool ExchangeNumber(int id, bool quietWhenEmpty);
  void FieldError(int id, const std::wstring& text);
  void SendRule();
  void ShowChange(const std::wstring& target, const rarod::vpx_drv_net_rule_t& rule, const RuleChange& change);

  HINSTANCE m_resources;
  VpxRuleDlgBoxes m_boxes;
  VpxRuleFields m_fields;
  bool m_saved = true;
  bool m_persistent = false;
  std::wstring m_address;
  rarod::vpx_drv_net_rule_t m_rule;
  std::vector<std::wstring> m_targets;
  CRuleAddition m_addition;
  bool m_ready = false;
  bool m_changed = true;
  bool m_addMode = true;
  bool m_oldLost = false;
  console::CPageCalls m_calls;  // the rule's calls
};

// The rule dialog's strings beyond the console's: the "other" protocol entry, the
// label of a protocol number, and the parts of a failed change's details.
inline constexpr unsigned kOtherProtocolText = 17310, kProtocolNumberText = 17311, kChangeRefusedText = 17312,
                          kOldRulePutBackText = 17313, kOldRuleLostText = 17314, kRuleNotAddedText = 17315;

}  // namespace kelvo_deploy
