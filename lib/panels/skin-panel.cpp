/*
 * Builds panels of drawable items from descriptions held in a node store, draws them, animates
 * them and tracks hover and focus over them. Loading imports a description, walks the child nodes
 * of its layout and fills the items, whose hover, click, disabled, frame and member panels are
 * panels again, loaded recursively. An item keeps its own look in base and the look on screen in
 * current; a state change merges some look into current, so the base can be merged back later.
 * Timers find their item through a registry keyed by timer id, and frames advance one timer
 * message at a time. A load scope on the thread keeps templates already read and hands out copies
 * until another description is imported. The tracker holds plain pointers to items, so it must be
 * reset before those items go.
 */
#include "panels/skin-panel.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>
#include <map>
#include <string_view>
#include <unordered_map>

#include "controls/path-utils.h"
#include "controls/skin-button.h"
#include "controls/text-utils.h"
#include "platform/base/utf16.h"
#include "platform/resource/resource.h"
#include "platform/ui/user/parameters.h"

namespace ob_panels {
namespace {

// Timer ids of animated items. Ids start high so that they never meet the
// small ids a host window uses for its own timers.
struct STimerRegistry {
  // Plain pointers that own nothing: an entry is made when an item first needs a timer id and
  // erased by the item's destructor.
  std::unordered_map<UINT_PTR, CSkinPanelItem*> items;
  UINT_PTR next = 0x40000000;
};
// A function-local static, so the registry is built at first use, whatever the order in which
// other globals are set up.
STimerRegistry& Timers() {
  static STimerRegistry registry;
  return registry;
}

// Handed to the font reader by CreateItemFont; it stays 0 unless SetFontDpiForTesting changes it.
int g_fontDpi = 0;

const wchar_t* const kSlotKeys[kSlotCount] = {L"",        L"animation_frames", L"onhover", L"onhoverleave", L"onclick",
                                              L"ondblclick", L"ontimer",        L"ondisable", L"items"};

// Rejects separators and the colon as well as the two dot names, so a name that passes can be
// appended to a folder without leading out of it: "skin.xml" passes, "../skin.xml" and
// "c:skin.xml" do not.
bool IsPlainFileName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\:") == std::wstring::npos;
}

}  // namespace

// ---- items ----

CSkinPanelItem::~CSkinPanelItem() {
  // The timer is stopped while the id and host are still known. The registry entry goes next,
  // because a timer message already in the queue may still arrive; its id then finds no item
  // instead of a dead pointer.
  KillTimer();
  if (m_timerId != 0) Timers().items.erase(m_timerId);
}

// Gives out the id on first need and keeps it for the item's life. The registry stores this very
// address, so an item that has an id must stay where it is in memory.
UINT_PTR CSkinPanelItem::TimerId() {
  if (m_timerId == 0) {
    STimerRegistry& r = Timers();
    m_timerId = r.next++;
    r.items[m_timerId] = this;
  }
  return m_timerId;
}

// Windows replaces a running timer that has the same window and id, so a repeated call on one host
// only changes the delay. On a change of host the old timer has to be killed first, since it would
// otherwise go on firing at the old window.
void CSkinPanelItem::SetTimer(HWND host, UINT elapse) {
  if (host == nullptr) return;
  if (m_timerHost != nullptr && m_timerHost != host) KillTimer();
  m_timerHost = host;
  ::SetTimer(host, TimerId(), elapse, nullptr);
}

// Forgetting the host makes a second call harmless. The id stays, so a later SetTimer uses the
// same registry entry.
void CSkinPanelItem::KillTimer() {
  if (m_timerHost != nullptr && m_timerId != 0) ::KillTimer(m_timerHost, m_timerId);
  m_timerHost = nullptr;
}

// Gives null for an id that belongs to no living item, which is how OnAnimationTimer tells a late
// or foreign timer message.
CSkinPanelItem* PanelTimerItem(UINT_PTR id) {
  const auto it = Timers().items.find(id);
  return it == Timers().items.end() ? nullptr : it->second;
}

// Taken from base, so a hover or click look merged into current does not change the area used for
// hit testing and for the text box.
RECT CSkinPanelItem::GetRect() const { return RECT{base.x, base.y, base.x + base.cx, base.y + base.cy}; }

// Members of a set hold panel coordinates, so they shift by the same distance as the set: with the
// set going from x 10 to x 30, a member at 15 goes to 35. The members move first because the
// distance is worked out from the set's old position; nested sets follow through the recursion.
void CSkinPanelItem::MoveTo(int x, int y) {
  if (current.kind == kKindSet && panels[kSlotItems]) {
    CSkinPanel& members = *panels[kSlotItems];
    for (int i = 0; i < members.GetItemCount(); ++i) {
      CSkinPanelItem* child = members.GetItem(i);
      child->MoveTo(x + child->base.x - current.x, y + child->base.y - current.y);
    }
  }
  current.x = base.x = x;
  current.y = base.y = y;
}

// MoveTo carries the members of a set along, but the new size applies to this item alone; members
// are not stretched.
void CSkinPanelItem::SetBounds(int x, int y, int cx, int cy) {
  MoveTo(x, y);
  current.cx = base.cx = cx;
  current.cy = base.cy = cy;
}

// The text goes into base first so that it survives later state changes, then reaches the screen
// look through the item's own merge flags.
void CSkinPanelItem::SetText(const std::wstring& text) {
  base.text = text;
  SkinTextStyle::Merge(&base, &current, mergeFlags);
  // A disabled item keeps its disabled look under the new text.
  if (disabled && panels[kSlotDisable] && panels[kSlotDisable]->GetItemCount() > 0) {
    const CSkinPanelItem* look = panels[kSlotDisable]->GetItem(0);
    SkinTextStyle::Merge(&look->base, &current, look->mergeFlags);
  }
}

// ---- the panel ----

CSkinPanel::CSkinPanel() : m_backgroundColour(::GetSysColor(COLOR_WINDOW)) {}

CSkinPanel::~CSkinPanel() { Clear(); }

// An index out of range gives null, so callers that do not walk within the count must check the
// result.
CSkinPanelItem* CSkinPanel::GetItem(int index) {
  if (index < 0 || index >= GetItemCount()) return nullptr;
  return &m_items[static_cast<std::size_t>(index)];
}

CSkinPanelItem* CSkinPanel::GetLastItem() { return m_items.empty() ? nullptr : &m_items.back(); }

// Returns the index of the new item, ready to be passed to GetItem.
int CSkinPanel::AppendItem() {
  m_items.emplace_back();
  return GetItemCount() - 1;
}

// Timers are stopped through the members of sets too before the items are destroyed.
void CSkinPanel::Clear() {
  StopAnimationTimers();
  m_items.clear();
}

void CSkinPanel::StopAnimationTimers() {
  for (CSkinPanelItem& item : m_items) {
    item.KillTimer();
    if (item.panels[kSlotItems]) item.panels[kSlotItems]->StopAnimationTimers();
  }
}

bool CSkinPanel::Acceptable(const CSkinPanelItem& item, bool selectableOnly) {
  return !selectableOnly || (item.active != 0 && item.disabled == 0);
}

// Compares addresses among this panel's own items and does not look into sets. On failure the
// index is left as it was, so callers set a start value first.
HRESULT CSkinPanel::FindItemIndex(const CSkinPanelItem* item, int* index) const {
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    if (&m_items[i] == item) {
      if (index != nullptr) *index = static_cast<int>(i);
      return S_OK;
    }
  }
  return E_FAIL;
}

// Searches in order and enters a set as soon as it is met, so the first match by depth wins. The
// index counts within the panel that directly holds the item: a match that is the second member of
// a set gives 1, wherever the set stands.
HRESULT CSkinPanel::FindItemByName(const std::wstring& name, int* index, CSkinPanelItem** out) {
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    CSkinPanelItem& item = m_items[i];
    if (item.name == name) {
      if (index) *index = static_cast<int>(i);
      if (out) *out = &item;
      return S_OK;
    }
    if (item.GetKind() == kKindSet && item.panels[kSlotItems] &&
        SUCCEEDED(item.panels[kSlotItems]->FindItemByName(name, index, out)))
      return S_OK;
  }
  return E_FAIL;
}

