#include "programs/KelvoAdmin/markers/policies-editor-dlg.h"

#include <exception>

#include "cmid/cmid.h"
#include "commonlib/utf8.h"
#include "controls/wizard.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/gdi/wingdi.h"

namespace markers {

CPoliciesEditorDlg::CPoliciesEditorDlg(std::uint32_t setId, Credentials credentials, HINSTANCE resources)
    : m_setId(setId), m_credentials(std::move(credentials)), m_resources(resources),
      m_white(CreateSolidBrush(RGB(255, 255, 255))), m_list([](unsigned id) { return ob_ctl::LoadUiString(id); }),
      m_view(m_list) {}

CPoliciesEditorDlg::~CPoliciesEditorDlg() { DeleteObject(m_white); }

LRESULT CPoliciesEditorDlg::OnReflected(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  LRESULT reflected = 0;
  if (!m_view.Reflect(msg, wp, lp, reflected)) handled = FALSE;
  return reflected;
}

LRESULT CPoliciesEditorDlg::OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_white);
}

LRESULT CPoliciesEditorDlg::OnSwitchCommand(WORD, WORD id, HWND, BOOL&) {
  m_view.Switch(id == 1161);
  UpdateButtons();
  return 0;
}

LRESULT CPoliciesEditorDlg::OnEditCommand(WORD, WORD, HWND, BOOL&) {
  m_view.EditSelected(m_hWnd, m_resources);
  UpdateButtons();
  return 0;
}

LRESULT CPoliciesEditorDlg::OnOkCommand(WORD, WORD, HWND, BOOL&) {
  OnOk();
  return 0;
}

LRESULT CPoliciesEditorDlg::OnCancelCommand(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT CPoliciesEditorDlg::OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lp);
  if (header->hwndFrom != m_view.Hwnd()) {
    handled = FALSE;
    return 0;
  }
  if (m_view.OnNotify(header)) UpdateButtons();
  return 0;  // no change is refused
}

LRESULT CPoliciesEditorDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow(::GetParent(m_hWnd));
  m_view.SetResources(m_resources);
  m_view.Attach(::GetDlgItem(m_hWnd, 1136));
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  try {
    m_list.LoadForEditor(m_setId);
  } catch (const std::exception& error) {
    ob_ctl::ShowWzdMessage(m_hWnd, ::FromUtf8(error.what()), ob_ctl::LoadAppTitle(), MB_ICONERROR);
  }
  m_view.Fill({1});
  SetCursor(old);
  ::SetFocus(m_view.Hwnd());
  UpdateButtons();
  return FALSE;
}

void CPoliciesEditorDlg::UpdateButtons() {
  const bool any = !m_view.SelectedRows().empty();
  ::EnableWindow(::GetDlgItem(m_hWnd, 1161), any);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1162), any);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1163), m_view.SelectedPolicy().has_value());
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), m_list.AllEnabledValid());
}

void CPoliciesEditorDlg::OnOk() {
  if (!m_list.AllEnabledValid()) return;
  const std::optional<rarod::creds_t> creds = m_credentials ? m_credentials() : std::nullopt;
  if (!creds) return;  // declined: the dialog stays with its changes
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  try {
    cmidSetPolicies(*creds, m_setId, m_list.Data().policies);
    SetCursor(old);
    EndDialog(IDOK);
  } catch (const std::exception& error) {
    SetCursor(old);
    ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(316) + L"\n\n" + ::FromUtf8(error.what()),
                           ob_ctl::LoadAppTitle(), MB_ICONERROR);
  }
}

}  // namespace markers
