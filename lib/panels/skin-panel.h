// The panel model: a flat, ordered list of items described in XML, imported
// into the node-tree store and read from there. CSkinPanel holds the items and
// everything that changes them at run time (lookups, hit tests, keyboard
// navigation, the item state machine, the frame animator) and its loader;
// CPanelTracker turns pointer positions into hovered items for a window.
//
// Choices made here:
// - State codes are the model's: 0 normal, 1 hover, 2 select, 3 deselect,
//   4 clear, 5 disable, 6 enable, 7 add frame, 8 restart frames, 9 apply look,
//   10 leave. Every user of the engine uses these numbers.
// - Animation timers are keyed by ids from a registry (PanelTimerItem), never
//   by item addresses. An item kills its own timer when it goes, and Clear
//   (every rebuild) kills the timers of all items first, so a looping
//   animation of a rebuilt panel never fires into freed items.
// - Items live each in its own block (CPanelItemList): appending never moves
//   them, so the tracker's and the timers' references stay valid until a
//   rebuild; a panel without items (every item's frame queue, mostly) holds
//   no memory for them.
// - ArrangeItems puts an item as wide as the row (or wider) alone on its row.
// - A sub-panel reference may import only a description beside the program (a
//   plain file name; no folder parts, no "..").
// Window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "panels/skin-style.h"
#include "panels/store-node.h"
#include "platform/ui/user/winuser.h"

namespace ob_panels {

class CSkinPanel;
using PanelRef = std::shared_ptr<CSkinPanel>;

enum PanelKind : int {
  kKindNone = 0,
  kKindPicture = 1,
  kKindText = 2,
  kKindAnimation = 3,
  kKindInclude = 4,
  kKindShape = 5,
  kKindSet = 6,
  kKindWindowSlot = 7,
};

enum PanelSlot : int {
  kSlotFrames = 0,
  kSlotAnimation = 1,
  kSlotHover = 2,
  kSlotHoverLeave = 3,
  kSlotClick = 4,
  kSlotDblClick = 5,
  kSlotTimer = 6,
  kSlotDisable = 7,
  kSlotItems = 8,
  kSlotCount = 9,
};

enum ItemState : int {
  kStateNormal = 0,
  kStateHover = 1,
  kStateSelect = 2,
  kStateDeselect = 3,
  kStateClear = 4,
  kStateDisable = 5,
  kStateEnable = 6,
  kStateAddFrame = 7,
  kStateRestartFrames = 8,
  kStateApplyLook = 9,
  kStateLeave = 10,
};

// Frame delay markers.
inline constexpr int kFrameRestart = -1;
inline constexpr int kFrameStop = -3;
inline constexpr int kFrameLoop = -4;
inline constexpr UINT kAnimationTickMs = 20;

struct ResizeData {
  enum : int { kSizeX = 1, kSizeY = 2, kMoveX = 4, kMoveY = 8 };
  int flags = 0;
  RECT rect{};
  int sizex = 100;
  int sizey = 100;
  int movex = 100;
  int movey = 100;
};

class CSkinPanelItem {
 public:
  CSkinPanelItem() = default;
  CSkinPanelItem(const CSkinPanelItem&) = delete;
  CSkinPanelItem& operator=(const CSkinPanelItem&) = delete;
  ~CSkinPanelItem();

  RECT GetRect() const;
  int GetKind() const { return current.kind; }
  // A set item carries its members along by the same distance.
  void MoveTo(int x, int y);
  void SetBounds(int x, int y, int cx, int cy);
  // The base text, then the base look merged into the current (set values only).
  void SetText(const std::wstring& text);
  const PanelRef& Slot(PanelSlot slot) const { return panels[slot]; }

  // The item's timer id from the registry (made on first use), and the window
  // its timer runs on; KillTimer stops it.
  UINT_PTR TimerId();
  void SetTimer(HWND host, UINT elapse);
  void KillTimer();
  HWND TimerHost() const { return m_timerHost; }

