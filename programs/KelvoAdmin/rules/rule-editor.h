// CRuleEditor: the editable fields of one access rule (protocol, the two
// numbers, name, description, the proxy flags) for the dialogs that make or
// change a rule. It fills the host's protocol combo (1027), shows and labels the
// number edits that fit the protocol (1026 with label 1028, 1030 with label
// 1029), keeps a generated description in step with protocol and ports until a
// description of the user's own is stored, proposes a free default name and
// writes its fields into a rule.
//
// The first number is the source port for TCP and UDP, the protocol number for
// a protocol outside the table (0: any protocol), unused for ICMP; the second
// is the target port. Window thread for the dialog operations.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "platform/base/types.h"
#include "platform/ui/user/winuser.h"
#include "rarod/records.h"

namespace kelvo_rules {

class CRuleEditor {
 public:
  // Default: TCP, both numbers 0, automatic description on.
  explicit CRuleEditor(HINSTANCE resources = nullptr);
  // From a stored rule (the rule properties dialog).
  CRuleEditor(const rarod::rule_t& rule, HINSTANCE resources);

  bool disableProxy = false;
  bool forcedSsl = false;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::int32_t protocol = 6;
  std::wstring name;
  std::wstring description;
  std::wstring lastGenerated;
  bool automatic = true;
  std::wstring referenceName;

  static bool InTable(std::int32_t protocol) { return protocol == 1 || protocol == 6 || protocol == 17; }
  static bool HasPorts(std::int32_t protocol) { return protocol == 6 || protocol == 17; }
  // The bounds of the first number for the current protocol.
  std::pair<int, int> FirstRange() const { return InTable(protocol) ? std::pair{0, 65535} : std::pair{0, 255}; }
  // The display name of a protocol: the table's text, else "other" (184).
  std::wstring ProtocolText(std::int32_t protocol) const;

  // Regenerates the description while it is automatic.
  void FormatPortsText();
  // A stored description that differs from the generated one ends the automatic description.
  void StoreDescription(const std::wstring& text);
  // The first default name (10145, then with suffix 10146 for 1, 2, ...) not taken.
  void SuggestName(const std::set<std::wstring>& taken);
  // The name (untrimmed) equals the reference name or is not taken (case-sensitive).
  bool IsNewNameFree(const std::set<std::wstring>& taken) const;
  // Kind 1, trimmed texts, the flag bits, protocol and ports; other fields stay.
  void ReadRule(rarod::rule_t& rule);

  // ---- The host dialog's controls
  void FillProtocolCombo(HWND dialog) const;
  void UpdatePortControls(HWND dialog) const;
  // The protocol of the combo's selected entry.
  void TakeComboProtocol(HWND dialog);

 private:
  std::wstring Text(unsigned id) const;
  HINSTANCE m_resources;
};

}  // namespace kelvo_rules
