/*
 * Takes one driver rule from the dialog's edits to the daemon and back. Edit and combo notices
 * copy what is typed into m_fields, OK builds a rule from those fields and hands it to a worker,
 * and the answer either ends the dialog or shows why it stays open. m_ready is the gate between
 * the dialog's own writes to its controls and the user's typing. m_addMode picks between sending
 * an addition and an exchange of rules, and a failed exchange can switch it.
 */
#include "vpx-rule-dlg.h"

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"

namespace kelvo_deploy {

namespace {

// The message map in the header repeats four of these ids as plain numbers, so an id changed here
// must be changed there too.
constexpr int kAddressEdit = 1407, kProtocolCombo = 1027, kFirstEdit = 1026, kFirstLabel = 1028, kSecondEdit = 1030,
              kSecondLabel = 1029;

std::string ErrorText(const std::exception& error) { return ob::GetExceptionText(error); }

// The verb becomes part of the format string, so it must not contain a percent sign.
void LogRule(const char* verb, const rarod::vpx_drv_net_rule_t& rule, const std::wstring& target) {
  ob_log::InfoFormat(std::string(verb) +
                         " vpx drv rule with source: '%1%', source mask: '%2%', source port: '%3%', target port '%4%', "
                         "protocol: '%5%' on '%6%'.",
                     ToUtf8(rule.source_address), ToUtf8(rule.source_mask), ToUtf8(rule.source_port),
                     ToUtf8(rule.target_port), rule.protocol, ToUtf8(target));
}

// Fills just the callbacks left empty, so the rest of the dialog can call both without a test;
// calling an empty std::function throws.
VpxRuleDlgBoxes WithDefaults(VpxRuleDlgBoxes boxes) {
  if (!boxes.fieldError)
    boxes.fieldError = [](HWND over, const std::wstring& text) { ::MessageBoxW(over, text.c_str(), L"", MB_ICONERROR); };
  if (!boxes.failure)
    boxes.failure = [](HWND over, const std::wstring& text, const std::wstring& details) {
      const std::wstring all = details.empty() ? text : text + L"\n\n" + details;
      ::MessageBoxW(over, all.c_str(), L"", MB_ICONERROR);
    };
  return boxes;
}

}  // namespace

CVpxDrvRuleDlg::CVpxDrvRuleDlg(HINSTANCE resources, std::vector<std::wstring> targets, VpxRuleDlgBoxes boxes)
    : m_resources(resources), m_boxes(WithDefaults(std::move(boxes))), m_targets(std::move(targets)) {
  // Both flags come from a default-constructed rule here and replace the initial values given in
  // the class. m_changed stays true, so a new rule needs only a valid address for OK.
  m_saved = m_rule.saved;
  m_persistent = m_rule.persistent;
}

// m_rule holds the old rule until a change succeeds, because the removal has to name it. m_changed
// starts false, which keeps OK disabled until something is edited.
CVpxDrvRuleDlg::CVpxDrvRuleDlg(HINSTANCE resources, const rarod::vpx_drv_net_rule_t& rule, std::wstring target,
                               VpxRuleDlgBoxes boxes)
    : m_resources(resources),
      m_boxes(WithDefaults(std::move(boxes))),
      m_fields(FieldsOfRule(rule)),
      m_saved(rule.saved),
      m_persistent(rule.persistent),
      m_address(AddressTextOf(rule)),
      m_rule(rule),
      m_targets{std::move(target)},
      m_changed(false),
      m_addMode(false) {}

std::wstring CVpxDrvRuleDlg::Text(unsigned id) const {
  // A string that cannot be loaded shows as its number, for example "#185", rather than as a blank
  // label.
  std::wstring text = console::LoadUiText(m_resources, id);
  return text.empty() ? L"#" + std::to_wstring(id) : text;
}

std::wstring CVpxDrvRuleDlg::ItemText(int id) const {
  HWND item = ::GetDlgItem(m_hWnd, id);
  // The length leaves out the terminating null, hence the extra character; the count actually
  // copied then trims it. An empty edit gives a buffer of one and a result of length zero.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

LRESULT CVpxDrvRuleDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Attach(m_hWnd);
  CenterWindow(::GetParent(m_hWnd));
  ::SetDlgItemTextW(m_hWnd, kAddressEdit, m_address.c_str());
  FillProtocolCombo();
  UpdatePortControls();
  UpdateOkButton();
  // Opened only after the controls are filled: setting an edit's text sends EN_CHANGE, which would
  // otherwise mark an untouched rule as changed.
  m_ready = true;
  ::SetFocus(::GetDlgItem(m_hWnd, kAddressEdit));
  // FALSE tells the dialog manager to leave the focus where it was just set.
  return FALSE;
}

void CVpxDrvRuleDlg::FillProtocolCombo() {
  HWND combo = ::GetDlgItem(m_hWnd, kProtocolCombo);
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  // The console's protocol names in ascending number order, then "other".
  const std::pair<std::int32_t, unsigned> named[] = {{1, 121}, {6, 119}, {17, 120}, {0, kOtherProtocolText}};
  int selected = -1;
  for (const auto& [protocol, text] : named) {
    const std::wstring name = Text(text);
    // The number is attached at the index the combo returns, so later reads go by item data and
    // not by the order of the entries.
    const auto index = ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    ::SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), protocol);
    if (protocol == m_fields.protocol || (protocol == 0 && !ProtocolInTable(m_fields.protocol)))
      selected = static_cast<int>(index);
  }
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// Callers must have m_ready cleared. With the gate open, writing the first edit would make
// OnPortChanged read the second one while it still holds its previous text.
void CVpxDrvRuleDlg::UpdatePortControls() {
  const std::int32_t protocol = m_fields.protocol;
  const bool named = ProtocolInTable(protocol);
  const bool ports = protocol == 6 || protocol == 17;
  for (int id : {kFirstEdit, kFirstLabel}) ::ShowWindow(::GetDlgItem(m_hWnd, id), protocol == 1 ? SW_HIDE : SW_SHOW);
  ::SetDlgItemTextW(m_hWnd, kFirstLabel, Text(named ? 185 : kProtocolNumberText).c_str());
  // The first edit has two roles: the source port for a named protocol, the protocol number for
  // another. Choosing "other" in the combo sets the protocol to 0, so the edit then shows 0.
  const std::uint32_t first = named ? m_fields.first : static_cast<std::uint32_t>(protocol);
  ::SetDlgItemTextW(m_hWnd, kFirstEdit, std::to_wstring(first).c_str());
  if (ports) ::SetDlgItemTextW(m_hWnd, kSecondEdit, std::to_wstring(m_fields.second).c_str());
  for (int id : {kSecondEdit, kSecondLabel}) ::ShowWindow(::GetDlgItem(m_hWnd, id), ports ? SW_SHOW : SW_HIDE);
  ::SetDlgItemTextW(m_hWnd, kSecondLabel, Text(186).c_str());
}