  std::wstring name;
  int active = 0;
  int groupid = 0;
  int pageid = 0;
  std::wstring customdata;
  std::wstring actionType;
  int dataRequired = 0;
  ResizeData resize;
  SkinTextStyle current;
  SkinTextStyle base;
  int mergeFlags = 3;
  BYTE selected = 0;
  BYTE disabled = 0;
  HWND childWindow = nullptr;
  int frameDelay = 0;
  int frameIndex = 0;
  std::array<PanelRef, kSlotCount> panels;
  std::wstring tooltipFile;
  std::wstring hoverTarget;

 private:
  UINT_PTR m_timerId = 0;
  HWND m_timerHost = nullptr;
};

// Where an item's drawing can reach: its rectangle and its picture (drawn at
// its own size unless scaled). A text drawn without clipping may run past its
// rectangle to either side, so it reaches across the whole row (and a row's
// height above and below).
RECT ItemDrawnBounds(const CSkinPanelItem& item);

// The item a timer id stands for, or none when the item is gone.
CSkinPanelItem* PanelTimerItem(UINT_PTR id);

struct PanelItemInfo {
  enum : std::uint32_t {
    kDescend = 0x01,
    kSelectable = 0x02,
    kNoWrap = 0x04,
    kBackwards = 0x08,
    kIndexOf = 0x10,
    kOwnerPanel = 0x20,
    kSetItemOf = 0x40,
    kByName = 0x80,
    kByWindow = 0x100,
  };
  PanelItemInfo(CSkinPanelItem* start, std::uint32_t requestFlags) : item(start), flags(requestFlags) {}
  CSkinPanelItem* item = nullptr;
  std::wstring name;
  int kind = 0;
  HWND window = nullptr;
  std::uint32_t flags = 0;
  int index = 0;
  CSkinPanelItem* foundItem = nullptr;
  CSkinPanel* foundPanel = nullptr;
};

struct SkinRect {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

// The items of a panel, in order, each at one address for as long as it is in
// the list.
class CPanelItemList {
  using Blocks = std::vector<std::unique_ptr<CSkinPanelItem>>;

 public:
  template <typename Base, typename Item>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CSkinPanelItem;
    using difference_type = std::ptrdiff_t;
    using pointer = Item*;
    using reference = Item&;
    Iterator() = default;
    explicit Iterator(Base at) : m_at(at) {}
    Item& operator*() const { return **m_at; }
    Item* operator->() const { return m_at->get(); }
    Iterator& operator++() {
      ++m_at;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++m_at;
      return before;
    }
    bool operator==(const Iterator& other) const { return m_at == other.m_at; }

   private:
    Base m_at{};
  };
  using iterator = Iterator<Blocks::iterator, CSkinPanelItem>;
  using const_iterator = Iterator<Blocks::const_iterator, const CSkinPanelItem>;

  std::size_t size() const { return m_blocks.size(); }
  bool empty() const { return m_blocks.empty(); }
  CSkinPanelItem& operator[](std::size_t i) { return *m_blocks[i]; }
  const CSkinPanelItem& operator[](std::size_t i) const { return *m_blocks[i]; }
  CSkinPanelItem& back() { return *m_blocks.back(); }
  CSkinPanelItem& emplace_back() { return *m_blocks.emplace_back(std::make_unique<CSkinPanelItem>()); }
  void clear() { m_blocks.clear(); }
  iterator begin() { return iterator(m_blocks.begin()); }
  iterator end() { return iterator(m_blocks.end()); }
  const_iterator begin() const { return const_iterator(m_blocks.begin()); }
  const_iterator end() const { return const_iterator(m_blocks.end()); }

 private:
  Blocks m_blocks;
};

class CSkinPanel {
 public:
  CSkinPanel();
  CSkinPanel(const CSkinPanel&) = delete;
  CSkinPanel& operator=(const CSkinPanel&) = delete;
  ~CSkinPanel();

  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  CSkinPanelItem* GetItem(int index);
  CSkinPanelItem* GetLastItem();
  int AppendItem();
  // Kills the items' timers, then removes the items.
  void Clear();

