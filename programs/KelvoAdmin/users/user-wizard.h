// The new-user wizard on the console's wizard base: page 1 (5021) the name,
// password and account boxes, page 2 (5022) the virtual-infrastructure
// privileges and the VMware account, page 3 (5023) the administrative roles.
// Two forms: a new principal (cmidAddPrincipal at Finish) and the properties of
// an existing one (cmidSetPrincipalInfo at Finish, nothing when unchanged; page
// 1 left out for a directory user). The rules are users-models.h's. Page 1's
// realm read and Finish's call run on the page's worker under the wait cursor:
// the boxes the realm decides are off until it answers, and the wizard ends
// with Finish's answer (or shows its box and stays).
#pragma once

#include <set>
#include <string>

#include "console-pages/page-calls.h"
#include "controls/wizard.h"
#include "users-models.h"

namespace kelvo_users {

class CUserWizard;

class CUserWzdPage : public ob_ctl::CWzdPage {
 public:
  CUserWzdPage(CUserWizard& wizard, UINT id, UINT title, UINT subtitle);
  // A daemon call of the page is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }
  BEGIN_MSG_MAP(CUserWzdPage)
    MESSAGE_HANDLER(WM_COMMAND, OnCommandMessage)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotifyMessage)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnButtonColour)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyPage)
    CHAIN_MSG_MAP(ob_ctl::CWzdPage)
  END_MSG_MAP()

 protected:
  // True when handled.
  virtual bool OnControl(int id, int code) { return false; }
  virtual bool OnListNotify(NMHDR*) { return false; }
  CUserWzdData& Data();
  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  bool Checked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }
  void Check(int id, bool on) { CheckDlgButton(m_hWnd, id, on ? BST_CHECKED : BST_UNCHECKED); }
  void Enable(int id, bool on) {
    if (HWND h = Item(id)) ::EnableWindow(h, on ? TRUE : FALSE);
  }
  std::wstring Text(int id) const;
  ob_str::shredded_wstring Secret(int id) const;
  CUserWizard& m_wizard;
  console::CPageCalls m_calls;  // the page's daemon calls, off the window thread

 private:
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnDestroyPage(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled);
  LRESULT OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled);
  // Check boxes and radio buttons on the page's white, as its statics.
  LRESULT OnButtonColour(UINT, WPARAM wp, LPARAM, BOOL&);
};

class CUserWzdMainPage1 : public CUserWzdPage {
 public:
  explicit CUserWzdMainPage1(CUserWizard& wizard) : CUserWzdPage(wizard, 5021, 1467, 1468) {}
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardNext() override;

 protected:
  bool OnControl(int id, int code) override;

 private:
  void SetButtons();
  std::wstring m_realm;
};

class CUserWzdPrivilegesPage : public CUserWzdPage {
 public:
  explicit CUserWzdPrivilegesPage(CUserWizard& wizard) : CUserWzdPage(wizard, 5022, 1469, 1470) {}
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardBack() override { return 5021; }
  int OnWizardNext() override;

 protected:
  bool OnControl(int id, int code) override;
  bool OnListNotify(NMHDR* header) override;

 private:
  void Update();
  std::vector<bool> Rows() const;
  bool m_filling = false;
};

class CUserWzdRolesPage : public CUserWzdPage {
 public:
  explicit CUserWzdRolesPage(CUserWizard& wizard) : CUserWzdPage(wizard, 5023, 1471, 1472) {}
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardBack() override { return 5022; }
  bool OnWizardFinish() override;

 protected:
  bool OnControl(int id, int code) override;

 private:
  // Sends the principal on the page's worker (after the session's check on
  // the first try); the wizard ends with the answer, a lost connection is
  // reconnected and sent once more, another failure shows its box.
  void Commit(bool retry);
  // The error box of a failed create or change (UI 173 or 254); false.
  bool ShowCommitError(const CUserWzdData& data, const std::exception& error);
  bool m_committed = false;  // the answer came: Finish ends the wizard
};

class CUserWizard : public ob_ctl::CWzdSheet {
 public:
  // A new principal; `existing` the local names already taken.
  CUserWizard(std::set<std::wstring> existing, HINSTANCE resources);
  // The properties of a principal.
  CUserWizard(const rarod::user_info_t& record, HINSTANCE resources);

  bool IsChanged() const { return m_data.changed; }
  const rarod::user_info_t& GetInfo() const { return m_data.info; }
  CUserWzdData& Data() { return m_data; }
  HINSTANCE Resources() const { return m_resources; }

 private:
  void AddPages();
  CUserWzdData m_data;
  HINSTANCE m_resources;
  CUserWzdMainPage1 m_page1{*this};
  CUserWzdPrivilegesPage m_page2{*this};
  CUserWzdRolesPage m_page3{*this};
};

}  // namespace kelvo_users
