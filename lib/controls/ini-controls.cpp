#include "controls/ini-controls.h"

#include <memory>

#include "controls/skin-fill.h"
#include "controls/window-utils.h"

namespace ob_ctl {

namespace {

using Maker = ISkinControl* (*)(const CIniLayout&, HWND, int);

ISkinControl* MakeMaskBitmap(const CIniLayout& layout, HWND item, int id) {
  auto control = std::make_unique<CMaskBitmap>();
  const bool invert = layout.GetBool(id, L"with_invertion");
  std::uint32_t mask = 0;
  if (layout.GetColor(id, L"maskcolor", &mask)) control->SetMask(mask, invert);
  control->Attach(item);
  return control.release();
}

ISkinControl* MakeSimpleLine(const CIniLayout& layout, HWND item, int id) {
  auto control = std::make_unique<CSimpleLine>();
  std::uint32_t colour = 0;
  if (layout.GetColor(id, L"color", &colour)) control->SetColor(colour);
  const bool vertical = layout.GetBool(id, L"vertical");
  std::uint32_t c1 = 0;
  std::uint32_t c2 = 0;
  if (layout.GetColor(id, L"color1", &c1) && layout.GetColor(id, L"color2", &c2)) {
    SkinFill fill;
    fill.SetGradient(vertical, c1, c2);
    control->SetFill(fill);
  }
  control->Attach(item);
  return control.release();
}

ISkinControl* MakeGradientStatic(const CIniLayout& layout, HWND item, int id) {
  const bool vertical = layout.GetBool(id, L"vertical");
  std::uint32_t c1 = 0;
  std::uint32_t c2 = 0;
  if (!layout.GetColor(id, L"color1", &c1) || !layout.GetColor(id, L"color2", &c2)) return nullptr;
  auto control = std::make_unique<CGradientStatic>(item);
  RECT r{};
  ::GetClientRect(item, &r);
  control->SetBitmap(CreateGradientBitmap(item, r, vertical, c1, c2));
  return control.release();
}

ISkinControl* MakeCustomFont(const CIniLayout& layout, HWND item, int id) {
  const bool bold = layout.GetBool(id, L"bold");
  const int size = layout.GetInt(id, L"fontsize");
  const std::wstring face = layout.GetString(id, L"fontface");
  if (!bold && size == 0 && face.empty()) return nullptr;
  auto control = std::make_unique<CCustomFontStatic>(item);
  HFONT current = reinterpret_cast<HFONT>(::SendMessageW(item, WM_GETFONT, 0, 0));
  control->SetFont(CreateSkinFont(current, bold ? 700 : 400, size, face.c_str()), true);
  return control.release();
}

struct SClass {
  const wchar_t* name;
  Maker make;
};

// The classes in the order they are matched.
const SClass kClasses[] = {
    {L"hotlink", nullptr},
    {L"maskbmp", &MakeMaskBitmap},
    {L"simpleline", &MakeSimpleLine},
    {L"gradientstatic", &MakeGradientStatic},
    {L"expandbutton", nullptr},
    {L"hotpanelitem", nullptr},
    {L"bluebutton", nullptr},
    {L"customfont", &MakeCustomFont},
    {L"imagebutton", nullptr},
};

}  // namespace

bool CreateIniControl(const CIniLayout& layout, HWND item, ISkinControl*& control) {
  const int id = ::GetDlgCtrlID(item);
  const std::wstring cls = layout.GetClass(id);
  if (cls.empty()) return false;
  for (const SClass& c : kClasses) {
    if (cls != c.name) continue;
    if (!c.make) return false;
    ISkinControl* made = c.make(layout, item, id);
    if (!made) return false;
    control = made;
    return true;
  }
  return false;
}

}  // namespace ob_ctl
