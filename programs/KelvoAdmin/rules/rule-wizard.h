// CRuleWzd: the add-rule wizard. Its first page chooses between rules from the
// server's predefined templates and one rule by hand (5008, the panels' choice
// page); then the templates (5009) and a review of their rules (5012), or the
// rule's fields (5010); last the principal and the source computer (5011),
// whose Finish writes target, source and user into every rule.
//
// The pages share one CRuleWzdData. The rules are rebuilt, never appended to:
// the templates page and the rule page each replace them on Next. The texts
// come from the console's module (SkinResourceModule). Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console-pages/page-calls.h"
#include "console-pages/rule-templates.h"
#include "controls/wizard.h"
#include "panels/wizard-choice.h"
#include "platform/ui/atl/atlgdi.h"
#include "rule-editor.h"
#include "rules-core.h"
#include "ui-console/settings-store.h"
#include "users-dialogs.h"

namespace kelvo_rules {

class CRuleWzdData : public ob_panels::IRuleWzdChoiceData {
 public:
  bool centred = false;
  bool useTemplates = true;
  std::int32_t authenticatedAllowed = -1;
  std::int32_t anonymousAllowed = -1;
  std::wstring target;
  bool forcedSslDefault = false;
  std::set<std::wstring> takenNames;
  PrincipalChoices principals;
  std::wstring defaultPrincipal;
  std::vector<rarod::rule_t> rules;
  bool principalsAdded = false;
  SpecialTexts specials;

  // The principals the last page offers: with templates chosen, "*" and "#"
  // added (1) or removed (0) as the templates allow.
  PrincipalChoices GetPrincipals() const;
  // The caller's default; with templates that set either tri-state, the first
  // offered key.
  std::wstring GetDefaultPrincipal() const;
  void SetPrincipals(PrincipalChoices principals) { this->principals = std::move(principals); }

  bool GetUseTemplates() const override { return useTemplates; }
  void SetUseTemplates(bool on) override { useTemplates = on; }
  bool* CentredFlag() override { return &centred; }
};

// The rules of the ticked templates (top to bottom, kind 1) and the two
// tri-states: one template gives its own, several give 0 where any says false.
void CollectTemplateRules(const std::vector<const console::RuleTemplate*>& ticked, CRuleWzdData& data);

// Finish of the last page. The principal text must be a key of the offered
// principals: a text that names none (typed, or left from another path) is
// refused rather than giving every rule an empty user. Returns 0 and fills the
// rules, or the control the administrator must correct (1053 or 1025) with the
// text id to show (300 empty, kUnknownPrincipalText for a text naming none).
inline constexpr unsigned kUnknownPrincipalText = 293;
struct FinishResult {
  int control = 0;
  unsigned text = 0;
};
FinishResult FinishRules(CRuleWzdData& data, const std::wstring& principalText, const std::wstring& sourceText);

// The principal chooser a page or dialog opens: (parent, choices in and out,
// chosen entry out, principals added out) -> IDOK or IDCANCEL. By default the
// users area's CAddMemberDlg with flags 48.
using PrincipalChooser =
    std::function<INT_PTR(HWND parent, PrincipalChoices& choices, PrincipalEntry& chosen, bool& added)>;
PrincipalChooser DefaultPrincipalChooser(HINSTANCE resources, kelvo_users::IDirectoryBrowser* directory = nullptr);
// Where the templates page reads the templates (the console's helper by default).
using TemplateSource = std::function<std::vector<console::RuleTemplate>()>;

class CRuleWzd;

class CRuleWzdPage : public ob_ctl::CWzdPage {
 public:
  CRuleWzdPage(CRuleWzd& wizard, UINT id, UINT title, UINT subtitle);
  BEGIN_MSG_MAP(CRuleWzdPage)
    MESSAGE_HANDLER(WM_COMMAND, OnCommandMessage)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotifyMessage)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnButtonColour)
    CHAIN_MSG_MAP(ob_ctl::CWzdPage)
  END_MSG_MAP()

 protected:
  virtual bool OnControl(int id, int code) { return false; }
  virtual bool OnListNotify(NMHDR*, LRESULT&) { return false; }
  CRuleWzdData& Data();
  HINSTANCE Resources() const;
  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  std::wstring GetText(int id) const;
  void SetText(int id, const std::wstring& text) { ::SetDlgItemTextW(m_hWnd, id, text.c_str()); }
  std::wstring Ui(unsigned id) const;
  CRuleWzd& m_wizard;

 private:
  LRESULT OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled);
  LRESULT OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled);
  LRESULT OnButtonColour(UINT, WPARAM wp, LPARAM, BOOL&);
};