void CVpxDrvRuleDlg::UpdateOkButton() {
  bool valid = false;
  try {
    // An address still being typed may make ReadAddress throw; that only disables OK, with no box.
    // The numbers are not looked at here, since OK reads them again.
    valid = !ReadAddress(ItemText(kAddressEdit)).empty();
  } catch (const std::exception&) {
    valid = false;
  }
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), valid && m_changed);
}

void CVpxDrvRuleDlg::FieldError(int id, const std::wstring& text) {
  HWND item = ::GetDlgItem(m_hWnd, id);
  ::SendMessageW(item, EM_SETSEL, 0, -1);
  m_boxes.fieldError(m_hWnd, text);
  ::SetFocus(item);
}

// On failure the field keeps its last good number, so m_fields may differ from what the edit
// shows. The second edit counts only for protocols 6 and 17; for others it is passed over and its
// field left alone.
bool CVpxDrvRuleDlg::ExchangeNumber(int id, bool quietWhenEmpty) {
  const bool firstEdit = id == kFirstEdit;
  if (!firstEdit && m_fields.protocol != 6 && m_fields.protocol != 17) return true;
  const std::wstring text = ItemText(id);
  const auto [min, max] = firstEdit ? FirstNumberRange(m_fields.protocol) : std::pair{0, 65535};
  std::uint32_t value = 0;
  // An empty edit counts as 0 without a box, so a user can clear a port and type another.
  if (text.empty() && quietWhenEmpty) {
    value = 0;
  } else {
    switch (ReadNumber(text, min, max, value)) {
      case NumberCheck::kNotNumber:
        FieldError(id, Text(127));
        return false;
      case NumberCheck::kOutOfRange:
        FieldError(id, console::FormatUiText(Text(310), min, max));
        return false;
      case NumberCheck::kOk:
        break;
    }
  }
  (firstEdit ? m_fields.first : m_fields.second) = value;
  return true;
}