// The same walk as FindItemByName, and the index is again relative to the panel that holds the
// slot.
HRESULT CSkinPanel::FindItemByWindow(HWND window, int* index, CSkinPanelItem** out) {
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    CSkinPanelItem& item = m_items[i];
    if (item.GetKind() == kKindWindowSlot && item.childWindow == window) {
      if (index) *index = static_cast<int>(i);
      if (out) *out = &item;
      return S_OK;
    }
    if (item.GetKind() == kKindSet && item.panels[kSlotItems] &&
        SUCCEEDED(item.panels[kSlotItems]->FindItemByWindow(window, index, out)))
      return S_OK;
  }
  return E_FAIL;
}

// Yields the panel that directly holds the item, which may be the member panel of a nested set,
// together with the item's index there.
CSkinPanel* CSkinPanel::FindOwnerPanel(const CSkinPanelItem* item, int* index) {
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    CSkinPanelItem& own = m_items[i];
    if (&own == item) {
      if (index) *index = static_cast<int>(i);
      return this;
    }
    if (own.GetKind() == kKindSet && own.panels[kSlotItems]) {
      if (CSkinPanel* found = own.panels[kSlotItems]->FindOwnerPanel(item, index)) return found;
    }
  }
  return nullptr;
}

// Looks at this panel's own sets and goes no deeper. The null test matters because items without
// members hold a null pointer, which would match a null panel.
CSkinPanelItem* CSkinPanel::FindSetItemOf(const CSkinPanel* panel) {
  for (CSkinPanelItem& item : m_items) {
    if (item.panels[kSlotItems].get() == panel && panel != nullptr) return &item;
  }
  return nullptr;
}

// The requests are tried in the order below and the first that fits answers. Searches by name or
// window count as such when kDescend is set too; without an index, search or owner request the
// call is a step to the next item.
bool CSkinPanel::GetItemInfo(PanelItemInfo& info) {
  using F = PanelItemInfo;
  const std::uint32_t f = info.flags;
  if (f & F::kIndexOf) {
    info.index = 0;
    return SUCCEEDED(FindItemIndex(info.item, &info.index));
  }
  if ((f & (F::kByName | F::kDescend)) == (F::kByName | F::kDescend)) {
    info.index = 0;
    info.foundItem = nullptr;
    return SUCCEEDED(FindItemByName(info.name, &info.index, &info.foundItem));
  }
  if ((f & (F::kByWindow | F::kDescend)) == (F::kByWindow | F::kDescend)) {
    info.index = 0;
    info.foundItem = nullptr;
    return info.kind == kKindWindowSlot && SUCCEEDED(FindItemByWindow(info.window, &info.index, &info.foundItem));
  }
  if (!(f & F::kOwnerPanel)) {
    info.foundItem = NextItem(info.item, (f & F::kSelectable) != 0, (f & F::kBackwards) ? -1 : 1,
                              (f & F::kNoWrap) == 0, (f & F::kDescend) != 0);
    return info.foundItem != nullptr;
  }
  info.foundPanel = FindOwnerPanel(info.item, &info.index);
  if (info.foundPanel == nullptr) return false;
  // From the panel that holds the item, one step back up to the set item that panel belongs to. It
  // fails when the item lies directly in this panel, since no set here holds it.
  if (f & F::kSetItemOf) {
    info.foundItem = FindSetItemOf(info.foundPanel);
    return info.foundItem != nullptr;
  }
  return true;
}

// Steps from the start item through this panel alone, without entering sets. With three items,
// start index 2 and wrap, a forward step tries 0, then 1, then 2; without wrap it gives null at
// once. A start item that is not in this panel counts as index 0.
CSkinPanelItem* CSkinPanel::StepItem(const CSkinPanelItem* start, bool selectableOnly, int direction, bool wrap) {
  const int count = GetItemCount();
  if (count == 0) return nullptr;
  int i = 0;
  if (FAILED(FindItemIndex(start, &i))) i = 0;
  i = std::clamp(i, 0, count - 1);
  const int first = i;
  for (;;) {
    i += direction < 0 ? -1 : 1;
    if (i >= count) {
      if (!wrap) return nullptr;
      i = 0;
    } else if (i < 0) {
      if (!wrap) return nullptr;
      i = count - 1;
    }
    CSkinPanelItem* item = GetItem(i);
    if (Acceptable(*item, selectableOnly)) return item;
    // A full circle has come back to the start, which ends the loop. That item is returned even if
    // it fails the filter, so with wrap a result that is not null need not be selectable.
    if (i == first) return item;
  }
}

// Without descend this is a single step in the panel that holds the start item. With descend, a
// set given as start is entered, and running off the end of a set climbs out once, which is why
// two rounds of the loop are enough.
CSkinPanelItem* CSkinPanel::NextItem(const CSkinPanelItem* start, bool selectableOnly, int direction, bool wrap,
                                     bool descend) {
  if (start == nullptr) return nullptr;
  for (int climb = 0; climb < 2; ++climb) {
    if (descend && start->GetKind() == kKindSet && start->panels[kSlotItems]) {
      CSkinPanel& members = *start->panels[kSlotItems];
      if (members.GetItemCount() == 0) return nullptr;
      // Going backwards enters a set at its last member, going forwards at its first.
      CSkinPanelItem* candidate = direction < 0 ? members.GetLastItem() : members.GetItem(0);
      if (Acceptable(*candidate, selectableOnly)) return candidate;
      // The entry member failed the filter, so the step goes on from it among its neighbours.
      return members.StepItem(candidate, selectableOnly, direction, wrap);
    }
    CSkinPanel* owner = FindOwnerPanel(start, nullptr);
    CSkinPanelItem* found = owner != nullptr ? owner->StepItem(start, selectableOnly, direction, wrap) : nullptr;
    if (found != nullptr || !descend || climb == 1) return found;
    // Climb out of the set that holds the start item, one level only.
    PanelItemInfo info(const_cast<CSkinPanelItem*>(start), PanelItemInfo::kOwnerPanel | PanelItemInfo::kSetItemOf);
    // Fails when the start item lies directly in this panel: there is no set to climb out of, so
    // the walk ends here.
    if (!GetItemInfo(info)) return nullptr;
    CSkinPanelItem* next = StepItem(info.foundItem, selectableOnly, direction, wrap);
    if (next == nullptr) return nullptr;
    // A plain item after the set is the answer itself.
    if (next->GetKind() != kKindSet) return next;
    // Another set follows: the second round enters it and picks its first or last member by
    // direction.
    start = next;
  }
  return nullptr;
}

// A look is the first item of its panel; further items are not used here. The merge writes into
// current alone, so the item's base stays ready to be merged back.
void CSkinPanel::ApplyLook(CSkinPanelItem* item, const PanelRef& lookPanel) {
  if (!lookPanel || lookPanel->GetItemCount() == 0) return;
  CSkinPanelItem* look = lookPanel->GetItem(0);
  SkinTextStyle::Merge(&look->base, &item->current, look->mergeFlags);
}

// A frame whose delay is kFrameRestart is not queued itself: it empties the queue and seeds it
// with the item's own look. Other frames are appended.
void CSkinPanel::PushFrame(CSkinPanelItem* item, CSkinPanelItem* frame) {
  SetItemState(item, frame->frameDelay == kFrameRestart ? kStateRestartFrames : kStateAddFrame, frame);
}

// A marker carries its meaning in frameDelay. It can be a local because the queue gets an item of
// its own, filled from the marker before this returns.
void CSkinPanel::PushMarker(CSkinPanelItem* item, int delay) {
  CSkinPanelItem marker;
  marker.frameDelay = delay;
  if (delay == kFrameRestart) {
    PushFrame(item, &marker);
  } else {
    SetItemState(item, kStateAddFrame, &marker);
  }
}

