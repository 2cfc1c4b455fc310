// The policy set wizard: a name and a description, then either the policy
// groups a new set takes or an existing set to copy, then the policies with
// their states; Finish creates the set on the server with its policies.
// Three pages are visited when no set exists yet (name, groups, policies), five
// otherwise (the choice page and the source-set page between).
//
// The policies page shows the policy list (policy-list-view.h: groups fold
// and unfold, a policy row's check box or Space switches it, a double click
// opens its values); 1161 switches the selected policies on, 1162 off. Finish is enabled
// while every switched-on policy is complete.
//
// The pages' reads (the name page's existing sets, the groups page's and the
// source page's policy groups, the policies page's groups and policies) run on
// the page's worker under the wait cursor: the page shows at once with its list
// empty and Next or Finish off, and fills with the answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "console-pages/obtained-creds.h"
#include "console-pages/page-calls.h"
#include "controls/tree-list-model.h"
#include "controls/wizard.h"
#include "panels/wizard-choice.h"
#include "platform/ui/atl/atlgdi.h"
#include "programs/KelvoAdmin/markers/policy-list-view.h"
#include "programs/KelvoAdmin/markers/policy-list.h"
#include "programs/KelvoAdmin/markers/policy-sets-model.h"
#include "programs/KelvoAdmin/markers/policy-wizard-data.h"
#include "ui-console/skin-list-ctrl.h"

namespace markers {

class CPolicyWzd;

class CPolicyWzdPage : public ob_ctl::CWzdPage {
 public:
  CPolicyWzdPage(CPolicyWzd& wizard, UINT id, UINT title, UINT subtitle);
  // The page's read is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }
  BEGIN_MSG_MAP(CPolicyWzdPage)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_COMMAND, OnCommandMessage)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotifyMessage)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnButtonColour)
    CHAIN_MSG_MAP(ob_ctl::CWzdPage)
  END_MSG_MAP()

 protected:
  virtual bool OnControl(int, int) { return false; }
  // True when handled; `result` is the answer.
  virtual bool OnListNotify(NMHDR*, LRESULT&) { return false; }
  CPolicyWzdData& Data();
  CPolicyWzd& m_wizard;
  console::CPageCalls m_calls;  // the page's reads, off the window thread

 private:
  LRESULT OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled);
  LRESULT OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled);
  LRESULT OnButtonColour(UINT, WPARAM wp, LPARAM, BOOL&);
};

class CPolicyWzdNamePage final : public CPolicyWzdPage {
 public:
  explicit CPolicyWzdNamePage(CPolicyWzd& wizard) : CPolicyWzdPage(wizard, kWzdNamePage, 198, 202) {}
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardNext() override;

 protected:
  bool OnControl(int id, int code) override;

 private:
  void UpdateButtons();
  bool m_setsRead = false;  // the existing sets have answered
};

class CPolicyWzdGroupsPage final : public CPolicyWzdPage {
 public:
  explicit CPolicyWzdGroupsPage(CPolicyWzd& wizard) : CPolicyWzdPage(wizard, kWzdGroupsPage, 335, 334) {}
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;

 protected:
  bool OnListNotify(NMHDR* header, LRESULT& result) override;

 private:
  void UpdateButtons();
  std::vector<rarod::policy_group_info_t> m_groups;
};

class CPolicyWzdSourcePage final : public CPolicyWzdPage {
 public:
  explicit CPolicyWzdSourcePage(CPolicyWzd& wizard) : CPolicyWzdPage(wizard, kWzdSourcePage, 206, 207) {}
  ~CPolicyWzdSourcePage() override;
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardNext() override;

 protected:
  bool OnListNotify(NMHDR* header, LRESULT& result) override;

 private:
  const rarod::policy_set_t* SelectedSet() const;
  void UpdateButtons();
  ob_ctl::CTreeListModel m_rows;
  ob_console::CSkinListCtrl m_list;
  CImageList m_images;
  CPolicySetsModel m_model;  // the rows point at its records
};

class CPolicyWzdPoliciesPage final : public CPolicyWzdPage {
 public:
  explicit CPolicyWzdPoliciesPage(CPolicyWzd& wizard);
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardBack() override;
  // Finish sends the set on the page's worker under the wait cursor and keeps
  // the wizard until the answer: a failure's box comes with it, a success
  // presses Finish again, which then ends the wizard. Cancel meanwhile waits.
  bool OnWizardFinish() override;
  bool OnQueryCancel() override;
  // The policy list's owner-draw messages and commands go back to it.
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override {
    if (m_view.Reflect(uMsg, wParam, lParam, lResult)) return TRUE;
    return CPolicyWzdPage::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
  }

 protected:
  bool OnControl(int id, int code) override;
  bool OnListNotify(NMHDR* header, LRESULT& result) override;

 private:
  void UpdateButtons();
  CPolicyListView m_view;
  unsigned m_reads = 0;     // reads queued; an answer applies only when it is the last one's
  bool m_loaded = false;    // the last read has answered
  bool m_committed = false; // the set is on the server: Finish ends the wizard
};

class CPolicyWzd final : public ob_ctl::CWzdSheet {
 public:
  // The stored infrastructure credentials, asked on the window thread when
  // none are held; the news of credentials just asked goes on the finishing
  // page's worker ahead of the set's commit.
  using Credentials = std::function<std::optional<console::SObtainedCreds>()>;
  // The name page reads the existing sets (an error is shown and the wizard
  // goes on with three pages).
  CPolicyWzd(HINSTANCE resources, Credentials credentials);
  CPolicyWzdData& Data() { return m_data; }
  CPolicyListController& List() { return m_list; }
  HINSTANCE Resources() const { return m_resources; }
  const Credentials& CredentialsSource() const { return m_credentials; }

 private:
  HINSTANCE m_resources;
  Credentials m_credentials;
  CPolicyWzdData m_data;
  CPolicyListController m_list;
  CPolicyWzdNamePage m_name{*this};
  std::unique_ptr<ob_panels::CPolicyWzdChoicePage> m_choice;
  CPolicyWzdSourcePage m_source{*this};
  CPolicyWzdGroupsPage m_groups{*this};
  CPolicyWzdPoliciesPage m_policies{*this};
};

}  // namespace markers
