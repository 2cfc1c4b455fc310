// The pages of the console's areas that the program holds beside the shell's
// own: the users page and the report page.
#pragma once

namespace admin {

void RegisterAreaPages();

}  // namespace admin
