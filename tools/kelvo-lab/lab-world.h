// The world the lab's management daemon stand-in serves, so that a console
// started on the lab ("lab.sh console") has rows on every page: principals,
// protected servers under a vCenter, access rules, marker categories with
// marked objects, policy sets, audit events, VLANs and protected subnets, virtual machines
// under integrity control, hypervisors and datastores. Installed on the stand-in's model once, before it serves; the
// families keep what the console changes while the lab is up.
#pragma once

#include "tools/rarod-standin/standin-access.h"
#include "tools/rarod-standin/standin-config.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-events.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-integrity.h"
#include "tools/rarod-standin/standin-model.h"
#include "tools/rarod-standin/standin-networks.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/standin-users.h"

namespace kelvo_lab {

class CLabWorld {
 public:
  // Installs the families on `model` and seeds them; `realm` is the lab's realm
  // ("KELVO.TEST"), `protectedHost` the address of its protected host.
  CLabWorld(rarod_standin::CRarodModel& model, const std::wstring& realm, const std::wstring& protectedHost);

 private:
  rarod_standin::CConsoleModel m_console;
  rarod_standin::CSettingsModel m_settings;
  rarod_standin::CUsersModel m_users;
  rarod_standin::CInfraModel m_infra;
  rarod_standin::CAccessModel m_access;
  rarod_standin::CEventsModel m_events;
  rarod_standin::CNetworksModel m_networks;
  rarod_standin::CIntegrityModel m_integrity;
  rarod_standin::CMarkerPagesModel m_markerPages;
  rarod_standin::CConfigModel m_config;
};

}  // namespace kelvo_lab