// Queues a copy of each frame and starts the timer if there is a host; loading passes null and
// leaves the start to StartAnimationTimers. The frames must not be the item's own queue, because
// the count is read anew on each turn and the loop would append to what it walks.
HRESULT CSkinPanel::PlayFrames(HWND host, CSkinPanelItem* item, CSkinPanel* frames) {
  if (frames == nullptr) return E_INVALIDARG;
  if (item == nullptr) return E_INVALIDARG;
  for (int i = 0; i < frames->GetItemCount(); ++i) PushFrame(item, frames->GetItem(i));
  if (host != nullptr) item->SetTimer(host, kAnimationTickMs);
  return S_OK;
}

// For a look of two plain frames the queue becomes: index 0 the item's own look, 1 and 2 the
// frames, 3 the stop marker. The timer is started before the stop marker is queued, which works
// because the timer acts through a later message.
void CSkinPanel::PlayHoverFrames(CSkinPanelItem* item, const PanelRef& lookPanel) {
  PushMarker(item, kFrameRestart);
  PlayFrames(m_host, item, lookPanel.get());
  PushMarker(item, kFrameStop);
}

// Call it on the panel that holds the item, since selecting looks for group peers among this
// panel's own items. The third argument is the source of the look or frame; when null, the item is
// its own source.
void CSkinPanel::SetItemState(CSkinPanelItem* item, int code, CSkinPanelItem* other) {
  if (item == nullptr) return;
  if (other == nullptr) other = item;
  switch (code) {
    case kStateNormal:
      // kMergeAll is added to the source's flags here, while enabling an item merges with the
      // item's flags alone.
      SkinTextStyle::Merge(&other->base, &item->current, other->mergeFlags | kMergeAll);
      break;
    case kStateHover:
    case kStateLeave: {
      const PanelRef& look = item->panels[code == kStateHover ? kSlotHover : kSlotHoverLeave];
      if (!look) break;
      const int kind = item->GetKind();
      if (kind == kKindAnimation) {
        // An animated item plays the look as frames instead of having it merged once.
        if (!item->selected) PlayHoverFrames(item, look);
      } else if (kind == kKindText) {
        // Text takes the hover look even while selected; the kinds below keep their selected look.
        ApplyLook(item, look);
      } else if ((kind == kKindPicture || kind == kKindShape || kind == kKindSet) && !item->selected) {
        ApplyLook(item, look);
      }
      break;
    }
    case kStateSelect: {
      if (!item->panels[kSlotClick]) break;
      // Must be read before the flag is set below, since it decides whether this click was the
      // second one.
      const bool wasSelected = item->selected != 0;
      ApplyLook(item, item->panels[kSlotClick]);
      item->selected = 1;
      int others = 0;
      if (item->groupid != 0) {
        for (CSkinPanelItem& peer : m_items) {
          // Peers with the same name are passed over, so items that share a group and a name can
          // be selected together. Group 0 means no group.
          if (&peer == item || peer.groupid != item->groupid || peer.name == item->name) continue;
          SetItemState(&peer, kStateDeselect);
          ++others;
        }
      }
      // Without peers a second select switches the item off again. With peers it behaves as a
      // choice: in a group of a, b and c, selecting b turns off a and c, and selecting b again
      // leaves it on.
      if (others == 0 && wasSelected) SetItemState(item, kStateDeselect);
      break;
    }
    case kStateDeselect:
      SetItemState(item, kStateNormal);
      item->selected = 0;
      break;
    case kStateClear:
      SkinTextStyle::Merge(&item->base, &item->current, kMergeDefault);
      // Image and text are emptied in current alone; base still has them, so kStateNormal can
      // bring them back.
      item->current.image.reset();
      item->current.text.clear();
      break;
    case kStateDisable:
      // An item without a disabled look cannot be disabled: the flag is set only together with the
      // look.
      if (!item->panels[kSlotDisable]) break;
      ApplyLook(item, item->panels[kSlotDisable]);
      item->disabled = 1;
      break;
    case kStateEnable:
      SkinTextStyle::Merge(&item->base, &item->current, item->mergeFlags);
      item->disabled = 0;
      break;
    case kStateAddFrame: {
      PanelRef& queue = item->panels[kSlotFrames];
      if (!queue) queue = std::make_shared<CSkinPanel>();
      CSkinPanelItem* frame = queue->GetItem(queue->AppendItem());
      // Takes the source's current look, not its base. For a loaded frame that is the result of
      // the merge at the end of its own value reading, and for a marker a fresh default.
      SkinTextStyle::Merge(&other->current, &frame->current, other->mergeFlags);
      frame->mergeFlags = other->mergeFlags;
      frame->frameDelay = other->frameDelay;
      break;
    }
    case kStateRestartFrames: {
      PanelRef& queue = item->panels[kSlotFrames];
      if (!queue) break;
      queue->Clear();
      CSkinPanelItem* frame = queue->GetItem(queue->AppendItem());
      // Frame 0 holds the item's own look, and AdvanceAnimation adds one before it reads, so the
      // next tick shows frame 1.
      item->frameIndex = 0;
      // Called on the queue with the item as source: the item's base goes into the frame's current
      // look.
      queue->SetItemState(frame, kStateNormal, item);
      frame->mergeFlags = item->mergeFlags;
      break;
    }
    case kStateApplyLook:
      SkinTextStyle::Merge(&other->base, &item->current, other->mergeFlags);
      break;
    default:
      break;
  }
}

// Moves to the next queued frame, merges it into the item's current look and reports how long it
// lasts. False means there is nothing more to play: no item, no queue, or a stop marker reached.
bool CSkinPanel::AdvanceAnimation(CSkinPanelItem* item, int* delay) {
  if (item == nullptr) return false;
  const PanelRef& queue = item->panels[kSlotFrames];
  if (!queue || queue->GetItemCount() == 0) return false;
  // The index advances before use and wraps at the end: in a queue of 4, index 2 goes to 3, and 3
  // goes to 0.
  int index = item->frameIndex + 1;
  if (index >= queue->GetItemCount()) index = 0;
  item->frameIndex = index;
  CSkinPanelItem* frame = queue->GetItem(index);
  // The marker has no look to apply, so the picture of the frame before it stays on screen.
  if (frame->frameDelay == kFrameStop) return false;
  SkinTextStyle::Merge(&frame->current, &item->current, frame->mergeFlags);
  int next = frame->frameDelay;
  // A looping frame is shown like any other, then the index goes back to 0 so that the next tick
  // plays frame 1. Its own delay value is the marker, hence the fixed delay for the next tick.
  if (frame->frameDelay == kFrameLoop) {
    item->frameIndex = 0;
    next = 4;
  }
  if (delay != nullptr) *delay = next;
  return true;
}

// Timers are used as single shots: the one that fired is killed and a new one is set with the
// delay of the frame just shown. False means the id belongs to no item; ended is set to true when
// an item's frames have run out, so the caller can react.
bool CSkinPanel::OnAnimationTimer(HWND host, UINT_PTR id, bool* ended) {
  if (ended != nullptr) *ended = false;
  CSkinPanelItem* item = PanelTimerItem(id);
  ::KillTimer(host, id);
  if (item == nullptr) return false;
  // Clears the item's note of its host as well, so it does not look as if a timer were still
  // running once the frames have ended.
  if (item->TimerHost() == host) item->KillTimer();
  int delay = 0;
  if (AdvanceAnimation(item, &delay)) {
    // A negative delay would turn into a huge unsigned wait, so it is raised to 0.
    item->SetTimer(host, static_cast<UINT>(std::max(delay, 0)));
  } else if (ended != nullptr) {
    *ended = true;
  }
  return true;
}

// Remembers the window, which hover animations need later to start their timers. Loading gives
// items an empty queue even when they have no frames, so the count is tested and not just the
// pointer.
void CSkinPanel::StartAnimationTimers(HWND host) {
  m_host = host;
  for (CSkinPanelItem& item : m_items) {
    if (item.panels[kSlotFrames] && item.panels[kSlotFrames]->GetItemCount() > 0) item.SetTimer(host, kAnimationTickMs);
  }
}

// ---- drawing ----

