/*
 * Holds one access rule as editable fields and converts it between the stored record, those fields
 * and the controls of a host dialog. A stored rule enters through the constructor,
 * FillProtocolCombo and UpdatePortControls show the fields, TakeComboProtocol takes the user's
 * protocol back, and ReadRule writes the record. The member protocol decides what first means, so
 * the conversions branch on it. The host has to call FormatPortsText after it changes a protocol
 * or number, or the generated description falls behind.
 */
#include "rule-editor.h"

#include "console-pages/rule-templates.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/winuser.h"
#include "rules-core.h"

namespace kelvo_rules {

namespace {
constexpr unsigned kOtherProtocol = 184;
constexpr unsigned kSourcePortLabel = 123;
constexpr unsigned kProtocolLabel = 126;
constexpr unsigned kAnyPort = 543;
constexpr unsigned kDefaultName = 10145;
constexpr unsigned kNameSuffix = 10146;
}  // namespace

CRuleEditor::CRuleEditor(HINSTANCE resources) : m_resources(resources) {}

CRuleEditor::CRuleEditor(const rarod::rule_t& rule, HINSTANCE resources) : m_resources(resources) {
  disableProxy = (rule.flags & rarod::RULE_DISABLE_PROXY) != 0;
  forcedSsl = (rule.flags & rarod::RULE_FORCED_SSL_PROXY) != 0;
  protocol = static_cast<std::int32_t>(rule.protocol);
  name = rule.name;
  description = rule.description;
  referenceName = rule.name;
  if (HasPorts(protocol)) {
    first = rule.source_port;
    second = rule.target_port;
  } else {
    // A rule stored with protocol 47 gets first = 47 and keeps protocol = 47, which matches the
    // combo's "other" entry; second has no use there.
    first = protocol == 1 ? 0 : rule.protocol;
    second = 0;
  }
  // Generates the text even for a stored rule, because comparing it with the stored description is
  // the only way to tell whether that one was generated. FormatPortsText overwrites description,
  // so a differing text is put back from the rule below.
  FormatPortsText();
  if (rule.description != description) {
    automatic = false;
    description = rule.description;
  }
}

std::wstring CRuleEditor::Text(unsigned id) const { return console::LoadUiText(m_resources, id); }

std::wstring CRuleEditor::ProtocolText(std::int32_t p) const {
  switch (p) {
    case 6: return Text(119);
    case 17: return Text(120);
    case 1: return Text(121);
    default: return Text(kOtherProtocol);
  }
}

void CRuleEditor::FormatPortsText() {
  if (!automatic) return;
  // A port of 0 is shown as the "any" text: TCP with 0 and 443 gives the TCP name, a space, that
  // text and "-443". Protocol 47 gives the "other" name and " 47"; ICMP gives its name alone.
  const auto port = [this](std::uint32_t n) { return n == 0 ? Text(kAnyPort) : std::to_wstring(n); };
  std::wstring text = ProtocolText(protocol);
  if (HasPorts(protocol)) text += L" " + port(first) + L"-" + port(second);
  else if (protocol != 1) text += L" " + std::to_wstring(first);
  description = text;
  lastGenerated = text;
}

void CRuleEditor::StoreDescription(const std::wstring& text) {
  description = text;
  // Typing the generated text again leaves the automatic mode as it was; nothing here switches it
  // back on once it is off.
  if (description != lastGenerated) automatic = false;
}

void CRuleEditor::SuggestName(const std::set<std::wstring>& taken) {
  const std::wstring base = Text(kDefaultName);
  std::wstring candidate = base;
  for (int n = 1; taken.count(candidate); ++n) candidate = base + console::FormatUiText(Text(kNameSuffix), n);
  name = candidate;
  // The proposed name is also the reference, so IsNewNameFree accepts it as long as the user
  // leaves it alone.
  referenceName = candidate;
}

bool CRuleEditor::IsNewNameFree(const std::set<std::wstring>& taken) const {
  // The reference name has to pass first: a stored rule's own name may well be among the taken
  // ones.
  return name == referenceName || taken.count(name) == 0;
}

void CRuleEditor::ReadRule(rarod::rule_t& rule) {
  rule.kind = 1;
  // Trims the editor's own fields as well as the record's, which is why the method is not const.
  name = TrimText(name);
  description = TrimText(description);
  rule.name = name;
  rule.description = description;
  // Only the two proxy bits are set or cleared; the other bits of rule.flags must come in as the
  // caller wants them kept.
  rule.flags = disableProxy ? (rule.flags | rarod::RULE_DISABLE_PROXY) : (rule.flags & ~rarod::RULE_DISABLE_PROXY);
  rule.flags =
      forcedSsl ? (rule.flags | rarod::RULE_FORCED_SSL_PROXY) : (rule.flags & ~rarod::RULE_FORCED_SSL_PROXY);
  if (protocol == 1) {
    rule.protocol = 1;
    rule.source_port = 0;
    rule.target_port = 0;
  } else if (HasPorts(protocol)) {
    rule.protocol = static_cast<std::uint32_t>(protocol);
    rule.source_port = first;
    rule.target_port = second;
  } else {
    // The number typed is the protocol here, not the member protocol, which may still hold the
    // stored one: a rule opened with 47 and edited to 50 is written as 50.
    rule.protocol = first;
    rule.source_port = 0;
    rule.target_port = 0;
  }
}

void CRuleEditor::FillProtocolCombo(HWND dialog) const {
  HWND combo = ::GetDlgItem(dialog, 1027);
  if (!combo) return;
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  // The protocol travels as item data, set at the index the combo returned, so reading it back
  // does not depend on the order of the entries. The "other" entry carries 0.
  const auto add = [combo](const std::wstring& text, std::int32_t value) {
    const LRESULT at = ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (at >= 0) ::SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), value);
    return at;
  };
  for (std::int32_t p : {1, 6, 17}) add(ProtocolText(p), p);
  const LRESULT other = add(Text(kOtherProtocol), 0);
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(other), 0);
  const int count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const auto data = static_cast<std::int32_t>(::SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
    // A protocol outside the table, such as 47, never equals an entry's data, so it is matched to
    // the entry with 0.
    if ((InTable(protocol) && data == protocol) || (!InTable(protocol) && data == 0)) {
      ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      break;
    }
  }
}

