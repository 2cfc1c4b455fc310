// app::servers_page: the first page of the main window, built from the layout
// "servers": the button "New connection" and a list with the status view of
// every registered server's session. Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libui/view.h"

namespace app {

struct registered_server {
  std::string key;
  std::string server;
};

class servers_page {
 public:
  struct hooks {
    // The registrations, in the order the list shows them.
    std::function<std::vector<registered_server>()> registrations;
    // The status view of the registration's session (made and filed when new).
    std::function<std::shared_ptr<ui::view>(const registered_server&)> status_view;
    // "New connection" clicked.
    std::function<void()> new_connection;
  };

  explicit servers_page(hooks h);
  std::shared_ptr<ui::view> view() const { return m_page; }
  void update_list();
  std::size_t rows() const { return m_registrations.size(); }

 private:
  hooks m_hooks;
  std::vector<registered_server> m_registrations;
  std::shared_ptr<ui::view> m_page;
};

}  // namespace app