RECT ItemDrawnBounds(const CSkinPanelItem& item) {
  // Gives the area an item may paint, which can be larger than its rectangle; Draw skips items by
  // it, so it has to err on the large side.
  const SkinTextStyle& look = item.current;
  RECT r = item.GetRect();
  if (look.image && !look.image->IsNull() && !look.scale) {
    // A picture that is not scaled is drawn at its own size from the item's corner and may reach
    // past the item's edges.
    const RECT picture{look.x, look.y, look.x + look.image->GetWidth(), look.y + look.image->GetHeight()};
    ::UnionRect(&r, &r, &picture);
  }
  if (!look.text.empty() && (look.kind == kKindText || look.kind == kKindShape)) {
    const int h = r.bottom - r.top;
    // Text may run out sideways by an unknown length and by one height above and below: top 10 and
    // bottom 30 become -10 and 50. The halved limits keep right minus left within an int.
    r.left = INT_MIN / 2;
    r.right = INT_MAX / 2;
    r.top -= h;
    r.bottom += h;
  }
  return r;
}

// Items are drawn in list order, so later ones cover earlier ones; hit testing walks the list
// backwards to match. The result is the number of items in this panel, whether or not they were
// skipped.
int CSkinPanel::Draw(HDC dc, const POINT* scroll) {
  // Only what reaches the area being painted is drawn (a hover repaints one
  // item's rectangle, not the whole panel).
  RECT clip{};
  const int region = ::GetClipBox(dc, &clip);
  // For another answer from GetClipBox no item is skipped.
  const bool clipped = region == SIMPLEREGION || region == COMPLEXREGION;
  for (CSkinPanelItem& item : m_items) {
    const SkinTextStyle& look = item.current;
    // A set is not skipped by its own rectangle, because its members may lie outside it; the
    // recursive call tests them one by one.
    if (clipped && look.kind != kKindSet) {
      const RECT reach = ItemDrawnBounds(item);
      RECT common{};
      if (!::IntersectRect(&common, &reach, &clip)) continue;
    }
    switch (look.kind) {
      case kKindShape:
        // The order gives the layers: the box at the bottom, the text on it and the picture on
        // top.
        DrawShapeBox(dc, look, scroll);
        DrawItemText(dc, item.GetRect(), look);
        DrawItemImage(dc, look, scroll);
        break;
      case kKindPicture:
      case kKindAnimation:
        DrawItemImage(dc, look, scroll);
        break;
      case kKindText:
        DrawItemText(dc, item.GetRect(), look);
        DrawItemImage(dc, look, scroll);
        break;
      case kKindSet:
        if (look.image) DrawItemImage(dc, look, scroll);
        if (item.panels[kSlotItems]) item.panels[kSlotItems]->Draw(dc, scroll);
        break;
      default:
        break;
    }
  }
  return GetItemCount();
}

// ---- value readers ----

int ClassKind(const std::wstring& word) {
  // The position in this table plus one is the kind number, so the order must match the kind
  // constants: "text" gives 2 and "shape" gives 5. Case matters, and an unknown word gives
  // kKindNone.
  static const wchar_t* const kWords[] = {L"picture", L"text", L"animation", L"include",
                                          L"shape",   L"set",  L"windowslot"};
  for (int i = 0; i < 7; ++i) {
    if (word == kWords[i]) return i + 1;
  }
  return kKindNone;
}

std::uint32_t ParseTextOptions(const std::wstring& text) {
  // A text that reads as 0 gets the default, so a description cannot ask for a format of 0.
  const std::uint32_t value = static_cast<std::uint32_t>(ob_ctl::ToInt(text));
  return value == 0 ? 288u : value;
}

namespace {

// The flag records that a rule was given, which a percentage of 0 could not show. Names must
// arrive in lower case; unknown ones are ignored, and of a repeated name the last counts.
void ApplyResizeRule(std::wstring_view name, int percent, ResizeData& data) {
  if (name == L"sizex") {
    data.flags |= ResizeData::kSizeX;
    data.sizex = percent;
  } else if (name == L"sizey") {
    data.flags |= ResizeData::kSizeY;
    data.sizey = percent;
  } else if (name == L"movex") {
    data.flags |= ResizeData::kMoveX;
    data.movex = percent;
  } else if (name == L"movey") {
    data.flags |= ResizeData::kMoveY;
    data.movey = percent;
  }
}

}  // namespace

// "SizeX%50,movey" sets sizex to 50 and movey to 100. Rules are added to what data already holds,
// and the result is 0 whatever the text.
int ParseResizeRules(const std::wstring& text, ResizeData& data) {
  // Rules between commas, each lowered: a name and a percentage when its '%'
  // pieces that are not empty are two, else the whole rule a name at 100 per
  // cent. Read in place, without a string per piece.
  const std::wstring lowered = ob_ctl::ToLowerCopy(text);
  const std::wstring_view all(lowered);
  std::size_t start = 0;
  // When no comma is left, the end of the text takes its place and start becomes size plus one,
  // which ends the loop.
  while (start <= all.size()) {
    const std::size_t comma = std::min(all.find(L',', start), all.size());
    const std::wstring_view rule = all.substr(start, comma - start);
    start = comma + 1;
    if (rule.empty()) continue;
    std::wstring_view pieces[2];
    int count = 0;
    std::size_t from = 0;
    // Runs one place past the end so that the last piece is closed like one that a '%' follows.
    for (std::size_t i = 0; i <= rule.size(); ++i) {
      if (i < rule.size() && rule[i] != L'%') continue;
      if (i > from) {
        if (count < 2) pieces[count] = rule.substr(from, i - from);
        // Pieces beyond the second are counted but not stored, so "a%b%c" is not taken for a pair.
        ++count;
      }
      from = i + 1;
    }
    if (count == 2) {
      ApplyResizeRule(pieces[0], ob_ctl::ToInt(std::wstring(pieces[1])), data);
    } else {
      // The whole rule is used here, not its first piece: "sizex%" has one piece, but the name
      // compared is "sizex%", which matches nothing.
      ApplyResizeRule(rule, 100, data);
    }
  }
  return 0;
}

// ---- loading ----

namespace {

// A template node a reference named, as the scope first found it.
struct SResolved {
  NsNode node = 0;
  std::wstring path;
};

// The kept sub-panels of the thread's load scope.
struct LoadScopeState {
  // Nodes whose path starts with this are neither kept nor copied; an empty prefix excludes
  // nothing.
  std::wstring excludedPrefix;
  std::map<std::wstring, PanelRef> prototypes;  // path, newline, folder -> panel as loaded
  std::map<std::wstring, POINT> bounds;          // path -> the right and bottom edges of its items
  std::map<std::wstring, SResolved> resolved;    // reference -> the template node it names
  // The import count for which the maps hold; when it differs from g_imports, their content is out
  // of date.
  std::uint64_t imports = 0;                    // description imports seen
  // Sub-panels loaded from the store for a keepable template, against those handed out as copies
  // below; Drop leaves both counts standing.
  int reads = 0;
  int copies = 0;

  void Drop() {
    prototypes.clear();
    bounds.clear();
    resolved.clear();
  }
  // What was kept may come from a description imported since: it goes.
  void DropIfImported(std::uint64_t now) {
    if (imports == now) return;
    Drop();
    imports = now;
  }
  // A copy of the panel kept under `key` into `slot`, when there is one.
  bool TakeCopy(const std::wstring& key, PanelRef& slot) {
    const auto kept = prototypes.find(key);
    if (kept == prototypes.end()) return false;
    // The kept panel itself is not given out, so later changes to an item cannot reach the
    // prototype. The slot is written only once a whole copy exists.
    PanelRef copy = kept->second->CloneLoaded();
    if (!copy) return false;
    slot = std::move(copy);
    ++copies;
    return true;
  }
};

// Points to the state owned by the outermost scope on this thread, or null outside a scope.
thread_local LoadScopeState* g_loadScope = nullptr;
// Counts calls of LoadPanelXml on this thread, failed ones included.
thread_local std::uint64_t g_imports = 0;

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const wchar_t a = text[i];
    const wchar_t b = prefix[i];
    if (a == b) continue;
    if (std::towlower(static_cast<wint_t>(a)) != std::towlower(static_cast<wint_t>(b))) return false;
  }
  return true;
}

}  // namespace

