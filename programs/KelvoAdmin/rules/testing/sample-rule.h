// The access rule the console's tests give the daemon: HTTPS (TCP 443) from
// anywhere to `target` for `user`, named by its description.
#pragma once

#include "rarod/records-access.h"

namespace admin_test {

inline rarod::rule_t Rule(const wchar_t* target, const wchar_t* user, const wchar_t* description) {
  rarod::rule_t r;
  r.target = target;
  r.user = user;
  r.description = description;
  r.name = description;
  r.source = L"*";
  r.protocol = 6;
  r.target_port = 443;
  return r;
}

}  // namespace admin_test
