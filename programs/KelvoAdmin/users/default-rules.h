// The default access rules of principals just added: a security administrator
// gets the rules of the predefined template named by UI string 1439 on the
// authentication server's internal interface; a virtual-machine user the rules
// of the template named by UI string 1440 on every protected ESXi host. Each
// rule is named after its template rule with the next free suffix on its
// target. A rule that cannot be added is logged and the next one tried; the
// report lists the rules added (UI 1441 per rule).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rarod/records.h"
#include "users-dialogs.h"

namespace kelvo_users {

// Adds the rules; answers the report text (empty when no rule was added). A
// failure to read the internal address or the templates reaches the caller.
std::wstring AddDefaultRules(const std::vector<std::shared_ptr<rarod::user_info_t>>& principals, HINSTANCE resources);

// Makes AddDefaultRules the hook of AddDefaultRulesForPrincipals: with `report`,
// a non-empty report is shown under UI string 1442.
void InstallDefaultRules(HINSTANCE resources);

}  // namespace kelvo_users
