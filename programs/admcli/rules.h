// What the rule commands and the deprecated rule import share.
#pragma once

#include <string>

namespace admcli {

// Rule users that are no principal: any authorized user, anonymous users.
inline const std::wstring kAnyUser = L"*";
inline const std::wstring kAnonymousUser = L"#";
bool IsSpecialUser(const std::wstring& user);

extern const char* const kProtocolHelp;

}  // namespace admcli
