// A window host for the bench: shows one message box and ends when it closes.
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/msgbox-window.h"

int main() {
  rview::Log::Instance().SetPath({});
  rview::frmMessageBox box("Kelvo Report Viewer", "Не удалось показать отчет", "connection refused",
                           "at frmMain::ShowReport", rview::MsgIcon::ERR);
  box.ShowDialog(nullptr);
  return 0;
}
