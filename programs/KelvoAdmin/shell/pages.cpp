/*
 * Registers under 1271 a factory that builds the page when called.
 */
#include "pages.h"

#include "controls/skin-button.h"
#include "page-host.h"

namespace admin {

void RegisterShellPages() {
  RegisterConsolePage(1271, [](IPageHost&) {
    auto page = std::make_unique<TConsolePage<console::CGeneralPageEx>>(ob_ctl::SkinResourceModule());
    // Taken before the move below empties `page`.
    IMessageReceiver* receiver = page.get();
    return SHostedPage{std::move(page), receiver};
  });
}

}  // namespace admin