// A scope opened inside another joins it: it owns nothing, and its own prefix is not used. The
// state starts at the present import count, so earlier imports do not make it look out of date.
CPanelLoadScope::CPanelLoadScope(std::wstring excludedPrefix) {
  if (g_loadScope != nullptr) return;
  g_loadScope = new LoadScopeState;
  g_loadScope->excludedPrefix = std::move(excludedPrefix);
  g_loadScope->imports = g_imports;
  m_owner = true;
}

CPanelLoadScope::~CPanelLoadScope() {
  // An inner scope leaves the state alone, since the outer one still uses it.
  if (!m_owner) return;
  delete g_loadScope;
  g_loadScope = nullptr;
}

int CPanelLoadScope::Reads() const { return g_loadScope != nullptr ? g_loadScope->reads : 0; }
int CPanelLoadScope::Copies() const { return g_loadScope != nullptr ? g_loadScope->copies : 0; }

// Copies a panel as loading left it. Null means it holds something tied to its own items, such as
// frames, a child window or a timer, and the caller then has to load it from the store.
PanelRef CSkinPanel::CloneLoaded() const {
  auto copy = std::make_shared<CSkinPanel>();
  copy->m_dragMode = m_dragMode;
  copy->m_rect = m_rect;
  copy->m_background = m_background;
  copy->m_title = m_title;
  copy->m_descriptionPath = m_descriptionPath;
  copy->m_layoutPath = m_layoutPath;
  copy->m_folder = m_folder;
  copy->m_backgroundColour = m_backgroundColour;
  for (const CSkinPanelItem& from : m_items) {
    if (from.panels[kSlotAnimation] || from.childWindow != nullptr || from.TimerHost() != nullptr) return nullptr;
    if (from.panels[kSlotFrames] && from.panels[kSlotFrames]->GetItemCount() != 0) return nullptr;
    CSkinPanelItem& to = *copy->GetItem(copy->AppendItem());
    to.name = from.name;
    to.active = from.active;
    to.groupid = from.groupid;
    to.pageid = from.pageid;
    to.customdata = from.customdata;
    to.actionType = from.actionType;
    to.dataRequired = from.dataRequired;
    to.resize = from.resize;
    to.current = from.current;
    to.base = from.base;
    to.mergeFlags = from.mergeFlags;
    to.selected = from.selected;
    to.disabled = from.disabled;
    to.frameDelay = from.frameDelay;
    to.frameIndex = from.frameIndex;
    to.tooltipFile = from.tooltipFile;
    to.hoverTarget = from.hoverTarget;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
      const PanelRef& panel = from.panels[slot];
      if (!panel) continue;
      if (slot == kSlotFrames) {
        // The check above found no queued frames, so an empty queue is right; sharing the old one
        // would let two items push frames into the same queue.
        to.panels[slot] = std::make_shared<CSkinPanel>();
        continue;
      }
      PanelRef sub = panel->CloneLoaded();
      // One sub-panel that cannot be copied makes the whole copy fail, so no half-filled panel
      // gets out.
      if (!sub) return nullptr;
      to.panels[slot] = std::move(sub);
    }
  }
  return copy;
}

// Tries the file first, then an "XML" resource in the skin module with the same file name. If
// there is no such resource, the caller gets the error of the file attempt.
HRESULT LoadPanelXml(const std::wstring& file) {
  // What a load scope kept may come from the description imported now.
  ++g_imports;
  // The scope learns of the import when it next looks (a load under way keeps
  // nothing it read meanwhile).
  if (g_loadScope != nullptr) g_loadScope->Drop();
  const std::u16string path = platform::utf16::Encode(file);
  NsIoRequest request;
  request.kind = NsIoFile;
  request.target = const_cast<char16_t*>(path.c_str());
  request.tree = 0;
  const HRESULT fileResult = NsLoad(&request);
  if (SUCCEEDED(fileResult)) return S_OK;
  const std::size_t cut = file.find_last_of(L"/\\");
  // The resource name is the part after the last separator, so "skins/main.xml" looks for
  // "main.xml".
  const std::wstring name = cut == std::wstring::npos ? file : file.substr(cut + 1);
  HMODULE module = ob_ctl::SkinResourceModule();
  HRSRC found = name.empty() ? nullptr : ::FindResourceW(module, name.c_str(), L"XML");
  if (found == nullptr) return fileResult;
  // Resource memory belongs to the module, so nothing is freed here.
  void* data = ::LockResource(::LoadResource(module, found));
  const DWORD size = ::SizeofResource(module, found);
  if (data == nullptr) return fileResult;
  NsIoRequest memory;
  memory.kind = NsIoMemory;
  memory.target = data;
  memory.length = size;
  memory.tree = 0;
  const HRESULT hr = NsLoad(&memory);
  return SUCCEEDED(hr) ? S_OK : hr;
}

// A reference is "path" or "file:path"; with a file, that description is imported first, so the
// path may name a node it brings in. Empty pieces are dropped, and pieces after the second are
// ignored. An empty result may also be a real value; found tells the two apart.
std::wstring ResolveValueRef(const std::wstring& folder, const std::wstring& reference, bool* found) {
  if (found) *found = false;
  std::vector<std::wstring> pieces;
  ob_ctl::SplitStringByChar(reference, L':', pieces);
  pieces.erase(std::remove(pieces.begin(), pieces.end(), std::wstring()), pieces.end());
  if (pieces.empty()) return {};
  std::wstring file;
  std::wstring path = pieces[0];
  if (pieces.size() >= 2) {
    file = pieces[0];
    path = pieces[1];
  }
  ob_ctl::TrimSpaces(file, 3);
  ob_ctl::TrimSpaces(path, 3);
  if (!file.empty()) {
    const std::wstring full = ob_ctl::GetFullPath(JoinImagePath(folder, file));
    const std::wstring root = ob_ctl::GetFullPath(folder);
    // The file part names a description beside the panel's pictures, never one
    // outside that folder.
    if (full.empty() || root.empty() || full.compare(0, root.size(), root) != 0) return {};
    if (FAILED(LoadPanelXml(full))) return {};
  }
  CStoreNode node(path, 0);
  if (!node.IsOpen()) return {};
  if (found) *found = true;
  return node.GetValueString(L"value");
}

// Applies to fonts created after the call, in all panels.
void CSkinPanel::SetFontDpiForTesting(int logPixelsY) { g_fontDpi = logPixelsY; }

// Has to come before items are loaded, because picture names are joined to this folder as they are
// read.
void CSkinPanel::SetFolderAndLayoutPath(const std::wstring& folder, const std::wstring& layoutPath) {
  m_folder = folder;
  m_layoutPath = layoutPath;
}

namespace {
std::wstring LayoutImageFolder(const CStoreNode& layout) {
  std::wstring folder = JoinImagePath(ob_ctl::GetModuleFolder(), layout.GetValueString(L"folder"));
  // Picture names are appended to this folder, so a folder that is not empty ends in a slash.
  if (!folder.empty() && folder.back() != L'/') folder.push_back(L'/');
  return folder;
}
}  // namespace

// Finds the picture folder without building a panel. It still imports the description, so what a
// load scope on this thread has kept is dropped.
std::wstring PanelImageFolder(const std::wstring& file, const std::wstring& panelPath) {
  std::wstring path = ob_ctl::ResolveResourcePath(file);
  if (path.empty()) path = ob_ctl::GetModuleFolder() + file;
  if (FAILED(LoadPanelXml(path))) return {};
  return LayoutImageFolder(CStoreNode(ob_ctl::CombinePath(panelPath, std::wstring(L"layout")), 0));
}

