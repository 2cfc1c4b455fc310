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

INT_PTR CPoliciesEditorDlg::DoModal(HWND parent) {
  return DialogBoxParamW(m_resources, MAKEINTRESOURCEW(IDD), parent, &Proc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CPoliciesEditorDlg::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lp);
  auto* self = reinterpret_cast<CPoliciesEditorDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (self == nullptr) return FALSE;
  LRESULT reflected = 0;
  if (self->m_view.Reflect(msg, wp, lp, reflected)) {
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, reflected);
    return TRUE;
  }
  switch (msg) {
    case WM_INITDIALOG:
      self->m_hwnd = hwnd;
      self->OnInit();
      return FALSE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(self->m_white);
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 1161:
        case 1162:
          self->m_view.Switch(LOWORD(wp) == 1161);
          self->UpdateButtons();
          return TRUE;
        case 1163:
          self->m_view.EditSelected(hwnd, self->m_resources);
          self->UpdateButtons();
          return TRUE;
        case IDOK:
          self->OnOk();
          return TRUE;
        case IDCANCEL:
          EndDialog(hwnd, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lp);
      if (header->hwndFrom != self->m_view.Hwnd()) return FALSE;
      if (self->m_view.OnNotify(header)) self->UpdateButtons();
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);  // no change is refused
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void CPoliciesEditorDlg::OnInit() {
  CWindow(m_hwnd).CenterWindow(GetParent(m_hwnd));
  m_view.SetResources(m_resources);
  m_view.Attach(GetDlgItem(m_hwnd, 1136));
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  try {
    m_list.LoadForEditor(m_setId);
  } catch (const std::exception& error) {
    ob_ctl::ShowWzdMessage(m_hwnd, ::FromUtf8(error.what()), ob_ctl::LoadAppTitle(), MB_ICONERROR);
  }
  m_view.Fill({1});
  SetCursor(old);
  SetFocus(m_view.Hwnd());
  UpdateButtons();
}

void CPoliciesEditorDlg::UpdateButtons() {
  const bool any = !m_view.SelectedRows().empty();
  EnableWindow(GetDlgItem(m_hwnd, 1161), any);
  EnableWindow(GetDlgItem(m_hwnd, 1162), any);
  EnableWindow(GetDlgItem(m_hwnd, 1163), m_view.SelectedPolicy().has_value());
  EnableWindow(GetDlgItem(m_hwnd, IDOK), m_list.AllEnabledValid());
}

void CPoliciesEditorDlg::OnOk() {
  if (!m_list.AllEnabledValid()) return;
  const std::optional<rarod::creds_t> creds = m_credentials ? m_credentials() : std::nullopt;
  if (!creds) return;  // declined: the dialog stays with its changes
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  try {
    cmidSetPolicies(*creds, m_setId, m_list.Data().policies);
    SetCursor(old);
    EndDialog(m_hwnd, IDOK);
  } catch (const std::exception& error) {
    SetCursor(old);
    ob_ctl::ShowWzdMessage(m_hwnd, ob_ctl::LoadUiString(316) + L"\n\n" + ::FromUtf8(error.what()),
                           ob_ctl::LoadAppTitle(), MB_ICONERROR);
  }
}

}  // namespace markers
