// The security markers page: the categories above, the levels below, each row
// with its name, description and bound policy set (a colour swatch before a
// category, the level icon before a level); commands to create, edit and
// delete categories, rename levels, and bind or unbind policy sets.
//
// It loads on the window thread when made (the console's page loader takes it
// over once the shell hosts it). The policy set chooser and the wizard come
// through SBindingSteps (the choice page is another area's); the credentials
// default to empty ones until the shell gives its prompt.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"
#include "programs/KelvoAdmin/markers/policy-params.h"
#include "programs/KelvoAdmin/markers/smarkers-model.h"

namespace markers {

class CSmarkersPage {
 public:
  static constexpr int IDD = 306;
  static constexpr int kLevels = 300, kCategories = 301;
  CSmarkersPage(CSmarkersModel::TellPage tell = {}, HINSTANCE resources = nullptr);
  ~CSmarkersPage();
  // The page as a child of `host`; null when the template is missing.
  HWND Create(HWND host);
  // A page that lives as long as its window (what a page host makes).
  static HWND MakeOwned(HWND host, CSmarkersModel::TellPage tell, HINSTANCE resources);
  HWND Hwnd() const { return m_hwnd; }
  // The chooser, the question, the wizard and the credentials of a binding.
  void SetBindingSteps(SBindingSteps steps) { m_steps = std::move(steps); }
  const CSmarkersModel& Model() const { return m_model; }

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void OnInit();
  void Fill();
  void UpdateControls();
  std::vector<std::size_t> Selected(int list) const;
  int SwatchImage(COLORREF colour);
  void OnCreateCategory();
  void OnEditCategory();
  void OnEditLevel();
  void OnDeleteCategories();
  void OnBind(bool levels, bool reset);
  void OnRefresh();

  HWND m_hwnd = nullptr;
  bool m_ownedByWindow = false;
  HINSTANCE m_resources;
  HBRUSH m_white;
  CSmarkersModel m_model;
  SBindingSteps m_steps;
  HIMAGELIST m_swatches = nullptr;
  HIMAGELIST m_levelIcons = nullptr;
  std::map<COLORREF, int> m_swatchIndex;
  std::vector<std::int32_t> m_levelIds;     // the record id of each row as filled
  std::vector<std::int32_t> m_categoryIds;
};

}  // namespace markers