// A failed import returns before anything is changed, so the panel keeps its old content.
HRESULT CSkinPanel::Load(const std::wstring& file, const std::wstring& panelPath) {
  const HRESULT hr = LoadPanelXml(file);
  if (FAILED(hr)) return hr;
  m_descriptionPath = file;
  m_layoutPath = ob_ctl::CombinePath(panelPath, std::wstring(L"layout"));
  CStoreNode layout(m_layoutPath, 0);
  std::int32_t n = 0;
  layout.GetIntValue(L"dragmode", &n);
  m_dragMode = n != 0;
  // Set before the items are loaded, since they join their picture names to it.
  m_folder = LayoutImageFolder(layout);
  // The old items go only now that the new description is in the store. The result of loading the
  // new ones is dropped, so a layout without items still gives a panel.
  Clear();
  (void)LoadItems(m_layoutPath);
  const std::wstring background = layout.GetValueString(L"background");
  m_background = background.empty() ? nullptr : GetSkinImage(m_loader, JoinImagePath(m_folder, background));
  const ob_ctl::SRectValue r = ob_ctl::ParseRectValue(layout.GetValueString(L"background_rect"));
  // These four numbers are the edges of a rectangle, unlike an item's rect, which is read as
  // position and size.
  m_rect = RECT{r.left, r.top, r.right, r.bottom};
  m_backgroundColour = ob_ctl::ParseColorValue(layout.GetValueString(L"background_color"), ::GetSysColor(COLOR_WINDOW));
  // Without a usable rectangle the panel takes the size of its background picture.
  if ((m_rect.right - m_rect.left == 0 || m_rect.bottom - m_rect.top == 0) && m_background && !m_background->IsNull())
    m_rect = RECT{0, 0, m_background->GetWidth(), m_background->GetHeight()};
  m_title = layout.GetValueString(L"windowtext");
  std::int32_t align[4] = {0, 0, 0, 0};
  ob_ctl::ParseIntList(layout.GetValueString(L"align_string"), 4, align);
  // The order is top, margin, gap: "10,5,8,0" starts at y 10 with a margin of 5 and 8 between
  // rows. A margin of 0 keeps the positions from the description.
  if (align[1] != 0) {
    ArrangeItems(static_cast<std::uint32_t>(m_rect.right - m_rect.left), static_cast<std::uint32_t>(align[2]),
                 static_cast<std::uint32_t>(align[1]), static_cast<std::uint32_t>(align[0]));
  }
  return S_OK;
}

// Adds one item per child node behind the items already there; it does not clear the panel. The
// first failure ends the walk.
HRESULT CSkinPanel::LoadItems(const std::wstring& path) {
  CStoreNode node(path, 0);
  if (!node.IsOpen()) return E_FAIL;
  // The store answers an index past the end with success and no node, so the
  // walk is bounded by the child count.
  std::uint32_t count = 0;
  if (FAILED(NsGetChildCount(node.GetHandle(), &count))) return E_FAIL;
  HRESULT hr = S_OK;
  for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
    CStoreNode child;
    (void)node.GetChild(i, &child);
    hr = AddItem(child);
  }
  return hr;
}

HRESULT CSkinPanel::AddItem(const CStoreNode& node, CSkinPanelItem** out) {
  // The item joins the panel before it is filled, so out is set even if loading it fails.
  CSkinPanelItem* item = GetItem(AppendItem());
  if (out != nullptr) *out = item;
  return LoadItem(node, *item);
}

namespace {

// The names of the values a node holds, read in one call: an item asks for
// some thirty values, most of which its node does not have, and each question
// is a call into the store. A value not named is read as the store answers for
// a missing one (an empty text; an integer of 0 and a failure).
class CValueNames {
 public:
  explicit CValueNames(const CStoreNode& node) : m_node(node) {
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    // The first call has no buffer and serves to learn the size needed, which the store reports
    // along with E_OUTOFMEMORY.
    HRESULT hr = NsGetValueNames(node.GetHandle(), nullptr, &size, &count);
    if (hr == E_OUTOFMEMORY) {
      m_buffer.resize(size);
      hr = NsGetValueNames(node.GetHandle(), m_buffer.data(), &size, &count);
    }
    // If the names cannot be had, m_known stays false and each question goes to the store: slower,
    // but with the same answers.
    if (hr != S_OK || static_cast<std::size_t>(count) * sizeof(const char16_t*) > m_buffer.size()) return;
    for (std::uint32_t i = 0; i < count; ++i) {
      const char16_t* name = nullptr;
      // The buffer begins with an array of pointers but is made of bytes, so the pointers are
      // copied out rather than read through a cast.
      std::memcpy(&name, m_buffer.data() + i * sizeof name, sizeof name);
      if (name == nullptr) return;
      m_names.emplace_back(name);
    }
    m_known = true;
  }

  std::wstring String(const wchar_t* name) const {
    return MayHave(name) ? m_node.GetValueString(name) : std::wstring();
  }
  HRESULT Int(const wchar_t* name, std::int32_t* value) const {
    if (MayHave(name)) return m_node.GetIntValue(name, value);
    // Callers reuse one variable for several values, so a missing value has to write 0.
    if (value != nullptr) *value = 0;
    return kNsNoValue;
  }

 private:
  bool MayHave(std::wstring_view name) const {
    if (!m_known) return true;
    for (const std::u16string_view known : m_names) {
      if (known.size() != name.size()) continue;
      if (std::equal(known.begin(), known.end(), name.begin(),
                     [](char16_t a, wchar_t b) { return static_cast<std::uint32_t>(a) == static_cast<std::uint32_t>(b); }))
        return true;
    }
    // A name beyond one unit per character is left to the store.
    return std::any_of(name.begin(), name.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) > 0xFFFF; });
  }

  // A reference, so the node must outlive this object.
  const CStoreNode& m_node;
  // Holds the data the name views were made from, so it must not be resized once they are filled.
  std::vector<std::uint8_t> m_buffer;
  std::vector<std::u16string_view> m_names;
  bool m_known = false;
};

}  // namespace

// Reads base first, merges it into current, then loads the sub-panels; frames and set members come
// last because they need the finished item. A sub-panel that cannot be loaded does not make the
// item fail.
HRESULT CSkinPanel::LoadItem(const CStoreNode& node, CSkinPanelItem& item) {
  const CValueNames values(node);
  item.name = node.GetName();
  // Read as x, y, width and height: "10,20,100,30" reaches to 110 and 50.
  const ob_ctl::SRectValue r = ob_ctl::ParseRectValue(values.String(L"rect"));
  item.base.x = r.left;
  item.base.y = r.top;
  item.base.cx = r.right;
  item.base.cy = r.bottom;
  const std::wstring className = values.String(L"class");
  item.base.kind = item.current.kind = ClassKind(className);
  std::int32_t n = 0;
  item.mergeFlags = SUCCEEDED(values.Int(L"copy_options", &n)) ? n : kMergeDefault;
  if (className == L"text") {
    const std::wstring ref = values.String(L"value_ref");
    // A reference wins over a plain value; one that leads nowhere gives an empty text.
    item.base.text = ref.empty() ? values.String(L"value") : ResolveValueRef(m_folder, ref, nullptr);
    item.base.textColour = ob_ctl::ParseColorValue(values.String(L"color"), RGB(255, 255, 255));
    CreateItemFont(node, item);
    item.base.textFormat = ParseTextOptions(values.String(L"text_options"));
  }
  item.hoverTarget = values.String(L"hover_target");
  item.tooltipFile = values.String(L"tooltip_file");
  values.Int(L"groupid", &item.groupid);
  values.Int(L"pageid", &item.pageid);
  item.customdata = values.String(L"customdata");
  item.actionType = values.String(L"action_type");
  values.Int(L"data_required", &item.dataRequired);
  // A missing value keeps the default alpha, where taking n as it is would set 0.
  if (SUCCEEDED(values.Int(L"transparency", &n))) item.base.alpha = static_cast<BYTE>(n & 0xFF);
  // No check of the result is needed: a missing value writes 0, so the number read before does not
  // carry over.
  values.Int(L"scale", &n);
  item.base.scale = n != 0;
  values.Int(L"cutoff", &n);
  item.base.cutoff = n != 0;
  // Keeps the rectangle as described; the later move into a set does not update it.
  item.resize.rect = RECT{item.base.x, item.base.y, item.base.x + item.base.cx, item.base.y + item.base.cy};
  ParseResizeRules(values.String(L"resizedata"), item.resize);
  const std::wstring image = values.String(L"image");
  if (!image.empty()) {
    item.base.imageName = JoinImagePath(m_folder, image);
    item.base.image = GetSkinImage(m_loader, item.base.imageName);
  }
  // Must follow the text, font and picture above, or they would miss the current look that frames
  // and drawing use.
  SkinTextStyle::Merge(&item.base, &item.current, item.mergeFlags);
  LoadSubPanelFrom(node, values.String(L"onhover"), item.panels[kSlotHover]);
  LoadSubPanelFrom(node, values.String(L"onhoverleave"), item.panels[kSlotHoverLeave]);
  LoadSubPanelFrom(node, values.String(L"onclick"), item.panels[kSlotClick]);
  // An item with a click panel counts as active unless the description says otherwise; an explicit
  // 0 stays 0.
  if (FAILED(values.Int(L"active", &item.active)) && !values.String(L"onclick").empty()) item.active = 1;
  LoadSubPanelFrom(node, values.String(L"ondblclick"), item.panels[kSlotDblClick]);
  LoadSubPanelFrom(node, values.String(L"ontimer"), item.panels[kSlotTimer]);
  LoadSubPanelFrom(node, values.String(L"ondisable"), item.panels[kSlotDisable]);
  LoadSubPanelFrom(node, values.String(L"animation_frames"), item.panels[kSlotAnimation]);
  if (!item.panels[kSlotFrames]) item.panels[kSlotFrames] = std::make_shared<CSkinPanel>();
  values.Int(L"framedelay", &item.frameDelay);
  // No host is known yet, so the frames are only queued.
  if (item.panels[kSlotAnimation]) PlayFrames(nullptr, &item, item.panels[kSlotAnimation].get());
  if (className == L"set") {
    LoadSubPanelFrom(node, values.String(L"items"), item.panels[kSlotItems]);
    if (item.panels[kSlotItems]) {
      CSkinPanel& members = *item.panels[kSlotItems];
      for (int i = 0; i < members.GetItemCount(); ++i) {
        CSkinPanelItem* member = members.GetItem(i);
        // Members are described relative to their set and become panel coordinates here: a set at
        // 100,50 puts a member at 5,5 to 105,55. Inner sets were loaded first, and MoveTo takes
        // their members along.
        member->MoveTo(item.base.x + member->base.x, item.base.y + member->base.y);
      }
    }
  }
  return S_OK;
}

