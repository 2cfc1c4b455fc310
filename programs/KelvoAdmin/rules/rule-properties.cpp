/*
 * Edits one existing rule in a modal dialog, with a CRuleEditor holding the protocol, numbers,
 * name and description, and the dialog itself holding principal, source and disabled state. OnInit
 * fills the controls, OnCommand keeps the fields and the generated description in step while the
 * user types, and OnOk stores and checks everything before it ends the dialog. GetRule then joins
 * the edited fields with the parts of the original rule that stay. The flag m_ready separates the
 * user's changes from the dialog's own writes to the edits: it must be down while the code sets
 * the numbers or the description.
 */
#include "rule-properties.h"

#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "controls/wizard.h"
#include "platform/ui/commctrl/commctrl.h"

namespace kelvo_rules {

CRulePropertiesDlg::CRulePropertiesDlg(const rarod::rule_t& rule, PrincipalChoices choices,
                                       std::set<std::wstring> namesInUse, HINSTANCE resources,
                                       PrincipalChooser chooser)
    : CUsersDialog(208, resources),
      m_rule(rule),
      m_editor(rule, resources),
      m_disabled(rule.enabled ? 0 : 1),
      m_source(rule.source),
      m_choices(std::move(choices)),
      m_names(std::move(namesInUse)),
      m_chooser(chooser ? std::move(chooser) : DefaultPrincipalChooser(resources)) {
  // Runs in the body because it needs m_choices already filled. The text it returns is what the
  // principal field shows and what OnOk later looks up among the choices.
  m_principal = OfferRuleUser(m_choices, rule.user);
}

void CRulePropertiesDlg::OnInit() {
  CentreOnOwner();
  SetText(1025, m_source);
  m_editor.FillProtocolCombo(Hwnd());
  m_editor.UpdatePortControls(Hwnd());
  UpdateOk();
  Exchange(false);
  // Forced SSL goes with TCP alone: for another protocol the flag is dropped and the box hidden,
  // and ReadRule then writes the bit as cleared.
  if (m_editor.protocol != 6) m_editor.forcedSsl = false;
  Check(1371, m_editor.forcedSsl);
  if (HWND h = Item(1371)) ::ShowWindow(h, m_editor.protocol == 6 ? SW_SHOW : SW_HIDE);
  RefreshDescription();
  // Set last, so the change notifications raised by filling the edits neither reread half-filled
  // fields nor end the automatic description.
  m_ready = true;
}

void CRulePropertiesDlg::ReportError(int id, const std::wstring& text) {
  if (HWND h = Item(id)) ::SendMessageW(h, EM_SETSEL, 0, -1);
  ob_ctl::ShowWzdMessage(Hwnd(), text, ob_ctl::LoadAppTitle(), MB_ICONERROR);
  // The focus is set after the message closes, so the user returns to the field whose whole text
  // was selected above.
  if (HWND h = Item(id)) ::SetFocus(h);
}

bool CRulePropertiesDlg::ExchangeNumber(int id, std::uint32_t& value, int low, int high, bool save) {
  if (!save) {
    SetText(id, std::to_wstring(value));
    return true;
  }
  const std::wstring text = TrimText(GetText(id));
  std::size_t used = 0;
  long long number = 0;
  try {
    number = std::stoll(text, &used);
  } catch (const std::exception&) {
    // Both text that is no number and one too large for long long end here, and both get the same
    // message as trailing characters do.
    used = 0;
  }
  // "80x" is refused because only 2 of its 3 characters were used. The test for empty text is
  // needed on its own: there used and size are both 0 and would agree.
  if (text.empty() || used != text.size()) {
    ReportError(id, Ui(127));
    return false;
  }
  if (number < low || number > high) {
    ReportError(id, console::FormatUiText(Ui(310), low, high));
    return false;
  }
  // Written only after every check, so a refused text leaves the former value in place.
  value = static_cast<std::uint32_t>(number);
  return true;
}

// Moves all fields, or the single one named by only. Storing stops at the first field that fails,
// with the fields before it already stored. The numbers are not loaded here: UpdatePortControls
// writes them.
bool CRulePropertiesDlg::Exchange(bool save, int only) {
  const auto wanted = [only](int id) { return only == -1 || only == id; };
  const auto text = [&](int id, std::wstring& member, bool required) {
    if (!save) {
      SetText(id, member);
      return true;
    }
    const std::wstring value = GetText(id);
    if (required && value.empty()) {
      ReportError(id, Ui(300));
      return false;
    }
    member = value;
    return true;
  };
  if (wanted(1145) && !text(1145, m_editor.name, true)) return false;
  if (wanted(1032) && !text(1032, m_editor.description, false)) return false;
  if (wanted(1053) && !text(1053, m_principal, true)) return false;
  // No source address is a rule for any source: the field may stay empty.
  if (wanted(1025) && !text(1025, m_source, false)) return false;
  if (wanted(1370)) {
    if (save) m_disabled = Checked(1370) ? 1 : 0;
    else Check(1370, m_disabled == 1);
  }
  if (wanted(1371)) {
    if (save) m_editor.forcedSsl = Checked(1371);
    else Check(1371, m_editor.forcedSsl);
  }
  if (!save) return true;
  // For ICMP the first number is hidden and unused, so its text must not be able to block OK.
  if (wanted(1026) && m_editor.protocol != 1) {
    const auto [low, high] = m_editor.FirstRange();
    if (!ExchangeNumber(1026, m_editor.first, low, high, true)) return false;
  }
  if (wanted(1030) && CRuleEditor::HasPorts(m_editor.protocol) &&
      !ExchangeNumber(1030, m_editor.second, 0, 65535, true))
    return false;
  return true;
}

void CRulePropertiesDlg::UpdateOk() {
  // Only the principal counts here, since an empty source is allowed; whether the principal is a
  // known one is checked in OnOk.
  Enable(IDOK, !m_principal.empty());
}

void CRulePropertiesDlg::RefreshDescription() {
  m_editor.FormatPortsText();
  // The old value is restored rather than true, because OnInit calls this before the dialog is
  // ready. Without the guard the write to 1032 would reach StoreDescription as if the user had
  // typed it.
  const bool was = m_ready;
  m_ready = false;
  SetText(1032, m_editor.description);
  m_ready = was;
}

bool CRulePropertiesDlg::OnCommand(int id, int code) {
  switch (id) {
    case IDOK:
      OnOk();
      return true;
    case IDCANCEL:
      End(IDCANCEL);
      return true;
    case 1027:
      if (code != CBN_SELCHANGE) return false;
      m_editor.TakeComboProtocol(Hwnd());
      if (m_editor.protocol != 6) {
        Check(1371, false);
        m_editor.forcedSsl = false;
      }
      if (HWND h = Item(1371)) ::ShowWindow(h, m_editor.protocol == 6 ? SW_SHOW : SW_HIDE);
      // UpdatePortControls rewrites the edits one after another; a notification in between would
      // read them back while they are only partly updated.
      m_ready = false;
      m_editor.UpdatePortControls(Hwnd());
      m_ready = true;
      RefreshDescription();
      return true;
    case 1026:
    case 1030:
      if (code != EN_CHANGE || !m_ready) return code == EN_CHANGE;
      // Both numbers are read whichever one changed, because the description shows both.
      for (int field : {1026, 1030}) {
        if (field == 1030 && !CRuleEditor::HasPorts(m_editor.protocol)) continue;
        if (field == 1026 && m_editor.protocol == 1) continue;
        // An empty edit counts as 0 while typing, so clearing it to enter a new number raises no
        // message. ExchangeNumber still refuses an empty field on OK.
        if (GetText(field).empty()) (field == 1026 ? m_editor.first : m_editor.second) = 0;
        else if (!Exchange(true, field)) return true;
      }
      RefreshDescription();
      return true;
    case 1032:
      if (code == EN_CHANGE && m_ready) m_editor.StoreDescription(GetText(1032));
      return code == EN_CHANGE;
    case 1025:
    case 1053:
      if (code == EN_CHANGE) {
        if (id == 1053) m_principal = GetText(1053);
        UpdateOk();
      }
      return code == EN_CHANGE;
    case 1369: {
      PrincipalEntry chosen;
      bool added = false;
      // The chooser works on a copy, so a cancelled choice leaves the dialog's own list as it was.
      PrincipalChoices choices = m_choices;
      if (m_chooser(::GetActiveWindow(), choices, chosen, added) == IDOK) {
        // Once true it stays true, even when a later visit to the chooser adds nobody.
        m_added = m_added || added;
        m_choices = std::move(choices);
        m_principal = chosen.displayName;
        SetText(1053, m_principal);
        UpdateOk();
      }
      return true;
    }
    default:
      return false;
  }
}

void CRulePropertiesDlg::OnOk() {
  if (!Exchange(true)) return;
  // Comes after Exchange, which has just stored the name to be tested. Each failed check returns
  // without End, so the dialog stays open with its input.
  if (!m_editor.IsNewNameFree(m_names)) {
    ReportError(1145, Ui(292));
    return;
  }
  const auto found = m_choices.find(m_principal);
  // The principal is looked up by its display text, so a typed name that matches no choice, or a
  // choice without an id, cannot be saved.
  if (found == m_choices.end() || found->second.id.empty()) {
    ReportError(1053, Ui(kUnknownPrincipalText));
    return;
  }
  End(IDOK);
}

rarod::rule_t CRulePropertiesDlg::GetRule() {
  rarod::rule_t rule;
  // What the dialog does not edit stays the rule's own: its id and masks.
  rule.id = m_rule.id;
  rule.source_mask = m_rule.source_mask;
  rule.target_mask = m_rule.target_mask;
  // The two proxy bits are left to ReadRule, which sets them from the editor. No control here
  // edits RULE_DISABLE_PROXY, so that one goes through as it was read from the rule.
  rule.flags = m_rule.flags & ~(rarod::RULE_DISABLE_PROXY | rarod::RULE_FORCED_SSL_PROXY);
  m_editor.ReadRule(rule);
  // The target is not edited here, and a source left as it was stays as the
  // server has it: a dialog closed without a change gives the rule unchanged
  // (nothing is sent). A source typed anew is saved trimmed, in upper case.
  rule.target = m_rule.target;
  const std::wstring source = TrimText(m_source);
  rule.source = source == TrimText(m_rule.source) ? m_rule.source : UpperText(source);
  const auto found = m_choices.find(m_principal);
  // After IDOK the lookup succeeds, since OnOk has checked it; otherwise the rule keeps the user
  // it had.
  rule.user = found != m_choices.end() ? found->second.id : m_rule.user;
  rule.enabled = m_disabled == 0;
  return rule;
}

}  // namespace kelvo_rules
