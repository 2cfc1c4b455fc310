/*
 * Loads the policies of one set, lets the user switch and edit them in the list, and sends the
 * whole set back on OK. m_list holds the data, m_view shows and changes it, and m_calls carries
 * the read and the save to the worker and brings each answer back to the window. The flags
 * m_loaded, m_saving and m_ended decide which commands may act at a given moment, and
 * UpdateButtons runs after the steps that can change the selection or the validity.
 */
#include "programs/KelvoAdmin/markers/policies-editor-dlg.h"

#include <exception>

#include "cmid/cmid.h"
#include "commonlib/utf8.h"
#include "controls/wizard.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/gdi/wingdi.h"

namespace markers {

// m_view is built on m_list, so m_list has to stay declared before it in the class.
CPoliciesEditorDlg::CPoliciesEditorDlg(std::uint32_t setId, Credentials credentials, HINSTANCE resources)
    : m_setId(setId), m_credentials(std::move(credentials)), m_resources(resources),
      m_white(CreateSolidBrush(RGB(255, 255, 255))), m_list([](unsigned id) { return ob_ctl::LoadUiString(id); }),
      m_view(m_list) {}

CPoliciesEditorDlg::~CPoliciesEditorDlg() = default;

// A message the list does not claim is marked unhandled, so a WM_COMMAND from a button still
// reaches the command handlers further down the map.
LRESULT CPoliciesEditorDlg::OnReflected(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  LRESULT reflected = 0;
  if (!m_view.Reflect(msg, wp, lp, reflected)) handled = FALSE;
  return reflected;
}

LRESULT CPoliciesEditorDlg::OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_white.Get());
}

// Both switch buttons land here: 1161 switches the selected policies on and 1162 switches them
// off.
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
  // The flags are tested when the waiting command finally runs, not at the click: an OK given
  // during a save that succeeds finds m_ended set and does nothing.
  m_calls.WhenIdle([this] {
    if (!m_ended && m_loaded) OnOk();
  });
  return 0;
}

LRESULT CPoliciesEditorDlg::OnCancelCommand(WORD, WORD, HWND, BOOL&) {
  const auto cancel = [this] {
    if (m_ended) return;
    m_ended = true;
    EndDialog(IDCANCEL);
  };
  if (m_saving) m_calls.WhenIdle(cancel);
  else cancel();  // a read still out is dropped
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
  m_calls.Attach(m_hWnd);
  UpdateButtons();  // nothing to switch, edit or save until the policies are read
  // The worker's part captures only a copy of the set's id, so it does not touch the dialog from
  // another thread.
  m_calls.Run([setId = m_setId] { return CPolicyListController::Read(setId); },
              [this](const console::CCallAnswer<CPolicyListController::SRead>& answer) {
                try {
                  m_list.LoadForEditor(answer.Get());
                } catch (const std::exception& error) {
                  m_list.Clear();
                  ob_ctl::ShowWzdMessage(m_hWnd, ::FromUtf8(error.what()), ob_ctl::LoadAppTitle(), MB_ICONERROR);
                }
                m_loaded = true;
                m_view.Fill({1});
                ::SetFocus(m_view.Hwnd());
                UpdateButtons();
              },
              true);
  // FALSE keeps the dialog manager from choosing a focus; the read's answer gives it to the list.
  return FALSE;
}

void CPoliciesEditorDlg::UpdateButtons() {
  const bool any = m_loaded && !m_view.SelectedRows().empty();
  ::EnableWindow(::GetDlgItem(m_hWnd, 1161), any);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1162), any);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1163), m_loaded && m_view.SelectedPolicy().has_value());
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), m_loaded && m_list.AllEnabledValid());
}

void CPoliciesEditorDlg::OnOk() {
  if (!m_list.AllEnabledValid()) return;
  auto obtained = m_credentials ? m_credentials() : std::nullopt;
  if (!obtained) return;  // declined: the dialog stays with its changes
  const std::optional<rarod::creds_t> creds = console::QueueCredsNews(m_calls, std::move(*obtained));
  // Sent on the dialog's worker under the wait cursor; the dialog ends with the answer.
  m_saving = true;
  // Credentials, id and policies are copied into the call, so a change in the list while the save
  // is out cannot alter what is sent.
  m_calls.Run([creds = *creds, setId = m_setId, policies = m_list.Data().policies] {
                cmidSetPolicies(creds, setId, policies);
              },
              [this](const console::CCallAnswer<void>& answer) {
                // Cleared before the answer is examined, so that after a failure Cancel closes at
                // once again.
                m_saving = false;
                try {
                  answer.Get();
                } catch (const std::exception& error) {
                  ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(316) + L"\n\n" + ::FromUtf8(error.what()),
                                         ob_ctl::LoadAppTitle(), MB_ICONERROR);
                  return;
                }
                m_ended = true;
                EndDialog(IDOK);
              },
              true);
}

}  // namespace markers
