// The two full-screen windows of the panel windows: the full-screen panel
// control (class "ZUR_FullscreenWnd"), which shows one set of a panel over a
// frame or a window until the user closes it, and the transition window (class
// "ZUR_FSEffectWnd"), which plays a 30-frame picture transition through the
// ordinary panel animation of "fsEffect.xml". Both stand on the view layers.
//
// The control reports every click, data request, list change, refresh and
// close to the entry events of the item that opened it, and its end to its
// notify window with WM_USER+19 (lParam: the events pointer, to be used as a
// key only: the control's window is gone when it arrives). The transition
// window posts WM_USER+20 when its animation has run out. Window thread only.
#pragma once

#include <string>
#include <vector>

#include "panels/panel-template.h"
#include "panels/panel-view.h"
#include "platform/ui/atl/atlimage.h"

namespace ob_panels {

inline constexpr UINT kMsgFullScreenClosed = WM_USER + 19;    // 1043
inline constexpr UINT kMsgTransitionEnded = WM_USER + 20;     // 1044
inline constexpr int kEffectFrameCount = 30;
inline constexpr const wchar_t* kEffectDescription = L"fsEffect.xml";

// Renders the whole window, frame, children and owned windows included, into
// a new 32-bit picture that the image owns. Returns 0.
int PrintWindowToImage(HWND window, CImage& image);

// The transition's frame pictures: fs0001.png ... fs0009.png, fs0010.png ...
std::wstring EffectFrameName(int number);
// The frames from one picture to the other: effect 1 slides the second in from
// the right, 2 zooms the first from its own size to the second's, anything
// else opens a black-edged box of the second from the middle. Frame 1 is a copy
// of the first picture (of the second for the zoom); every frame is opaque.
std::vector<SkinImage> BuildEffectFrames(const CImage& from, const CImage& to, int effect,
                                         int count = kEffectFrameCount);

class CSkinPanelCtrl final : public CSkinPanelViewImpl<CSkinPanelCtrl> {
  using View = CSkinPanelViewImpl<CSkinPanelCtrl>;

 public:
  static LPCWSTR GetWndClassName() { return L"ZUR_FullscreenWnd"; }

  void SetDataNode(IPanelEntryEvents* events) { m_events = events; }
  void SetHandler(IPanelEntryEvents* events) { m_events = events; }
  IPanelEntryEvents* GetHandler() const { return m_events; }
  void SetNotifyWindow(HWND window) { m_notify = window; }
  // The description file is also the panel path. True when the panel loaded
  // with items; a failed load closes the control (PostUpdate).
  bool LoadPanel(const std::wstring& file, const std::wstring& panelPath);
  // Posts WM_USER+19 (lParam: the events) to the notify window, then destroys
  // the window.
  BOOL PostUpdate();
  // The keyboard of the control, offered by the host's message loop for every
  // message while the control exists; nonzero when the key was consumed.
  BOOL PreTranslateMessage(const MSG* message);
  // Each windowslot item and each item with data_required asks the events.
  void RequestItemsData(CSkinPanel* panel);

  int OnItemClick(CSkinPanelItem* item);
  int OnItemDblClick(CSkinPanelItem* item) { return OnItemClick(item); }

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID) override;

 private:
  void RequestItemsDataIn(CSkinPanel* panel);

  HWND m_notify = nullptr;
  IPanelEntryEvents* m_events = nullptr;
};

class CSkinEffectWnd final : public CSkinPanelViewImpl<CSkinEffectWnd> {
 public:
  static LPCWSTR GetWndClassName() { return L"ZUR_FSEffectWnd"; }

  void SetNotifyWindow(HWND window) { m_notify = window; }
  // Builds the frames and puts them into the picture cache under the effect
  // panel's folder, where "fsEffect.xml" names them; replaces the pictures of
  // the previous transition.
  void PlayEffect(const CImage& from, const CImage& to, int effect);
  // True when "fsEffect.xml" loaded into the window with items.
  bool LoadEffects();
  // Posts WM_USER+20 to the notify window, then destroys the window when it
  // still exists.
  void PostUpdate();
  // The effect panel's animation has run out.
  void OnAnimationEnd() { PostUpdate(); }

  int OnItemClick(CSkinPanelItem*) { return 0; }
  int OnItemDblClick(CSkinPanelItem*) { return 0; }

  BEGIN_MSG_MAP(CSkinEffectWnd)
    CHAIN_MSG_MAP(View)
  END_MSG_MAP()

 private:
  using View = CSkinPanelViewImpl<CSkinEffectWnd>;
  HWND m_notify = nullptr;
};

}  // namespace ob_panels
