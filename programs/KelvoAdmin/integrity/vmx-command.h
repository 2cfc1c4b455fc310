// What the console's shell and the integrity page call: the changes command
// (fetch the machine's differences through call 120, show the changes dialog,
// answer its result), the details dialog (template 5016), and the registration
// of both with the console's dialog host. Window thread only: the dialog opens
// at once and fetches on its own worker under the wait cursor.
#pragma once

#include <cstdint>
#include <string>

#include "panels/skin-dialog.h"
#include "rarod/records-inventory.h"
#include "ui-console/dialog-host.h"
#include "vmx-records.h"

namespace vmx_diff_ui {

constexpr UINT kDetailsDialogId = 5016;

// What the integrity page knows of the machine whose changes it shows.
struct SVmxMachine {
  std::wstring name;       // shown in the caption
  std::wstring host;       // the host of its record, sent as it is
  std::wstring uid;        // the machine as the daemon knows it
  std::wstring vmxPath;
  std::uint32_t monitoredMask = 0;  // its integrity parameters
  bool actionsAllowed = false;
  ChangedFiles files;
};

// Shows the dialog, which fetches on its worker and fills with the answer;
// answers IDOK (accept), 1207 (roll back) or IDCANCEL. A failed fetch ends the
// dialog and leaves as its exception. `ungrouped`, when given, receives
// whether settings outside the devices changed.
INT_PTR RunVmxChanges(HWND parent, const SVmxMachine& machine, bool* ungrouped = nullptr);

// The details of one machine: name, host, description, identifier, checksum
// time (local, string 10120's format; empty for 0 or a time out of range) and
// the state text. Enter does nothing; Escape and Close answer IDCANCEL.
class CVmDetailsDlg : public ob_panels::CSkinDialog<CVmDetailsDlg> {
  using Base = ob_panels::CSkinDialog<CVmDetailsDlg>;

 public:
  enum { IDD = kDetailsDialogId };
  CVmDetailsDlg(const rarod::vm_info_t& machine, std::wstring state);
  ~CVmDetailsDlg() override;

  const std::wstring& ChecksumTime() const { return m_checksumTime; }

  BEGIN_MSG_MAP(CVmDetailsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&) {
    EndDialog(IDCANCEL);
    return 0;
  }
  LRESULT OnOk(WORD, WORD, HWND, BOOL&) { return 0; }

  std::wstring m_name, m_host, m_checksumTime, m_state, m_description, m_uid;
  std::unique_ptr<ob_ctl::CBlueButton> m_close;
};

// Registers "VmxChanges" (a machine set with SetHostMachine) and "VmDetails".
void RegisterIntegrityDialogs(ob_console::CDialogHost& host);
// The machine the host's "VmxChanges" and "VmDetails" openers show.
void SetHostMachine(const SVmxMachine& machine, const rarod::vm_info_t& info, const std::wstring& state);

}  // namespace vmx_diff_ui