// The first number stands for the protocol outside the table: a stored rule's
// protocol, or 0 right after the "other" entry was chosen.
void CRuleEditor::UpdatePortControls(HWND dialog) const {
  // A host dialog without one of these controls is accepted: a missing one is skipped.
  const auto show = [dialog](int id, bool on) {
    if (HWND h = ::GetDlgItem(dialog, id)) ::ShowWindow(h, on ? SW_SHOW : SW_HIDE);
  };
  show(1026, protocol != 1);
  show(1028, protocol != 1);
  ::SetDlgItemTextW(dialog, 1028, Text(InTable(protocol) ? kSourcePortLabel : kProtocolLabel).c_str());
  ::SetDlgItemTextW(dialog, 1026, std::to_wstring(first).c_str());
  if (HasPorts(protocol)) ::SetDlgItemTextW(dialog, 1030, std::to_wstring(second).c_str());
  show(1030, HasPorts(protocol));
  show(1029, HasPorts(protocol));
}

void CRuleEditor::TakeComboProtocol(HWND dialog) {
  HWND combo = ::GetDlgItem(dialog, 1027);
  const LRESULT at = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (at < 0) return;
  const auto chosen = static_cast<std::int32_t>(::SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
  if (chosen == 0 && !InTable(protocol)) return;  // "other" again: the number typed stays
  // Coming from TCP with source port 443, the number would otherwise be read as protocol 443,
  // beyond the 255 that FirstRange allows. A change between TCP and UDP keeps both ports.
  if (chosen == 0) first = 0;
  protocol = chosen;
}

}  // namespace kelvo_rules
