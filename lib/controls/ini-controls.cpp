/*
 * Turns the child windows of a window into skinned controls as the layout directs.
 * CreateIniControls lists the children and passes each to CreateIniControl, which looks up the
 * class given for the child's id and calls the matching maker. A maker reads its settings under
 * that id, holds the new control in a unique_ptr while setting it up, and releases it as a raw
 * pointer at the end; null means no control was made. The vector returned to the caller takes
 * ownership again.
 */
#include "controls/ini-controls.h"

#include <memory>

#include "controls/blue-button.h"
#include "controls/hot-link.h"
#include "controls/hot-panel.h"
#include "controls/image-button.h"
#include "controls/skin-fill.h"
#include "controls/window-utils.h"
#include "platform/resource/resource.h"

namespace ob_ctl {

namespace {

using Maker = ISkinControl* (*)(const CIniLayout&, HWND, int);

ISkinControl* MakeHotLink(const CIniLayout& layout, HWND item, int id) {
  auto link = std::make_unique<CHotLink>();
  link->Attach(item);
  link->ModifyStyle(0, WS_TABSTOP);
  if (const std::wstring target = layout.GetString(id, L"hyperlink"); !target.empty()) {
    link->SetStyle(0, HLINK_COMMANDBUTTON | HLINK_NOTIFYBUTTON);
    link->SetTarget(target);
  }
  // Resource string ids are 16 bits wide, so values outside 1 to 65535 are skipped, and a string
  // that fails to load or is empty sets no tip.
  if (const int tip = layout.GetInt(id, L"tooltipID"); tip > 0 && tip <= 0xFFFF) {
    wchar_t text[1024] = {};
    if (::LoadStringW(SkinResourceModule(), static_cast<UINT>(tip), text, 1024) > 0) link->SetToolTip(text);
  }
  std::uint32_t colour = 0;
  if (layout.GetColor(id, L"color", &colour)) link->SetLinkColor(colour);
  if (layout.GetColor(id, L"hovercolor", &colour)) link->SetHoverColor(colour);
  const bool bold = layout.GetBool(id, L"bold");
  const int size = layout.GetInt(id, L"fontsize");
  const bool notUnderlined = layout.GetBool(id, L"nothoverunderlined");
  HFONT current = reinterpret_cast<HFONT>(::SendMessageW(item, WM_GETFONT, 0, 0));
  // Either setting is enough to build a new font: bold with size 0 passes weight 700 and size 0,
  // while size 12 without bold passes 400 and 12. The link font is derived from the normal one,
  // which must therefore exist first.
  if (bold || size != 0) {
    HFONT normal = CreateSkinFont(current, bold ? 700 : 400, size, nullptr);
    link->SetNormalFont(normal, true);
    link->SetLinkFont(CreateUnderlinedFont(normal, !notUnderlined));
  } else if (notUnderlined) {
    // No font is created in this case; the item's current font also serves as the link font.
    link->CHyperLinkImpl<CHotLink>::SetLinkFont(current);
  }
  return link.release();
}

// The strip keys of the image buttons: imageid, then width and maskcolor.
template <typename Button>
void ReadStrip(const CIniLayout& layout, int id, Button& button) {
  const int image = layout.GetInt(id, L"imageid");
  // SetBitmap is not called for image 0, so a CImageButtonImpl button keeps bitmap id 0 and
  // LoadStrip refuses to load.
  if (image == 0) return;
  std::uint32_t mask = 0;
  // The returned flag decides whether there is a mask, not the colour, because 0 is black and a
  // valid mask colour.
  const bool masked = layout.GetColor(id, L"maskcolor", &mask);
  button.SetBitmap(static_cast<WORD>(image), layout.GetInt(id, L"width"),
                   masked ? mask : static_cast<COLORREF>(-1));
}

ISkinControl* MakeExpandButton(const CIniLayout& layout, HWND item, int id) {
  auto button = std::make_unique<CExpandButton>();
  ReadStrip(layout, id, *button);
  // Strip and state are set before Attach, which runs InitLook: that loads the strip and picks the
  // images for the state stored here.
  button->SetExpanded(layout.GetBool(id, L"expanded"));
  button->Attach(item);
  return button.release();
}

// The hover or active background of a hot panel from the panel's own section:
// both gradient colours needed, the border optional.
HBITMAP PanelBackground(const CIniLayout& layout, int section, HWND panel, bool vertical, const wchar_t* c1Key,
                        const wchar_t* c2Key, const wchar_t* borderKey) {
  std::uint32_t c1 = 0;
  std::uint32_t c2 = 0;
  std::uint32_t border = 0;
  // Null tells the caller to leave that background alone; one colour without the other counts as
  // none.
  if (!layout.GetColor(section, c1Key, &c1) || !layout.GetColor(section, c2Key, &c2)) return nullptr;
  RECT r{};
  ::GetClientRect(panel, &r);
  if (layout.GetColor(section, borderKey, &border)) return CreateBorderedGradientBitmap(panel, r, vertical, c1, c2, border);
  return CreateGradientBitmap(panel, r, vertical, c1, c2);
}

ISkinControl* MakeHotPanelItem(const CIniLayout& layout, HWND item, int id) {
  // Keeps the low 16 bits, so 0x10005 becomes panel 5; a result of 0 makes no control.
  const WORD panelId = static_cast<WORD>(layout.GetInt(id, L"panelidd") & 0xFFFF);
  if (panelId == 0) return nullptr;
  auto panel = std::make_unique<CHotPanelItem>(panelId);
  panel->BindLayout(layout);
  CHotPanel::PlaceHotPanel(item, *panel);
  // The backgrounds are sized from the panel window's client area, so they wait until
  // PlaceHotPanel has run. Without a window they are skipped, but the item is still returned.
  if (HWND w = panel->GetHwnd()) {
    const bool vertical = layout.GetBool(panelId, L"vertical");
    if (HBITMAP b = PanelBackground(layout, panelId, w, vertical, L"hovercolor1", L"hovercolor2", L"hoverbordercolor"))
      panel->SetHoverBackground(b);
    if (HBITMAP b =
            PanelBackground(layout, panelId, w, vertical, L"activecolor1", L"activecolor2", L"activebordercolor"))
      panel->SetActiveBackground(b);
  }
  return panel.release();
}

ISkinControl* MakeBlueButton(const CIniLayout& layout, HWND item, int id) {
  auto button = std::make_unique<CBlueButton>();
  ReadStrip(layout, id, *button);
  if (const std::wstring tip = layout.GetString(id, L"tooltip"); !tip.empty()) button->SetToolTipText(tip.c_str());
  button->Attach(item);
  return button.release();
}

ISkinControl* MakeImageButton(const CIniLayout& layout, HWND item, int id) {
  auto button = std::make_unique<CImageButton>();
  ReadStrip(layout, id, *button);
  // Attach comes last because InitLook, which it calls, loads the strip that ReadStrip has just
  // recorded.
  button->Attach(item);
  return button.release();
}

ISkinControl* MakeMaskBitmap(const CIniLayout& layout, HWND item, int id) {
  auto control = std::make_unique<CMaskBitmap>();
  const bool invert = layout.GetBool(id, L"with_invertion");
  std::uint32_t mask = 0;
  // The inversion flag has an effect only together with a mask colour.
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
  // A gradient needs both colours; with only one, no fill is set and the line keeps just its plain
  // colour, if given.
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
  // Checked before the control is constructed, so an item lacking either colour is left untouched.
  if (!layout.GetColor(id, L"color1", &c1) || !layout.GetColor(id, L"color2", &c2)) return nullptr;
  auto control = std::make_unique<CGradientStatic>(item);
  RECT r{};
  ::GetClientRect(item, &r);
  // The bitmap is made once, for the client size the item has at this moment.
  control->SetBitmap(CreateGradientBitmap(item, r, vertical, c1, c2));
  return control.release();
}

ISkinControl* MakeCustomFont(const CIniLayout& layout, HWND item, int id) {
  const bool bold = layout.GetBool(id, L"bold");
  const int size = layout.GetInt(id, L"fontsize");
  const std::wstring face = layout.GetString(id, L"fontface");
  // With nothing to change, the item keeps its own font and no control is made. A face name alone
  // is enough to go on, with weight 400 and size 0.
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
    {L"hotlink", &MakeHotLink},
    {L"maskbmp", &MakeMaskBitmap},
    {L"simpleline", &MakeSimpleLine},
    {L"gradientstatic", &MakeGradientStatic},
    {L"expandbutton", &MakeExpandButton},
    {L"hotpanelitem", &MakeHotPanelItem},
    {L"bluebutton", &MakeBlueButton},
    {L"customfont", &MakeCustomFont},
    {L"imagebutton", &MakeImageButton},
};

}  // namespace

// The class name must match a table entry exactly, including case. `control` is written only on
// success, so the caller's value survives each false return.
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

std::vector<std::unique_ptr<ISkinControl>> CreateIniControls(const CIniLayout& layout, HWND window) {
  std::vector<HWND> items;
  // Handles of the direct children are collected before any maker runs, so windows created or
  // reordered by a maker cannot disturb the walk.
  for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT))
    items.push_back(child);
  std::vector<std::unique_ptr<ISkinControl>> made;
  for (HWND item : items) {
    ISkinControl* control = nullptr;
    // Children without a control leave no gap, so positions in the result do not correspond to
    // positions among the children.
    if (CreateIniControl(layout, item, control) && control != nullptr) made.emplace_back(control);
  }
  return made;
}

}  // namespace ob_ctl