  const RECT& GetRect() const { return m_rect; }
  void SetRect(const RECT& rect) { m_rect = rect; }
  const SkinImage& GetBackgroundImage() const { return m_background; }
  COLORREF GetBackgroundColor() const { return m_backgroundColour; }
  const std::wstring& GetTitle() const { return m_title; }
  const std::wstring& GetFolder() const { return m_folder; }
  const std::wstring& GetLayoutPath() const { return m_layoutPath; }
  bool GetDragMode() const { return m_dragMode; }
  HWND GetHostWindow() const { return m_host; }

  // Lookups and navigation.
  bool GetItemInfo(PanelItemInfo& info);
  HRESULT FindItemIndex(const CSkinPanelItem* item, int* index) const;
  HRESULT FindItemByName(const std::wstring& name, int* index, CSkinPanelItem** item);
  HRESULT FindItemByWindow(HWND window, int* index, CSkinPanelItem** item);
  CSkinPanel* FindOwnerPanel(const CSkinPanelItem* item, int* index);
  CSkinPanelItem* FindSetItemOf(const CSkinPanel* panel);
  CSkinPanelItem* StepItem(const CSkinPanelItem* start, bool selectableOnly, int direction, bool wrap);
  CSkinPanelItem* NextItem(const CSkinPanelItem* start, bool selectableOnly, int direction, bool wrap, bool descend);

  // States and animation.
  void SetItemState(CSkinPanelItem* item, int code, CSkinPanelItem* other = nullptr);
  static bool AdvanceAnimation(CSkinPanelItem* item, int* delay);
  HRESULT PlayFrames(HWND host, CSkinPanelItem* item, CSkinPanel* frames);
  void StartAnimationTimers(HWND host);
  // Every item's timer, members of sets included.
  void StopAnimationTimers();
  // The host window's WM_TIMER: kills the timer, advances the item's frames and
  // sets the timer again with the next delay. False for an id that names no
  // living item (its timer is killed too). `ended` tells whether the item's
  // animation has run out (no further frame, or the stop frame).
  static bool OnAnimationTimer(HWND host, UINT_PTR id, bool* ended = nullptr);

  // Drawing: the number of items.
  int Draw(HDC dc, const POINT* scroll);

  // Loading.
  HRESULT Load(const std::wstring& file, const std::wstring& panelPath);
  HRESULT LoadItems(const std::wstring& path);
  HRESULT AddItem(const CStoreNode& node, CSkinPanelItem** out = nullptr);
  HRESULT LoadItem(const CStoreNode& node, CSkinPanelItem& item);
  HRESULT LoadSubPanel(const CStoreNode& node, const std::wstring& key, PanelRef& slot);
  // The same, for the reference the value `key` of `node` holds.
  HRESULT LoadSubPanelFrom(const CStoreNode& node, const std::wstring& reference, PanelRef& slot);
  void SetFolderAndLayoutPath(const std::wstring& folder, const std::wstring& layoutPath);
  void ArrangeItems(std::uint32_t width, std::uint32_t gap, std::uint32_t margin, std::uint32_t top);
  void CreateItemFont(const CStoreNode& node, CSkinPanelItem& item);
  // The screen's LOGPIXELSY the fonts are built for (0: ask the screen).
  static void SetFontDpiForTesting(int logPixelsY);
  // A copy of the panel as loaded: its items (fonts copied, pictures shared,
  // sub-panels copied in turn; no timers, no host window). Null when an item
  // plays frames or has a window, which a copy cannot carry.
  PanelRef CloneLoaded() const;

 private:
  static bool Acceptable(const CSkinPanelItem& item, bool selectableOnly);
  void ApplyLook(CSkinPanelItem* item, const PanelRef& lookPanel);
  void PushFrame(CSkinPanelItem* item, CSkinPanelItem* frame);
  void PushMarker(CSkinPanelItem* item, int delay);
  void PlayHoverFrames(CSkinPanelItem* item, const PanelRef& lookPanel);