HRESULT CSkinPanel::LoadSubPanel(const CStoreNode& node, const std::wstring& key, PanelRef& slot) {
  return LoadSubPanelFrom(node, node.GetValueString(key), slot);
}

// Fills the slot from the node the reference names. An empty reference is E_FAIL, while a
// reference that leads nowhere is success with the slot left as it was. A slot that already has a
// panel gets the new items added to it.
HRESULT CSkinPanel::LoadSubPanelFrom(const CStoreNode& node, const std::wstring& reference, PanelRef& slot) {
  if (reference.empty()) return E_FAIL;
  LoadScopeState* scope = g_loadScope;
  // The shortcut needs an empty slot and an unchanged import count, since an import may have
  // changed which node the reference names.
  if (scope != nullptr && scope->imports == g_imports && !slot) {
    // A template this scope has read: a copy of the panel it loaded from there,
    // made before any panel of its own, without finding the node again.
    const auto known = scope->resolved.find(reference);
    if (known != scope->resolved.end() && known->second.node != node.GetHandle() &&
        scope->TakeCopy(known->second.path + L'\n' + m_folder, slot))
      return S_OK;
  }
  CStoreNode target(reference, 0);
  if (!target.IsOpen()) {
    std::vector<std::wstring> pieces;
    ob_ctl::SplitStringByChar(reference, L'\\', pieces);
    pieces.erase(std::remove(pieces.begin(), pieces.end(), std::wstring()), pieces.end());
    // The first piece names a description beside the program: a plain file
    // name; anything that would reach another folder is refused.
    if (!pieces.empty() && IsPlainFileName(pieces[0]) &&
        SUCCEEDED(LoadPanelXml(ob_ctl::GetModuleFolder() + pieces[0])))
      target.Open(reference, 0);
  }
  if (!target.IsOpen()) return 0;
  // An item naming its own node has no sub-panel.
  if (target.GetHandle() == node.GetHandle()) return 0;
  const std::wstring targetPath = target.GetPath();
  const bool fresh = !slot;
  // A node with children is a list of items; one without children is itself the single item.
  const bool leaf = target.GetChildCount() == 0;
  const bool keep = scope != nullptr && fresh && !leaf && !StartsWithNoCase(targetPath, scope->excludedPrefix);
  std::wstring keptKey;
  if (keep) {
    // The folder belongs to the key because loaded items hold picture names already joined to it.
    keptKey = targetPath + L'\n' + m_folder;
    // Must come before the reference is noted, as dropping clears that map too.
    scope->DropIfImported(g_imports);
    scope->resolved[reference] = SResolved{target.GetHandle(), targetPath};
    // A second chance for a copy: another reference may have led to the same path.
    if (scope->TakeCopy(keptKey, slot)) return S_OK;
  }
  if (fresh) slot = std::make_shared<CSkinPanel>();
  slot->SetFolderAndLayoutPath(m_folder, targetPath);
  if (leaf) return slot->AddItem(target);
  if (!keep) return slot->LoadItems(targetPath);
  const HRESULT hr = slot->LoadItems(targetPath);
  ++scope->reads;
  // Kept only when no description was imported while it loaded.
  if (hr == S_OK && scope->imports == g_imports) {
    // Taken before the caller moves set members into place, so the prototype keeps the coordinates
    // of the template.
    if (PanelRef prototype = slot->CloneLoaded()) scope->prototypes[keptKey] = std::move(prototype);
  }
  return hr;
}

// Fills rows from left to right and spreads the free width behind the items. With width 200,
// margin 10 and items 80 wide, w is 180, two fit, the spacing is (180 - 160) / 2 = 10, and they
// stand at x 10 and 100.
void CSkinPanel::ArrangeItems(std::uint32_t width, std::uint32_t gap, std::uint32_t margin, std::uint32_t top) {
  std::uint32_t w = width;
  // Both margins come off only when the width exceeds three of them, which also keeps the unsigned
  // subtraction from wrapping.
  if (3 * margin < w) w -= 2 * margin;
  std::uint32_t y = top;
  std::size_t i = 0;
  while (i < m_items.size()) {
    std::size_t k = 0;
    std::uint32_t sum = 0;
    std::uint32_t widths = 0;
    while (i + k < m_items.size()) {
      const std::uint32_t cx = static_cast<std::uint32_t>(m_items[i + k].base.cx);
      if (!(cx + sum < w)) break;
      // Two units per item are reserved when testing the fit, but widths leaves them out, so they
      // become part of the spacing.
      sum += cx + 2;
      widths += cx;
      ++k;
    }
    // An item as wide as the row (or wider) stands alone on its row.
    if (k == 0) {
      // Also keeps the outer loop moving, since i advances by k.
      k = 1;
      widths = static_cast<std::uint32_t>(m_items[i].base.cx);
    }
    // The comparison guards the unsigned subtraction when a lone item is wider than the row.
    const std::uint32_t spacing = widths < w ? (w - widths) / static_cast<std::uint32_t>(k) : 0;
    std::uint32_t x = margin;
    int tallest = 0;
    for (std::size_t j = i; j < i + k; ++j) {
      CSkinPanelItem& item = m_items[j];
      item.MoveTo(static_cast<int>(x), static_cast<int>(y));
      x += static_cast<std::uint32_t>(item.base.cx) + spacing;
      tallest = std::max(tallest, item.base.cy);
    }
    y += gap + static_cast<std::uint32_t>(tallest);
    i += k;
  }
}

// Starts from the system's message font and lets the description change it. If the system does not
// give its metrics, the item's font is left as it was.
void CSkinPanel::CreateItemFont(const CStoreNode& node, CSkinPanelItem& item) {
  SkinFontDesc desc;
  desc.ReadFromNode(node, g_fontDpi);
  NONCLIENTMETRICSW metrics{};
  // The call requires the size of the structure to be filled in beforehand.
  metrics.cbSize = sizeof metrics;
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return;
  desc.ApplyTo(metrics.lfMessageFont);
  item.base.SetFont(::CreateFontIndirectW(&metrics.lfMessageFont));
}

