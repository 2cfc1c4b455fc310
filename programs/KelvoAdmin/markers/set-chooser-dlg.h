// The policy set chooser: the sets stored on the server, one of which may be
// checked (checking one unchecks the others). After OK, the checked set, or
// -1 when none is; with no sets at all it closes by itself with OK and -1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "rarod/records.h"

namespace markers {

class CPolicySetChooserDlg {
 public:
  static constexpr int IDD = 351;
  static constexpr int kList = 1170;
  explicit CPolicySetChooserDlg(HINSTANCE resources = nullptr);
  ~CPolicySetChooserDlg();
  void SetSelectedId(std::int32_t id) { m_id = id; }
  INT_PTR DoModal(HWND parent);
  std::int32_t GetSelectedId() const { return m_id; }
  std::wstring GetSelectedName() const { return m_name; }

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void OnInit();
  bool Load();
  void OnItemChanged(const NMLISTVIEW& change);
  bool Checked(int row) const;
  void SetChecked(int row, bool checked);
  void OnClose(int command);

  HWND m_hwnd = nullptr;
  HINSTANCE m_resources;
  HBRUSH m_white;
  HIMAGELIST m_images = nullptr;
  std::vector<rarod::policy_set_t> m_sets;
  std::int32_t m_id = -1;
  std::wstring m_name;
  bool m_programmatic = false;
};

}  // namespace markers
