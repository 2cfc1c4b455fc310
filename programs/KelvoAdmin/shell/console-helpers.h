// Small pieces the console's pages and dialogs share: the principal's role and
// account flag tests and its image in lists, the access rule flag tests (the
// rule record's bits: 0x1 proxy disabled, 0x1000 forced SSL proxy), and the
// default access rules of newly added principals.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/user/winuser.h"
#include "rarod/records.h"

namespace admin {

class IPageHost;

inline bool IsSecurityAdmin(const rarod::user_info_t& u) { return (u.roles & 0x1) != 0; }
inline bool IsRootSecurityAdmin(const rarod::user_info_t& u) { return (u.roles & 0x2) != 0; }
inline bool IsIntegratedAdUser(const rarod::user_info_t& u) { return (u.roles & 0x4) != 0; }
inline bool IsComputerPrincipal(const rarod::user_info_t& u) { return (u.roles & 0x8) != 0; }
inline bool HasRoleBit0x10(const rarod::user_info_t& u) { return (u.roles & 0x10) != 0; }
inline bool IsVmUser(const rarod::user_info_t& u) { return (u.roles & 0x800) != 0; }
inline bool IsAccountLocked(const rarod::user_info_t& u) { return (u.account_flags & 0x40) != 0; }
inline bool IsRuleProxyDisabled(const rarod::rule_t& r) { return (r.flags & rarod::RULE_DISABLE_PROXY) != 0; }
inline bool IsRuleSslProxyForced(const rarod::rule_t& r) { return (r.flags & rarod::RULE_FORCED_SSL_PROXY) != 0; }

// 6 computer with bit 0x10, 4 locked computer, 3 computer, 5 bit 0x10, 1 locked,
// 2 root security administrator, 7 security administrator, else 0.
int GetPrincipalImageIndex(const rarod::user_info_t& user);

// Gives the principals the rules of the predefined templates named by UI
// strings 1439 (security administrators, on the server's internal interface)
// and 1440 (VM users, on every protected ESXi host); a rule that fails is
// logged and the next one tried. With `report`, the rules added are listed in
// one box (UI 1442); with a page host, the access rules page (174) is told.
void AddDefaultRulesForPrincipals(const std::vector<std::shared_ptr<rarod::user_info_t>>& principals,
                                  IPageHost* pageHost, bool report, HWND parent);
// The same in its two parts. The daemon calls, on any thread (a failure of
// theirs is logged and the next goes on): the rules' report lines (UI 1441).
std::wstring GiveDefaultRules(const std::vector<rarod::user_info_t>& principals);
// On the window thread: the report's box when asked and the text is not
// empty; the access rules page (174) told, with a page host.
void ReportDefaultRules(const std::wstring& text, IPageHost* pageHost, bool report, HWND parent);

}  // namespace admin