LRESULT CVpxDrvRuleDlg::OnAddressChanged(WORD, WORD, HWND, BOOL&) {
  if (!m_ready) return 0;
  m_changed = true;
  UpdateOkButton();
  return 0;
}

LRESULT CVpxDrvRuleDlg::OnProtocolChanged(WORD, WORD, HWND, BOOL&) {
  HWND combo = ::GetDlgItem(m_hWnd, kProtocolCombo);
  const auto index = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (index < 0) return 0;
  m_fields.protocol = static_cast<std::int32_t>(::SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
  // The gate is closed while the edits are rewritten; the change is then recorded once, below.
  m_ready = false;
  UpdatePortControls();
  m_ready = true;
  m_changed = true;
  UpdateOkButton();
  return 0;
}

LRESULT CVpxDrvRuleDlg::OnPortChanged(WORD, WORD, HWND, BOOL&) {
  if (!m_ready) return 0;
  m_ready = false;  // an error box's focus changes send no second report
  // Both edits are read whichever one changed, and a bad first number stops before the second, so
  // at most one box appears. Typing 65536 as the target port shows the range error and leaves the
  // earlier value in m_fields.
  ExchangeNumber(kFirstEdit, true) && ExchangeNumber(kSecondEdit, true);
  m_ready = true;
  m_changed = true;
  UpdateOkButton();
  return 0;
}

LRESULT CVpxDrvRuleDlg::OnCloseCmd(WORD, WORD id, HWND, BOOL&) {
  if (id == IDCANCEL) {
    // A rule on its way is answered first: the page reads the rules after the dialog.
    m_calls.WhenIdle([this] {
      // The awaited answer may itself have ended the dialog, so the window is checked first.
      if (::IsWindow(m_hWnd)) ::EndDialog(m_hWnd, IDCANCEL);
    });
    return 0;
  }
  if (m_calls.Busy()) return 0;
  m_address = ItemText(kAddressEdit);
  if (m_address.empty()) {
    FieldError(kAddressEdit, Text(300));
    return 0;
  }
  m_ready = false;
  // Read again because a number refused during typing left an older value in m_fields, which would
  // otherwise be sent.
  const bool numbers = ExchangeNumber(kFirstEdit, true) && ExchangeNumber(kSecondEdit, true);
  m_ready = true;
  if (!numbers) return 0;
  SendRule();
  return 0;
}

void CVpxDrvRuleDlg::SendRule() {
  rarod::vpx_drv_net_rule_t rule;
  try {
    // Built before any call goes out, so a rule that cannot be built leaves the servers untouched
    // and the dialog open.
    rule = BuildVpxRule(m_address, m_fields, m_saved, m_persistent);
  } catch (const std::exception& error) {
    m_boxes.failure(m_hWnd, Text(159), FromUtf8(ErrorText(error)));
    return;
  }
  if (m_addMode) {
    for (const auto& target : m_targets) LogRule("Adding", rule, target);
    // The servers that took it are kept by the copy the worker fills.
    struct SAdded {
      CRuleAddition addition;
      std::vector<std::pair<std::wstring, std::string>> failures;
    };
    // The worker gets copies of the addition, the targets and the rule, so it touches no member of
    // the dialog while the window goes on handling messages.
    m_calls.Run(
        [added = SAdded{m_addition, {}}, targets = m_targets, rule]() mutable {
          added.failures = added.addition.AddTo(targets, rule);
          return added;
        },
        [this, rule](const console::CCallAnswer<SAdded>& answer) {
          try {
            const SAdded& added = answer.Get();
            // Stored before the failures are looked at. With two servers of which one refuses, the
            // next OK then knows the first already has the rule. If Get throws, the previous
            // record stays.
            m_addition = added.addition;
            if (!added.failures.empty()) {
              std::wstring details;
              for (const auto& [target, why] : added.failures)
                details += console::FormatUiText(Text(kRuleNotAddedText), target, FromUtf8(why)) + L"\r\n";
              m_boxes.failure(m_hWnd, Text(159), details);
              return;
            }
          } catch (const std::exception& error) {
            m_boxes.failure(m_hWnd, Text(159), FromUtf8(ErrorText(error)));
            return;
          }
          // Set only when no server failed, so after a partial failure GetRule still gives the
          // earlier value.
          m_rule = rule;
          ::EndDialog(m_hWnd, IDOK);
        },
        true);
    return;
  }
  const std::wstring target = m_targets.front();
  // Both lines are logged before the call, so they record what was asked for, not what succeeded.
  LogRule("Deleting", m_rule, target);
  LogRule("Adding", rule, target);
  m_calls.Run([target, old = m_rule, rule] { return ChangeVpxRule(target, old, rule); },
              [this, target, rule](const console::CCallAnswer<RuleChange>& answer) {
                try {
                  ShowChange(target, rule, answer.Get());
                } catch (const std::exception& error) {
                  m_boxes.failure(m_hWnd, Text(159), FromUtf8(ErrorText(error)));
                }
              },
              true);
}

void CVpxDrvRuleDlg::ShowChange(const std::wstring& target, const rarod::vpx_drv_net_rule_t& rule,
                                const RuleChange& change) {
  // Only a completed change replaces m_rule. After a failed one it still names the old rule, and
  // the next OK in change mode asks for that same rule's removal.
  if (change.changed) {
    m_rule = rule;
    ::EndDialog(m_hWnd, IDOK);
    return;
  }
  if (!change.removeError.empty()) {
    m_boxes.failure(m_hWnd, Text(159), FromUtf8(change.removeError));
    return;
  }
  std::wstring details = console::FormatUiText(Text(kChangeRefusedText), FromUtf8(change.addError)) + L"\r\n";
  // Say port 4438 was to become 443 and the addition was refused: with 4438 put back the dialog
  // stays in change mode and the user can try again.
  if (change.restoreError.empty()) {
    details += Text(kOldRulePutBackText);
  } else {
    // The old rule is gone: from now on OK adds the new rule.
    details += console::FormatUiText(Text(kOldRuleLostText), FromUtf8(change.restoreError));
    ob_log::ErrorFormat("The vpx drv rule of '%1%' could not be put back: %2%", ToUtf8(target), change.restoreError);
    // There is no old rule left to remove, so the next OK takes the addition path with the same
    // single target. m_oldLost is not reset afterwards, so the caller can learn of the loss even
    // if the dialog is then cancelled.
    m_addMode = true;
    m_oldLost = true;
  }
  // Shown last, once the mode is settled, because a message box handles window messages while it
  // is open.
  m_boxes.failure(m_hWnd, Text(159), details);
}

}  // namespace kelvo_deploy