// A caller can compare two readings to learn whether a description was imported on this thread in
// between.
std::uint64_t PanelDescriptionImports() { return g_imports; }

// Works out a set's rectangle: its own left and top, with the furthest right and bottom edges of
// its items as size. This holds because members are described relative to the set. If either edge
// is 0, the result is an empty rectangle.
SkinRect CalcItemsBounds(const CStoreNode& node) {
  std::wstring path = node.GetValueString(L"items");
  if (path.empty()) path = node.GetPath();
  CStoreNode parent(path, 0);
  int right = 0;
  int bottom = 0;
  // In a load scope a template's edges are measured once.
  LoadScopeState* scope = g_loadScope;
  std::wstring keptKey;
  bool kept = false;
  if (scope != nullptr && parent.IsOpen()) {
    scope->DropIfImported(g_imports);
    keptKey = parent.GetPath();
    // An empty key marks a path that must be measured anew and not stored.
    if (StartsWithNoCase(keptKey, scope->excludedPrefix)) keptKey.clear();
    const auto found = keptKey.empty() ? scope->bounds.end() : scope->bounds.find(keptKey);
    if (found != scope->bounds.end()) {
      right = found->second.x;
      bottom = found->second.y;
      kept = true;
    }
  }
  std::uint32_t count = 0;
  if (!kept && parent.IsOpen() && SUCCEEDED(NsGetChildCount(parent.GetHandle(), &count))) {
    for (std::uint32_t i = 0; i < count; ++i) {
      CStoreNode child;
      if (FAILED(parent.GetChild(i, &child)) || !child.IsOpen()) break;
      const ob_ctl::SRectValue r = ob_ctl::ParseRectValue(child.GetValueString(L"rect"));
      // Left plus width: an item "10,5,100,20" reaches to 110 and 25. As both start at 0, items
      // lying at negative positions cannot make the size negative.
      right = std::max(right, r.left + r.right);
      bottom = std::max(bottom, r.top + r.bottom);
    }
    if (!keptKey.empty()) scope->bounds[keptKey] = POINT{right, bottom};
  }
  if (right == 0 || bottom == 0) return {};
  const ob_ctl::SRectValue own = ob_ctl::ParseRectValue(node.GetValueString(L"rect"));
  return SkinRect{own.left, own.top, right, bottom};
}

// Writes position and size in the order in which LoadItem reads "rect".
HRESULT WriteRectValue(CStoreNode& node, const std::wstring& key, const SkinRect& r) {
  return node.SetValue(key, ob_ctl::StrFormat(L"%d,%d,%d,%d", r.x, r.y, r.cx, r.cy), NsTypeText);
}

// ---- tracker ----

CPanelTracker::CPanelTracker(IPanelTrackerHost& host) : m_host(host) { m_hovered.reserve(50); }

// Drops the item pointers without telling the host that items were left. Call it before the
// panel's items are destroyed.
void CPanelTracker::Reset() {
  SetFocusItem(nullptr);
  m_hovered.clear();
  previousFocus = nullptr;
  pressed = false;
}

// Null takes the focus away. A window slot passes the keyboard focus to its child window, and the
// whole tracker window is repainted because the old and the new item both change.
void CPanelTracker::SetFocusItem(CSkinPanelItem* item) {
  m_focus = item;
  if (item != nullptr && item->GetKind() == kKindWindowSlot && item->childWindow != nullptr) ::SetFocus(item->childWindow);
  if (HWND w = m_host.GetTrackerWindow()) ::InvalidateRect(w, nullptr, FALSE);
}

CPanelTracker::State CPanelTracker::GetState() const {
  return State{basePosition, pressed, pressOffset, m_focus, previousFocus};
}

namespace {
// Goes from last to first, so the item drawn on top comes first, and members come before their
// set. Right and bottom edges are outside: an item from 10 to 20 takes 10 but not 20. Members are
// looked at only when the point is inside their set.
void CollectItemsAt(POINT p, CSkinPanel& panel, std::vector<CSkinPanelItem*>& list) {
  for (int i = panel.GetItemCount() - 1; i >= 0; --i) {
    CSkinPanelItem* item = panel.GetItem(i);
    const RECT r = item->GetRect();
    if (p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom) continue;
    if (item->GetKind() == kKindSet && item->Slot(kSlotItems)) CollectItemsAt(p, *item->Slot(kSlotItems), list);
    list.push_back(item);
  }
}
}  // namespace

// The point is given in window coordinates and shifted by the scroll offset into panel
// coordinates. Finding nothing is E_FAIL with an empty list.
HRESULT CPanelTracker::ItemsAt(POINT point, CSkinPanel* panel, std::vector<CSkinPanelItem*>* list) const {
  if (panel == nullptr || list == nullptr) return E_INVALIDARG;
  const POINT scroll = m_host.GetScrollOffset();
  point.x += scroll.x;
  point.y += scroll.y;
  list->clear();
  CollectItemsAt(point, *panel, *list);
  return list->empty() ? E_FAIL : S_OK;
}

HRESULT CPanelTracker::HitTest(POINT point, CSkinPanel* panel, CSkinPanelItem** item) const {
  if (item == nullptr) return E_FAIL;
  *item = nullptr;
  std::vector<CSkinPanelItem*> list;
  list.reserve(50);
  if (FAILED(ItemsAt(point, panel, &list))) return E_FAIL;
  *item = list.front();
  return S_OK;
}

// Compares the items under the point with those of the last call and tells the host about the
// differences, leaves before enters. The host must not destroy items during these calls, because
// both lists hold plain pointers.
void CPanelTracker::UpdateHover(POINT point, CSkinPanel* panel) {
  std::vector<CSkinPanelItem*> now;
  now.reserve(50);
  ItemsAt(point, panel, &now);
  const auto contains = [](const std::vector<CSkinPanelItem*>& v, CSkinPanelItem* i) {
    return std::find(v.begin(), v.end(), i) != v.end();
  };
  for (CSkinPanelItem* item : m_hovered) {
    if (contains(now, item) || item->disabled) continue;
    // An answer other than 0 from the host ends the round, so the remaining items get no call.
    if (m_host.OnItemLeave(item) != 0) break;
  }
  if (now.empty()) {
    m_host.SetArrowCursor();
  } else {
    bool entered = false;
    for (CSkinPanelItem* item : now) {
      if (contains(m_hovered, item)) continue;
      entered = true;
      // With the mouse captured, the child window in the slot would receive no mouse messages.
      if (item->GetKind() == kKindWindowSlot) ::ReleaseCapture();
      if (!item->disabled && m_host.OnItemEnter(item) != 0) break;
    }
    const bool anyActive = std::any_of(now.begin(), now.end(), [](CSkinPanelItem* i) { return i->active != 0; });
    // When an item was just entered, the cursor is left to what the host did.
    if (!entered && !anyActive) m_host.SetArrowCursor();
  }
  // Stored even when the host ended a round early, so an item that was skipped is not announced
  // later while the point stays on it.
  m_hovered = std::move(now);
  m_hovered.reserve(50);
}

// Steps to the next active, enabled item among the neighbours of the focused one; a set counts as
// one item. Without a focused item nothing happens, and when no item follows the focus stays.
void CPanelTracker::MoveFocus(CSkinPanel* panel, int direction, bool noWrap) {
  if (panel == nullptr) return;
  CSkinPanelItem* next = panel->NextItem(m_focus, true, direction, !noWrap, false);
  if (next != nullptr) SetFocusItem(next);
}

// Unlike MoveFocus, this also stops at inactive and disabled items and goes round at the ends.
void CPanelTracker::StepFocus(CSkinPanel* panel, int direction) {
  if (panel == nullptr) return;
  CSkinPanelItem* next = panel->NextItem(m_focus, false, direction, true, false);
  if (next != nullptr) SetFocusItem(next);
}

}  // namespace ob_panels
