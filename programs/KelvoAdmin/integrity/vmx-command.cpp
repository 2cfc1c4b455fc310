/*
 * Opens the integrity dialogs, either for a machine passed in directly or by name through the
 * console's dialog host. The name openers receive only a parent window, so they read the machine
 * last stored by SetHostMachine, which has to run before the host opens either of them. What the
 * changes dialog's read ends with, an error or the flag for settings outside the devices, is taken
 * from the dialog object after its modal loop.
 */
#include "vmx-command.h"

#include <exception>
#include <memory>

#include "commonlib/winres.h"
#include "vmx-changes-dlg.h"
#include "vmx-processor.h"

namespace vmx_diff_ui {
namespace {

struct SHostMachine {
  SVmxMachine machine;
  rarod::vm_info_t info;
  std::wstring state;
};

// Built on first use and kept for the whole process. Until SetHostMachine runs it holds an empty
// machine.
SHostMachine& HostMachine() {
  static SHostMachine machine;
  return machine;
}

}  // namespace

INT_PTR RunVmxChanges(HWND parent, const SVmxMachine& machine, bool* ungrouped) {
  // The dialog is up at once; it reads the differences on its worker.
  CVMXChangesDlg dialog(machine.name, machine.actionsAllowed);
  dialog.ReadOnOpen({machine.host, machine.uid, machine.vmxPath, machine.monitoredMask, machine.files});
  const INT_PTR result = dialog.DoModal(parent);
  // Rethrown here, after DoModal has returned, so the error does not have to unwind through the
  // window procedure. On a failure `ungrouped` is left unwritten.
  if (const std::exception_ptr failed = dialog.ReadError()) std::rethrow_exception(failed);
  if (ungrouped != nullptr) *ungrouped = dialog.HasUngroupedChanges();
  return result;
}

CVmDetailsDlg::CVmDetailsDlg(const rarod::vm_info_t& machine, std::wstring state)
    : m_name(machine.name),
      m_host(machine.host),
      m_state(std::move(state)),
      m_description(machine.description),
      m_uid(machine.uid) {
  m_transparentText = false;
  std::wstring format = ob_res::LoadString(10120);
  // A text with this prefix is not used as a time format; the day-first default replaces it.
  if (format.rfind(L"<string resource ", 0) == 0) format = L"%d-%m-%Y %H:%M:%S";
  m_checksumTime = FormatChecksumTime(machine.checksum_time, format);
}

CVmDetailsDlg::~CVmDetailsDlg() = default;

LRESULT CVmDetailsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow(GetParent());
  auto close = std::make_unique<ob_ctl::CBlueButton>();
  if (HWND h = GetDlgItem(IDCANCEL); h != nullptr && close->Attach(h)) m_close = std::move(close);
  const std::pair<int, const std::wstring*> fields[] = {{1199, &m_name}, {1198, &m_host},        {1091, &m_checksumTime},
                                                        {1092, &m_state}, {1377, &m_description}, {1093, &m_uid}};
  for (const auto& [id, text] : fields) ::SetDlgItemTextW(m_hWnd, id, text->c_str());
  return 1;
}

void RegisterIntegrityDialogs(ob_console::CDialogHost& host) {
  host.RegisterDialog(L"VmxChanges", [](HWND parent) -> INT_PTR {
    return RunVmxChanges(parent, HostMachine().machine);
  });
  host.RegisterDialog(L"VmDetails", [](HWND parent) -> INT_PTR {
    CVmDetailsDlg dialog(HostMachine().info, HostMachine().state);
    return dialog.DoModal(parent);
  });
}

void SetHostMachine(const SVmxMachine& machine, const rarod::vm_info_t& info, const std::wstring& state) {
  HostMachine() = {machine, info, state};
}

}  // namespace vmx_diff_ui
