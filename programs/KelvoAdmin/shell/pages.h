// The pages the shell itself brings: the general page. Other areas register
// theirs (RegisterConsolePage) from their own registration functions, which the
// program calls beside this one.
#pragma once

namespace admin {

void RegisterShellPages();

}  // namespace admin