  CPanelItemList m_items;
  bool m_dragMode = false;
  RECT m_rect{};
  SkinImage m_background;
  std::wstring m_title;
  std::wstring m_descriptionPath;
  std::wstring m_layoutPath;
  std::wstring m_folder;
  CSkinImageLoader m_loader;
  COLORREF m_backgroundColour;
  HWND m_host = nullptr;
};

// While one lives on a thread, a sub-panel of items loaded from the store (a
// set's template, the same for every entry of a page) is read once per template
// path and image folder and copied for each further use. Templates under
// `excludedPrefix` (the entries the page writes while it builds) are always
// read; any description import meanwhile drops what was kept. Scopes nest: an
// inner one shares the outer one's copies.
class CPanelLoadScope {
 public:
  explicit CPanelLoadScope(std::wstring excludedPrefix);
  CPanelLoadScope(const CPanelLoadScope&) = delete;
  CPanelLoadScope& operator=(const CPanelLoadScope&) = delete;
  ~CPanelLoadScope();
  // Sub-panels read from the store, and copied from a kept one, in this scope.
  int Reads() const;
  int Copies() const;

 private:
  bool m_owner = false;
};

// The description's value readers (lenient: bad text reads as 0).
int ParseResizeRules(const std::wstring& text, ResizeData& data);
std::uint32_t ParseTextOptions(const std::wstring& text);
int ClassKind(const std::wstring& word);

// Imports a description into the default tree: the file, else the "XML"
// resource named by the file's name and extension.
HRESULT LoadPanelXml(const std::wstring& file);
// The picture folder of a description's panel, as the loader joins it: the
// program's folder and the layout's "folder" value, with a trailing slash.
// Empty when the description cannot be imported.
std::wstring PanelImageFolder(const std::wstring& file, const std::wstring& panelPath);
// The text of a value reference ("path" or "file:path"); found tells whether
// the node exists. The file part is read beside the panel's image folder only.
std::wstring ResolveValueRef(const std::wstring& folder, const std::wstring& reference, bool* found);
SkinRect CalcItemsBounds(const CStoreNode& node);
// How many descriptions this thread has imported so far: what was read from
// the store before an import may have changed with it.
std::uint64_t PanelDescriptionImports();
HRESULT WriteRectValue(CStoreNode& node, const std::wstring& key, const SkinRect& rect);

// The window side of hover tracking.
class IPanelTrackerHost {
 public:
  virtual ~IPanelTrackerHost() = default;
  virtual int OnItemEnter(CSkinPanelItem* item) = 0;
  virtual int OnItemLeave(CSkinPanelItem* item) = 0;
  virtual void SetArrowCursor() = 0;
  virtual POINT GetScrollOffset() const = 0;
  virtual HWND GetTrackerWindow() const = 0;
};

class CPanelTracker {
 public:
  struct State {
    POINT basePosition{};
    bool pressed = false;
    POINT pressOffset{};
    CSkinPanelItem* focus = nullptr;
    CSkinPanelItem* previousFocus = nullptr;
  };

  explicit CPanelTracker(IPanelTrackerHost& host);
  void Reset();
  void SetFocusItem(CSkinPanelItem* item);
  CSkinPanelItem* GetFocusItem() const { return m_focus; }
  State GetState() const;
  HRESULT ItemsAt(POINT point, CSkinPanel* panel, std::vector<CSkinPanelItem*>* list) const;
  HRESULT HitTest(POINT point, CSkinPanel* panel, CSkinPanelItem** item) const;
  void UpdateHover(POINT point, CSkinPanel* panel);
  void MoveFocus(CSkinPanel* panel, int direction, bool noWrap);
  void StepFocus(CSkinPanel* panel, int direction);
  const std::vector<CSkinPanelItem*>& Hovered() const { return m_hovered; }
  void ClearHover() { m_hovered.clear(); }

  POINT basePosition{};
  bool pressed = false;
  POINT pressOffset{};
  POINT lastPress{};
  bool rightButton = false;
  CSkinPanelItem* previousFocus = nullptr;

 private:
  IPanelTrackerHost& m_host;
  CSkinPanelItem* m_focus = nullptr;
  std::vector<CSkinPanelItem*> m_hovered;
};

}  // namespace ob_panels