// 5009: the templates with check boxes (1368) and the selected one's description (1042).
// The templates are read on the page's worker when the page is made; until
// they come the list is empty and Next stays off.
class CRuleWzdTemplatesPage : public CRuleWzdPage {
 public:
  explicit CRuleWzdTemplatesPage(CRuleWzd& wizard);
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardBack() override { return 5008; }
  int OnWizardNext() override;
  const std::vector<console::RuleTemplate>& Templates() const { return m_templates; }
  // The templates' read is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  BEGIN_MSG_MAP(CRuleWzdTemplatesPage)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(CRuleWzdPage)
  END_MSG_MAP()

 protected:
  bool OnListNotify(NMHDR* header, LRESULT& result) override;

 private:
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  void ShowTemplates();
  void UpdateDescription();
  void UpdateButtons();
  int SelectedCount() const;
  std::vector<console::RuleTemplate> m_templates;
  HWND m_list = nullptr;
  bool m_away = false;  // the templates are listed while another page is shown
  console::CPageCalls m_calls;  // the templates' read, off the window thread
};

// 5012: the rules the ticked templates hold, refilled on every visit; its
// columns follow the stored layout "TemplateRulesList", stored again when the
// page goes.
class CRuleWzdTemplateRulesPage : public CRuleWzdPage {
 public:
  explicit CRuleWzdTemplateRulesPage(CRuleWzd& wizard);
  ~CRuleWzdTemplateRulesPage() override;
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardBack() override { return 5009; }
  int OnWizardNext() override { return 5011; }
  HWND List() const { return m_list; }

  BEGIN_MSG_MAP(CRuleWzdTemplateRulesPage)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(CRuleWzdPage)
  END_MSG_MAP()

 private:
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  HWND m_list = nullptr;
  CImageList m_images;
};

// 5010: one rule by hand.
class CRuleWzdRulePage : public CRuleWzdPage {
 public:
  explicit CRuleWzdRulePage(CRuleWzd& wizard);
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardBack() override { return 5008; }
  int OnWizardNext() override;
  CRuleEditor& Editor() { return m_editor; }

 protected:
  bool OnControl(int id, int code) override;

 private:
  bool Exchange(bool save, int only = -1);
  void RefreshDescription();
  CRuleEditor m_editor;
  bool m_initialised = false;
};

// 5011: the principal (1053, chooser 1369) and the source computer (1025).
class CRuleWzdPrincipalPage : public CRuleWzdPage {
 public:
  explicit CRuleWzdPrincipalPage(CRuleWzd& wizard);
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardBack() override;
  bool OnWizardFinish() override;
  const std::wstring& PrincipalText() const { return m_principal; }

 protected:
  bool OnControl(int id, int code) override;

 private:
  void OpenChooser();
  std::wstring m_principal;
  std::wstring m_source = L"*";
};

class CRuleWzd : public ob_ctl::CWzdSheet {
 public:
  CRuleWzd(std::wstring target, bool forcedSslDefault, PrincipalChoices principals, std::set<std::wstring> takenNames,
           std::wstring defaultPrincipal, HINSTANCE resources, PrincipalChooser chooser = {},
           TemplateSource templates = {});

  std::vector<rarod::rule_t> GetRules() const { return m_data.rules; }
  bool UsesTemplates() const { return m_data.useTemplates; }
  bool PrincipalsAdded() const { return m_data.principalsAdded; }
  CRuleWzdData& Data() { return m_data; }
  HINSTANCE Resources() const { return m_resources; }
  const PrincipalChooser& Chooser() const { return m_chooser; }
  const TemplateSource& Templates() const { return m_templates; }
  // The console's settings (stored list layouts); none: the default layouts, nothing stored.
  void SetSettings(ob_console::CCfgImpl* settings) { m_settings = settings; }
  ob_console::CCfgImpl* Settings() const { return m_settings; }

  ob_panels::CRuleWzdChoicePage& ChoicePage() { return m_choice; }
  CRuleWzdTemplatesPage& TemplatesPage() { return m_templatesPage; }
  CRuleWzdTemplateRulesPage& TemplateRulesPage() { return m_rulesPage; }
  CRuleWzdRulePage& RulePage() { return m_rulePage; }
  CRuleWzdPrincipalPage& PrincipalPage() { return m_principalPage; }

 private:
  CRuleWzdData m_data;
  HINSTANCE m_resources;
  PrincipalChooser m_chooser;
  TemplateSource m_templates;
  ob_console::CCfgImpl* m_settings = nullptr;
  ob_panels::CRuleWzdChoicePage m_choice{&m_data};
  CRuleWzdTemplatesPage m_templatesPage{*this};
  CRuleWzdTemplateRulesPage m_rulesPage{*this};
  CRuleWzdRulePage m_rulePage{*this};
  CRuleWzdPrincipalPage m_principalPage{*this};
};

}  // namespace kelvo_rules
