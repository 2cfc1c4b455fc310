// The console's dialogs by name, one registry for the whole program: each area
// registers the openers of its dialogs here (from its registration file in the
// program), and the configuration page opens them by name. A name nobody
// registered opens nothing; the page shows its item disabled.
//
// Names the configuration page opens: "EventsAuditSettings", "EmailNotifications",
// "SnmpSettings", "AuditDbSettings", "AuditOptions", "ConsoleSettings",
// "SwitchRoles", "trusted-domains", "SmarkersMatrix", "MandatoryAccess" and
// "ProtectedSubnets" (its opener answers IDOK when the protected networks
// changed, then the page checks the vCenter against the perimeter).
// Header only, so an area registers without linking the configuration page.
#pragma once

#include "ui-console/dialog-host.h"

namespace admin_config {

inline ob_console::CDialogHost& ConsoleDialogs() {
  static ob_console::CDialogHost host;
  return host;
}

// A static object of an area's registration file:
//   const admin_config::CDialogRegistration kSubnets(L"ProtectedSubnets", opener);
struct CDialogRegistration {
  CDialogRegistration(const std::wstring& name, ob_console::CDialogHost::DialogOpener opener) {
    ConsoleDialogs().RegisterDialog(name, std::move(opener));
  }
};

}  // namespace admin_config
