/*
 * Connects the "servers" layout to the hooks: a left click on the button calls new_connection, and
 * the list draws its rows from the registrations that update_list last fetched. Standard
 * exceptions are logged and go no further.
 */
#include "client/servers-page.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "libui/manager.h"
#include "libui/table.h"

namespace app {

servers_page::servers_page(hooks h) : m_hooks(std::move(h)) {
  try {
    m_page = ui::manager::instance().create("servers");
    if (!m_page) return;
    if (const auto button = m_page->child("new_connection", true)) {
      button->set_mouse_handler([this](ui::mouse::event_t& e) {
        if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left) && m_hooks.new_connection)
          m_hooks.new_connection();
        return true;
      });
    }
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: servers::ctor() [Description: %1%]", ob::GetExceptionText(e));
  }
}

void servers_page::update_list() {
  try {
    m_registrations = m_hooks.registrations ? m_hooks.registrations() : std::vector<registered_server>{};
    const auto list = m_page ? std::dynamic_pointer_cast<ui::table>(m_page->find("/list")) : nullptr;
    if (!list) return;
    // The table's calls read m_registrations as it is at that moment, so it is refreshed before
    // this point. With three registrations, index -1 returns 3, indexes 0 to 2 each add the status
    // view the hook gives, and index 3 adds nothing.
    list->set_item_callback([this](unsigned index, std::shared_ptr<ui::view> item) -> unsigned {
      if (index == static_cast<unsigned>(-1)) return static_cast<unsigned>(m_registrations.size());
      if (index >= m_registrations.size() || !item || !m_hooks.status_view) return 0;
      if (const auto status = m_hooks.status_view(m_registrations[index])) item->add_child(status);
      return 0;
    });
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in servers::update_list() [Description: %1%]", ob::GetExceptionText(e));
  }
}

}  // namespace app
