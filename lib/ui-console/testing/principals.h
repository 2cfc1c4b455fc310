// The daemon's side of the console lists' tests: 1,000 principals
// "user-NNN@CORP.EXAMPLE" in a scattered order, levels 1000 to 5000 in turn and
// the four categories (bits 1, 2, 4, 8) by the bits of their position, held by the
// stand-in's directory model.
#pragma once

#include <string>

#include "platform/ui/gdi/wingdi.h"
#include "tools/rarod-standin/standin-directory.h"

namespace console_test {

inline rarod_standin::CDirectoryModel::SState ThousandPrincipals() {
  rarod_standin::CDirectoryModel::SState state;
  for (int level = 1; level <= 5; ++level)
    state.levels.push_back({level * 1000, L"Level " + std::to_wstring(level), L"", 0});
  const COLORREF colours[] = {RGB(200, 60, 60), RGB(60, 140, 200), RGB(80, 170, 90), RGB(230, 170, 40)};
  const wchar_t* names[] = {L"Finance", L"Ops", L"Lab", L"Audit"};
  for (int c = 0; c < 4; ++c)
    state.categories.push_back({1 << c, names[c], L"", static_cast<std::int32_t>(colours[c])});
  for (int i = 0; i < 1000; ++i) {
    rarod::user_info_t user;
    user.name = L"user-" + std::to_wstring(1000 + (i * 617) % 1000).substr(1) + L"@CORP.EXAMPLE";
    state.principals.push_back(user);
    state.markers[{user.name, rarod::partaker_type_t::User}] = {1000 * (1 + i % 5), 0, i & 0xF};
  }
  return state;
}

}  // namespace console_test
