// The deployment dialog (398): the credentials of one server for a deployment,
// its name fixed, user and password typed. The password is read into wiping
// memory and the edit emptied when the dialog closes. Window thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/atl/atlwin.h"
#include "rarod/records-inventory.h"

namespace kelvo_deploy {

class CHostCredsDlg : public CDialogImpl<CHostCredsDlg> {
 public:
  static constexpr int IDD = 398;
  // `heading`: the string whose "%s" takes the host in the caption (1413 a
  // deployment, 1417 a removal).
  CHostCredsDlg(HINSTANCE resources, std::wstring host, unsigned heading = 1413)
      : m_resources(resources), m_host(std::move(host)), m_heading(heading) {}
  // With the driver box (1360) of a vCenter server's agent: checked as
  // proposed, fixed when it cannot be changed; Driver() tells the choice.
  void OfferDriver(bool proposed, bool fixed) {
    m_driver = proposed;
    m_driverFixed = fixed;
  }
  bool Driver() const { return m_driver.value_or(false); }

  // The credentials typed, or nothing when cancelled.
  std::optional<rarod::creds_t> Ask(HWND parent);

  BEGIN_MSG_MAP(CHostCredsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnClose)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    COMMAND_HANDLER(1362, EN_CHANGE, OnChanged)
    COMMAND_HANDLER(1360, BN_CLICKED, OnDriverClicked)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(WORD, WORD id, HWND, BOOL&);
  LRESULT OnChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnDriverClicked(WORD, WORD, HWND, BOOL&);

  HINSTANCE m_resources;
  std::wstring m_host;
  unsigned m_heading;
  std::optional<bool> m_driver;  // none: no driver box
  bool m_driverFixed = false;
  std::optional<rarod::creds_t> m_result;
};

}  // namespace kelvo_deploy
