// CRulePropertiesDlg (template 208): one existing access rule's name,
// description, principal, source, protocol, ports, disabled state and forced
// SSL proxy. The dialog never talks to the server: after IDOK the caller takes
// GetRule (and WerePrincipalsAdded) and sends the change itself.
//
// The rule keeps whom it names and what it matches: when its user is none of
// the choices, the user is offered as a choice of its own (it never opens as
// "*", nor saves as it), and GetRule keeps the rule's id, source mask and
// target mask. Window thread only.
#pragma once

#include <set>
#include <string>

#include "rule-editor.h"
#include "rule-wizard.h"
#include "rules-core.h"
#include "users-dialogs.h"

namespace kelvo_rules {

class CRulePropertiesDlg : public kelvo_users::CUsersDialog {
 public:
  CRulePropertiesDlg(const rarod::rule_t& rule, PrincipalChoices choices, std::set<std::wstring> namesInUse,
                     HINSTANCE resources, PrincipalChooser chooser = {});

  rarod::rule_t GetRule();
  bool WerePrincipalsAdded() const { return m_added; }
  const std::wstring& PrincipalText() const { return m_principal; }
  const PrincipalChoices& Choices() const { return m_choices; }
  CRuleEditor& Editor() { return m_editor; }

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;

 private:
  // Loads (save false) or stores the fields; false after a reported failure.
  bool Exchange(bool save, int only = -1);
  bool ExchangeNumber(int id, std::uint32_t& value, int low, int high, bool save);
  void ReportError(int id, const std::wstring& text);
  void UpdateOk();
  void RefreshDescription();
  void OnOk();

  rarod::rule_t m_rule;
  CRuleEditor m_editor;
  int m_disabled = 0;
  std::wstring m_source;
  std::wstring m_principal;
  PrincipalChoices m_choices;
  std::set<std::wstring> m_names;
  bool m_added = false;
  bool m_ready = false;
  PrincipalChooser m_chooser;
};

}  // namespace kelvo_rules
