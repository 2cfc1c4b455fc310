/*
 * Builds the default set of callbacks through which the networks dialogs ask, refuse, report
 * errors and set markers. Each callback receives a text id, or a list of objects, and looks its
 * text up in the resource module only when called. The module handle is captured by value, so the
 * callbacks work after the building function has returned.
 */
#include "networks-seams.h"

#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "console-pages/set-smarker-dlg.h"
#include "controls/wizard.h"

namespace kelvo_networks {

std::wstring NetworksText(HINSTANCE resources, unsigned id) {
  std::wstring text = console::LoadUiText(resources, id);
  // A missing text still gives something to show: id 5028 without a string becomes "#5028".
  return text.empty() ? L"#" + std::to_wstring(id) : text;
}

SNetworksSeams DefaultNetworksSeams(HINSTANCE resources) {
  SNetworksSeams seams;
  seams.ask = [resources](HWND over, unsigned text) {
    return ob_ctl::ShowWzdMessage(over, NetworksText(resources, text), ob_ctl::LoadAppTitle(),
                                  MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  seams.refuse = [resources](HWND over, unsigned text) {
    ob_ctl::ShowWzdMessage(over, NetworksText(resources, text), ob_ctl::LoadAppTitle(), MB_ICONERROR);
  };
  seams.error = [resources](HWND over, unsigned text, const std::exception& error) {
    ob_ctl::ShowWzdMessage(over, NetworksText(resources, text) + L"\n\n" + FromUtf8(ob::GetExceptionText(error)),
                           ob_ctl::LoadAppTitle(), MB_ICONERROR);
  };
  seams.setMarker = [resources](HWND over, rarod::partaker_type_t type,
                                const std::vector<std::wstring>& objects) -> std::optional<SMarkerChoice> {
    console::CSetSmarkerDlg dialog(type, objects, resources);
    if (dialog.DoModal(over) != IDOK) return std::nullopt;
    return SMarkerChoice{dialog.GetSelectedSmarker(), dialog.IsSmarkerApplicable()};
  };
  return seams;
}

}  // namespace kelvo_networks
