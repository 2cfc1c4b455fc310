// The wizards' choice pages: two large choice items of a panel (items 1 and 2)
// on a wizard page. A click picks, the arrows toggle, Next stores the choice
// in the wizard's data and goes to the page it leads to, and a double click
// acts as Next at once.
//
// CRuleWzdChoicePage (template 5008) chooses between rules from templates
// (item 1: page 5009) and one rule (item 2: page 5010); CPolicyWzdChoicePage
// (template 5017) between an existing policy set (item 1: page 352) and
// policies chosen one by one (item 2: page 345). The pages reach their
// wizard's data through the two small interfaces below.
// Window thread only.
#pragma once

#include <string>

#include "controls/wizard.h"
#include "panels/panel-view.h"

namespace ob_panels {

// The access-rule wizard's data the choice page uses.
class IRuleWzdChoiceData {
 public:
  virtual ~IRuleWzdChoiceData() = default;
  virtual bool GetUseTemplates() const = 0;
  virtual void SetUseTemplates(bool useTemplates) = 0;
  // Where the wizard keeps whether its sheet was centred (none: the sheet's).
  virtual bool* CentredFlag() { return nullptr; }
};

// The policy wizard's data the choice page uses.
class IPolicyWzdChoiceData {
 public:
  virtual ~IPolicyWzdChoiceData() = default;
  virtual void SetChoiceFlag(bool chooseOneByOne) = 0;
  virtual void ClearChosenIds() = 0;
  virtual void SetPolicySetId(int id) = 0;
  virtual bool* CentredFlag() { return nullptr; }
};

inline constexpr int kChoicePanelPlaceId = 1367;

// The shared design; the two pages give their values.
class CWzdChoicePage : public ob_ctl::CWzdPage, public IPanelWndOwner {
 public:
  struct Design {
    UINT templateId;
    UINT titleId;
    UINT subTitleId;
    const wchar_t* panelFile;
    const wchar_t* panelName;
    DWORD buttons;
  };

  explicit CWzdChoicePage(const Design& design);
  int Choice() const { return m_choice; }
  CSkinSelectPanelWnd& ChoicePanel() { return m_panel; }

  // The choice into the wizard's data, and the page it leads to.
  virtual void StoreChoice() = 0;
  virtual int NextPage() const = 0;

  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardNext() override;

  void OnItemClick(std::int32_t id) override { m_choice = id; }
  void OnItemDblClick(std::int32_t id) override;
  void OnArrowUp() override { Toggle(); }
  void OnArrowDown() override { Toggle(); }

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

 protected:
  virtual int InitialChoice() const { return m_choice; }
  void Toggle();
  void MarkChoice();

  Design m_design;
  int m_choice = 1;
  CSkinSelectPanelWnd m_panel{this};
};

class CRuleWzdChoicePage : public CWzdChoicePage {
 public:
  explicit CRuleWzdChoicePage(IRuleWzdChoiceData* data);
  void StoreChoice() override { m_data->SetUseTemplates(m_choice == 1); }
  int NextPage() const override { return m_data->GetUseTemplates() ? 5009 : 5010; }

 protected:
  int InitialChoice() const override { return m_data->GetUseTemplates() ? 1 : 2; }

 private:
  IRuleWzdChoiceData* m_data;
};

class CPolicyWzdChoicePage : public CWzdChoicePage {
 public:
  explicit CPolicyWzdChoicePage(IPolicyWzdChoiceData* data);
  void StoreChoice() override;
  int NextPage() const override { return m_chooseOneByOne ? 345 : 352; }

 private:
  IPolicyWzdChoiceData* m_data;
  bool m_chooseOneByOne = false;
};

}  // namespace ob_panels
