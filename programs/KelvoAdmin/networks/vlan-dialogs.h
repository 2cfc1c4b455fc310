// The VLAN wizard and the VLAN properties dialog.
//
// CVlanWizard: three pages over one VlanWizardResult: the choice (template 5008
// of the panels with the "VLanWzdChoicePanels.xml" panel: 1 the virtual
// infrastructure, 2 by hand), the hand entry (5013: identifier 0-4095 in a
// four-character field and an annotation) and the infrastructure's VLANs
// (5014: merged by identifier, without those the server lists, ticked to be
// added). Back on either second page returns to the choice page; Next and a
// double click go to the page of the choice by template id. The infrastructure
// page reads once, when first shown, with the credentials of the seams: the
// read runs on the page's worker under the wait cursor, the list and its tick
// buttons empty and off until it answers.
//
// CVlanPropsDlg (289): one VLAN's identifier and annotation; OK only when the
// identifier is typed and something differs from what it opened with.
// Window thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console-pages/page-calls.h"
#include "controls/wizard.h"
#include "networks-seams.h"
#include "networks-skin.h"
#include "panels/skin-dialog.h"
#include "panels/wizard-choice.h"
#include "platform/ui/atl/atlwin.h"
#include "ui-console/skin-list-view.h"
#include "vlan-model.h"

namespace kelvo_networks {

class CVlanWzdChoicePage : public ob_panels::CWzdChoicePage {
 public:
  explicit CVlanWzdChoicePage(VlanWizardResult* result);
  void StoreChoice() override { m_result->manual = m_choice == 2; }
  int NextPage() const override { return m_result->manual ? 5013 : 5014; }

 protected:
  int InitialChoice() const override { return m_result->manual ? 2 : 1; }

 private:
  VlanWizardResult* m_result;
};

class CVlanWzdManualPage : public ob_ctl::CWzdPage {
 public:
  explicit CVlanWzdManualPage(VlanWizardResult* result) : CWzdPage(5013, 306, 307), m_result(result) {
    ShareCentredFlag(&result->centred);
  }
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardBack() override { return 5008; }
  bool OnWizardFinish() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

 private:
  void UpdateButtons();
  VlanWizardResult* m_result;
  CNetworksSkin m_skin;
};

class CVlanWzdExistingPage : public ob_ctl::CWzdPage {
 public:
  CVlanWzdExistingPage(VlanWizardResult* result, HINSTANCE resources, const SNetworksSeams& seams)
      : CWzdPage(5014, 304, 305), m_result(result), m_resources(resources), m_seams(seams) {
    ShareCentredFlag(&result->centred);
  }
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardBack() override { return 5008; }
  bool OnWizardFinish() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  // The VLANs' read is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

 private:
  void LoadVlans();
  void ShowVlans(const std::vector<rarod::vlan_info_t>& entries);
  void TickAll(bool ticked);
  bool Ticked(int row) const;
  void UpdateButtons();

  VlanWizardResult* m_result;
  HINSTANCE m_resources;
  const SNetworksSeams& m_seams;
  ob_console::CSkinListViewCtrl m_list;
  std::vector<rarod::vlan_info_t> m_rows;
  CNetworksSkin m_skin;
  bool m_away = false;  // the VLANs are listed while another page is shown
  console::CPageCalls m_calls;  // the VLANs' read, off the window thread
};

class CVlanWizard : public ob_ctl::CWzdSheet {
 public:
  CVlanWizard(const std::vector<rarod::vlan_t>* configured, HINSTANCE resources, const SNetworksSeams& seams);
  VlanWizardResult GetResult() const { return m_result; }
  CVlanWzdExistingPage& ExistingPage() { return m_existing; }

 private:
  VlanWizardResult m_result;
  CVlanWzdChoicePage m_choice;
  CVlanWzdManualPage m_manual;
  CVlanWzdExistingPage m_existing;
};

// A skinned dialog: white, its texts transparent, OK and Cancel blue buttons
// from its layout (289).
class CVlanPropsDlg : public ob_panels::CSkinDialog<CVlanPropsDlg> {
  using Base = ob_panels::CSkinDialog<CVlanPropsDlg>;

 public:
  static constexpr int IDD = 289;
  CVlanPropsDlg(std::uint32_t id, std::wstring annotation, const SNetworksSeams& seams);
  const std::wstring& GetIdentifierText() const { return m_idText; }
  const std::wstring& GetAnnotation() const { return m_annotation; }

  BEGIN_MSG_MAP(CVlanPropsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(291, EN_CHANGE, OnChanged)
    COMMAND_HANDLER(292, EN_CHANGE, OnChanged)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  std::wstring m_idText;
  std::wstring m_annotation;
  const SNetworksSeams& m_seams;
  CNetworksSkin m_skin;
};

// A field's text.
std::wstring ItemText(HWND dialog, int id);
// Reports a refused identifier in the wizard base's way: the field's text
// selected, the message (127, or 310 with 0 and 4095) shown, the focus back.
void ReportVlanIdRefusal(HWND dialog, int id, unsigned refusal);

}  // namespace kelvo_networks
