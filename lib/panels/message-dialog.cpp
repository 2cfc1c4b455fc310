#include "panels/message-dialog.h"

namespace ob_panels {

int DoMessageDialog(HWND parent, const std::wstring& text, const std::wstring& caption, UINT flags,
                    const std::wstring& firstChoice, const std::wstring& secondChoice, const std::wstring& setName) {
  return DoMessageDialog(parent, text, caption, flags, std::vector<std::wstring>{firstChoice, secondChoice}, setName);
}

int DoMessageDialog(HWND, const std::wstring&, const std::wstring&, UINT, const std::vector<std::wstring>&,
                    const std::wstring&) {
  return -1;
}

}  // namespace ob_panels
