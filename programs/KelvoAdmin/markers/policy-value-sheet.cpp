/*
 * Shows a modal property sheet in which the user edits the values and the enabled flag of one
 * policy. EditPolicyValues works on a copy held in SSheetData and opens two pages over it: a form
 * of separate controls or a page of lists, and a read-only page with the policy's name. The
 * editing page builds its controls from the parameter records when its dialog starts, notes
 * changes in its modified flag, and writes back to the copy when the sheet sends PSN_KILLACTIVE or
 * PSN_APPLY. The caller's policy is changed only after the sheet has closed with OK.
 */
#include "programs/KelvoAdmin/markers/policy-value-sheet.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/shredder.h"
#include "controls/blue-button.h"
#include "controls/text-utils.h"
#include "controls/window-utils.h"
#include "controls/wizard.h"
#include "platform/ui/atl/atldlgs.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "programs/KelvoAdmin/markers/flat-tabs.h"
#include "programs/KelvoAdmin/markers/policy-params.h"
#include "programs/KelvoAdmin/markers/policy-sets-model.h"

namespace markers {
namespace {

constexpr int kEnabledBox = 1159;
// The two arrays run in parallel: index s gives the template's input and caption of slot s. The
// inputs stay hidden and serve as position marks for the controls LayOut creates.
constexpr int kSlotInputs[SFormSlots::kSlots] = {1154, 1155, 1156, 1157, 1425, 1427};
constexpr int kSlotCaptions[SFormSlots::kSlots] = {1024, 1051, 1080, 1052, 1053, 1428};
// The three model controls are hidden too; CreateLike copies their window styles. The last id is
// the text naming the parameters that got no control.
constexpr int kModelEdit = 1085, kModelCheck = 1138, kModelCombo = 1169, kNotLaidOut = 1430;
// Created controls take ids upward from here, so the order of ids is the order of creation. Save
// and ShowBits both depend on that.
constexpr int kFirstCreated = 4000;
constexpr int kBitsList = 1424, kBitsCaption = 1429, kBitsFrame = 1060;

// State shared by the pages and the sheet callback. It lives in EditPolicyValues for as long as
// the sheet is open, and the pages hold plain pointers to it.
struct SSheetData {
  rarod::policy_info_t policy;  // the copy the pages edit
  HINSTANCE resources = nullptr;
  CBrush white;
  std::vector<std::unique_ptr<ob_ctl::CBlueButton>> buttons;  // the sheet's OK and Cancel
};

// Ties a created control to an index in policy.values. A password has two controls with the same
// index; the one marked as confirmation is compared with the other and is not stored itself.
struct SMapped {
  std::size_t param;
  bool confirmation;
};

// The pages draw on the sheet's white: transparent texts over its brush.
LRESULT PaintWhite(WPARAM dc, const SSheetData& data) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  // The control paints its background with the returned brush after this call, so the brush
  // belongs to the sheet's data and not to the handler.
  return reinterpret_cast<LRESULT>(data.white.Get());
}

// The parameters form: a control for each scalar parameter in the slots.
class CPolicyParamsPage : public CPropertyPageImpl<CPolicyParamsPage> {
 public:
  static constexpr int IDD = 310;
  CPolicyParamsPage(SSheetData& sheet, LPCWSTR title) : CPropertyPageImpl<CPolicyParamsPage>(title), data(&sheet) {
    // The dialog template is looked up in this module, so it must be the one that holds the page's
    // resources.
    m_psp.hInstance = sheet.resources;
  }

  BEGIN_MSG_MAP(CPolicyParamsPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

  SSheetData* data;
  // An index into policy.values, empty when the plan has no such parameter.
  std::optional<std::size_t> bits;  // the 'G' parameter shown as a list
  // Item i here is row i of the list: ShowBits fills the rows in this order and Save reads them
  // back by the same index.
  std::vector<std::pair<std::uint32_t, std::wstring>> bitItems;
  // Kept sorted by id. Save looks for a password's confirmation in the entry right after it, so
  // the two need neighbouring ids.
  std::map<int, SMapped> mapped;  // created control -> parameter
  int dateBox = 0;                // the 'D' check box, 0 when none
  // While this is false Save writes nothing, so a page that was only looked at leaves the copy as
  // it was.
  bool modified = false;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) { return PaintWhite(dc, *data); }
  LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled);
  LRESULT OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled);
};

// A null source window means screen coordinates, and a count of 2 converts both corners of the
// rectangle in one call.
RECT WindowRectIn(HWND window, HWND page) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

RECT ChildRect(HWND page, int id) { return WindowRectIn(GetDlgItem(page, id), page); }

// The buffer has one more character than the text for the terminator, which the second resize
// drops again. An id with no control gives an empty string.
std::wstring ItemText(HWND page, int id) {
  const int length = GetWindowTextLengthW(GetDlgItem(page, id));
  std::wstring text(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, L'\0');
  GetDlgItemTextW(page, id, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
  return text;
}

// A secret read from an edit into wiping memory.
ob_str::shredded_wstring SecretText(HWND page, int id) {
  const int length = GetWindowTextLengthW(GetDlgItem(page, id));
  ob_str::shredded_wstring text(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, L'\0');
  GetDlgItemTextW(page, id, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
  return text;
}

// Makes a control of the given class with the styles of a template control. Callers must pass a
// model whose style bits suit that class, since the bits are copied as they are.
HWND CreateLike(HWND page, int model, const wchar_t* cls, DWORD extra, DWORD extraEx, const RECT& r, int id,
                const wchar_t* text) {
  HWND pattern = GetDlgItem(page, model);
  // LayOut has hidden the models by now, so the visible bit has to be put back. The disabled bit
  // is dropped because UpdateEnabling decides that later.
  const DWORD style = (static_cast<DWORD>(GetWindowLongW(pattern, GWL_STYLE)) | WS_VISIBLE | extra) & ~WS_DISABLED;
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(pattern, GWL_EXSTYLE)) | extraEx;
  HWND made = CreateWindowExW(exStyle, cls, text, style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top,
                              page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  // A window made by hand starts with the system font; the page's own font makes it match the
  // template's controls and the widths measured for captions.
  if (made != nullptr) SendMessageW(made, WM_SETFONT, SendMessageW(page, WM_GETFONT, 0, 0), TRUE);
  return made;
}

// A slot's caption wider than its static: the static grows by the difference
// d. A number edit (half the slot wide) moves right into the room it leaves
// when d fits there, any other edit moves right by d; when it does not fit
// (never for other edits), the edit goes under the caption, starting where the
// caption starts, and everything after the caption moves down to make room.
void FitCaption(HWND page, HWND caption, HWND edit, const std::wstring& label, bool halfWidth, int slotWidth) {
  RECT c = WindowRectIn(caption, page);
  // The extra width the label needs. Zero or less means it already fits, and the layout stays as
  // the template has it.
  const int d = ob_ctl::GetTextWidth(label, caption) - (c.right - c.left);
  if (d <= 0) return;
  ob_ctl::ShiftWindowPlacement(caption, d, 0, true);
  // With a slot 200 wide a number edit has 100 of room: d = 60 shifts it right, d = 130 sends it
  // below. For other edits the room is 0, and d is positive here, so they go below.
  const int room = halfWidth ? slotWidth / 2 : 0;
  RECT e = WindowRectIn(edit, page);
  if (d <= room) {
    SetWindowPos(edit, nullptr, e.left + d, e.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  // A number edit keeps its width below the caption; any other edit stretches from the caption's
  // left to its own old right edge.
  const int width = halfWidth ? e.right - e.left : e.right - c.left;
  SetWindowPos(edit, nullptr, c.left, e.top, width, e.bottom - e.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The edit's height plus a third of the caption's: an edit 21 high and a caption 12 high move
  // things down by 25.
  const int down = (e.bottom - e.top) + (c.bottom - c.top) / 3;
  // The siblings after the caption in Z order are what moves, so a control's place in that order
  // decides whether it follows. LayOut measures each slot when it reaches it, and so picks up
  // shifts made for earlier slots.
  for (HWND w = GetWindow(caption, GW_HWNDNEXT); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
    ob_ctl::OffsetWindowPlacement(w, 0, down, true);
}

// A check box whose caption does not fit grows to the page's right margin (as
// far from the right edge as the box is from the left).
void FitCheckBox(HWND page, HWND box, const std::wstring& label) {
  const RECT b = WindowRectIn(box, page);
  // The text, a gap of 5 and the check mark itself.
  const int need = ob_ctl::GetTextWidth(label, box) + 5 + GetSystemMetrics(SM_CXMENUCHECK);
  if (need <= b.right - b.left) return;
  RECT client{};
  GetClientRect(page, &client);
  // In a page 400 wide, a box at 10 that is 200 wide can grow by at most 400 - 10 - 10 - 200 =
  // 180. A box already at the margin gives zero or less and is left alone.
  const int growth = std::min(need - (b.right - b.left), (client.right - b.left) - b.left - (b.right - b.left));
  if (growth > 0) ob_ctl::ShiftWindowPlacement(box, growth, 0, true);
}

// Brings the enabled state of the controls in line with the check boxes. It reads everything from
// the window, so it can be called at any time after LayOut has filled the map.
void UpdateEnabling(CPolicyParamsPage& page) {
  const bool on = IsDlgButtonChecked(page.m_hWnd, kEnabledBox) == BST_CHECKED;
  const bool dateOff = page.dateBox != 0 && IsDlgButtonChecked(page.m_hWnd, page.dateBox) != BST_CHECKED;
  for (const auto& [id, mapped] : page.mapped) {
    // With the policy on and the date box cleared, the date box is the one created control left
    // enabled; otherwise the user could not turn it on again.
    const bool enable = on && (!dateOff || id == page.dateBox);
    EnableWindow(GetDlgItem(page.m_hWnd, id), enable);
  }
  // Captions follow the policy's own check box alone, not the date box.
  for (const int caption : kSlotCaptions) EnableWindow(GetDlgItem(page.m_hWnd, caption), on);
  if (page.bits) {
    for (const int id : {kBitsList, kBitsCaption, kBitsFrame}) EnableWindow(GetDlgItem(page.m_hWnd, id), on);
  }
}

// The first 'G' parameter as a list of check boxes below the last control made.
void ShowBits(CPolicyParamsPage& page, int lastCreated) {
  HWND hwnd = page.m_hWnd;
  const rarod::policy_value_t& param = page.data->policy.values[*page.bits];
  page.bitItems = BitItems(param.text_d);
  HWND list = GetDlgItem(hwnd, kBitsList);
  // With no control created the list is placed relative to the first slot's caption instead.
  RECT below = lastCreated != 0 ? ChildRect(hwnd, lastCreated) : ChildRect(hwnd, kSlotCaptions[0]);
  const RECT caption = ChildRect(hwnd, kBitsCaption);
  const RECT frame = ChildRect(hwnd, kBitsFrame);
  RECT box = ChildRect(hwnd, kBitsList);
  // Distances are counted from the top of the last control: at top 100 the caption goes to 134,
  // the frame to 147 and the list to 154.
  const int captionTop = below.top + 34;
  SetWindowPos(GetDlgItem(hwnd, kBitsCaption), nullptr, caption.left, captionTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(list, nullptr, box.left, captionTop + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(GetDlgItem(hwnd, kBitsFrame), nullptr, frame.left, captionTop + 13, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetDlgItemTextW(hwnd, kBitsCaption, param.text_c.c_str());
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
               LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  GetClientRect(list, &box);
  std::wstring title = ob_ctl::LoadUiString(1458);
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  // Leaves room for a vertical scroll bar, so that one appearing does not bring a horizontal bar
  // with it.
  column.cx = box.right - GetSystemMetrics(SM_CXVSCROLL);
  column.pszText = title.data();
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  const std::vector<bool> checked = CheckedBits(param.text_b, page.bitItems);
  for (std::size_t i = 0; i < page.bitItems.size(); ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<wchar_t*>(page.bitItems[i].second.c_str());
    item.lParam = static_cast<LPARAM>(page.bitItems[i].first);
    const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    LVITEMW state{};
    state.stateMask = LVIS_STATEIMAGEMASK;
    // The check mark is state image 2 when set and 1 when clear. It is set after the insert
    // because a list with check boxes gives each new row the cleared image.
    state.state = INDEXTOSTATEIMAGEMASK(checked[i] ? 2 : 1);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  }
  for (const int id : {kBitsList, kBitsCaption, kBitsFrame}) ShowWindow(GetDlgItem(hwnd, id), SW_SHOW);
}

// Builds the form from the parameter records. The template's controls are hidden first but keep
// their positions, which the loop then measures slot by slot; the enabled states are set once
// everything exists.
void LayOut(CPolicyParamsPage& page) {
  HWND hwnd = page.m_hWnd;
  for (const int id : {kModelEdit, kModelCheck, kModelCombo}) ShowWindow(GetDlgItem(hwnd, id), SW_HIDE);
  for (int s = 0; s < SFormSlots::kSlots; ++s) {
    ShowWindow(GetDlgItem(hwnd, kSlotInputs[s]), SW_HIDE);
    ShowWindow(GetDlgItem(hwnd, kSlotCaptions[s]), SW_HIDE);
  }
  for (const int id : {kBitsList, kBitsCaption, kBitsFrame}) ShowWindow(GetDlgItem(hwnd, id), SW_HIDE);
  auto& params = page.data->policy.values;
  const SFormSlots plan = PlanFormSlots(params);
  int next = kFirstCreated;
  for (const SFormSlots::Entry& entry : plan.entries) {
    const rarod::policy_value_t& param = params[entry.param];
    const int slot = entry.slot;
    // Measured on each pass and not up front, since FitCaption may have moved this slot while an
    // earlier one was laid out.
    const RECT input = ChildRect(hwnd, kSlotInputs[slot]);
    const RECT caption = ChildRect(hwnd, kSlotCaptions[slot]);
    const int id = next++;
    const wchar_t kind = static_cast<wchar_t>(param.id);
    const ParamOptions options = ParamOptions::Parse(param.text_d);
    HWND made = nullptr;
    if (kind == L'C' || kind == L'S' || kind == L'D') {
      // A check box carries its own text, so it takes the whole slot, from the caption's left edge
      // to the input's right edge.
      RECT box = caption;
      box.right = input.right;
      made = CreateLike(hwnd, kModelCheck, L"BUTTON", 0, 0, box, id, param.text_c.c_str());
      if (made != nullptr) FitCheckBox(hwnd, made, param.text_c);
      CheckDlgButton(hwnd, id, IsCheckedValue(param.text_b) ? BST_CHECKED : BST_UNCHECKED);
      if (kind == L'D') page.dateBox = id;
    } else if (kind == L'R') {
      RECT combo = input;
      // The height given when a combo box is created includes its drop-down list, hence more than
      // the closed box needs.
      combo.bottom = combo.top + 120;
      made = CreateLike(hwnd, kModelCombo, L"COMBOBOX", 0, 0, combo, id, L"");
      for (const std::wstring& item : SplitValues(options.value, options.separator)) {
        SendMessageW(made, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
      }
      // The search starts before the first item. If no choice fits the stored text nothing is
      // selected, and Save asks for a choice once the page has been changed with the policy
      // enabled.
      if (!param.text_b.empty())
        SendMessageW(made, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(param.text_b.c_str()));
      SetDlgItemTextW(hwnd, kSlotCaptions[slot], param.text_c.c_str());
      ShowWindow(GetDlgItem(hwnd, kSlotCaptions[slot]), SW_SHOW);
    } else {
      RECT edit = input;
      DWORD extra = ES_AUTOHSCROLL;
      if (kind == L'N') {
        extra |= ES_NUMBER;
        // FitCaption is told about the halved width and uses the freed half as its room.
        edit.right = edit.left + (edit.right - edit.left) / 2;
      }
      if (kind == L'P') extra |= ES_PASSWORD;
      // The confirmation starts as the stored password does, so an untouched
      // pair saves what was stored.
      made = CreateLike(hwnd, kModelEdit, L"EDIT", extra, WS_EX_CLIENTEDGE, edit, id, param.text_b.c_str());
      // The limit holds for what the user types; it does not shorten the text set at creation.
      if (options.maxlen > 0) SendMessageW(made, EM_LIMITTEXT, static_cast<WPARAM>(options.maxlen), 0);
      const std::wstring label = entry.confirmation ? ob_ctl::LoadUiString(372) : param.text_c;
      SetDlgItemTextW(hwnd, kSlotCaptions[slot], label.c_str());
      ShowWindow(GetDlgItem(hwnd, kSlotCaptions[slot]), SW_SHOW);
      if (made != nullptr) {
        // The edit needs its place in the Z order before FitCaption runs, because that function
        // moves windows by walking the order.
        SetWindowPos(made, GetDlgItem(hwnd, kSlotInputs[slot]), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        FitCaption(hwnd, GetDlgItem(hwnd, kSlotCaptions[slot]), made, label, kind == L'N', input.right - input.left);
      }
    }
    if (made != nullptr) {
      // The Tab key follows the Z order, so the control is put right behind the hidden input whose
      // slot it fills.
      SetWindowPos(made, GetDlgItem(hwnd, kSlotInputs[slot]), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      // A control that could not be created gets no entry, so Save leaves its parameter's value
      // alone.
      page.mapped[id] = SMapped{entry.param, entry.confirmation};
    }
  }
  page.bits = plan.bits;
  // Ids are handed out without gaps, so next - 1 is the last one; 0 tells ShowBits that there was
  // none.
  if (page.bits) ShowBits(page, next > kFirstCreated ? next - 1 : 0);
  // What does not fit is said, and left as it is.
  std::wstring names;
  for (const std::size_t index : plan.notLaidOut) {
    if (!names.empty()) names += L", ";
    // A parameter without text_c is listed by its text_a.
    names += params[index].text_c.empty() ? params[index].text_a : params[index].text_c;
  }
  if (names.empty()) {
    ShowWindow(GetDlgItem(hwnd, kNotLaidOut), SW_HIDE);
  } else {
    SetDlgItemTextW(hwnd, kNotLaidOut, FillIn(ob_ctl::LoadUiString(16474), names).c_str());
  }
  CheckDlgButton(hwnd, kEnabledBox, page.data->policy.flag ? BST_CHECKED : BST_UNCHECKED);
  UpdateEnabling(page);
  // Must stay last: filling the list of bits raises LVN_ITEMCHANGED, which sets the flag before
  // the user has touched anything.
  page.modified = false;
}

// Focus is set after the message, since the message box takes it away. The result is always false,
// so a caller can refuse and return in one statement.
bool Refuse(HWND page, int id, const std::wstring& text) {
  SendDlgItemMessageW(page, id, EM_SETSEL, 0, -1);
  ob_ctl::ShowWzdMessage(page, text, ob_ctl::LoadAppTitle(), MB_ICONERROR);
  SetFocus(GetDlgItem(page, id));
  return false;
}

// The refusal carries the id of a format string and two values for it.
bool Refuse(HWND page, int id, const SValueRefusal& refusal) {
  const std::wstring format = ob_ctl::LoadUiString(refusal.message);
  return Refuse(page, id, ob_ctl::StrFormat(format.c_str(), refusal.first, refusal.second));
}

// True when the length is accepted; otherwise the user has already seen the message.
bool LengthAccepted(HWND page, int id, const std::wstring& text, const ParamOptions& options) {
  const auto refused = CheckTextLength(text, options);
  return !refused || Refuse(page, id, *refused);
}

// The typed value writer; false (with its message) at the first refusal.
bool Save(CPolicyParamsPage& page) {
  if (!page.modified) return true;
  HWND hwnd = page.m_hWnd;
  auto& policy = page.data->policy;
  policy.flag = IsDlgButtonChecked(hwnd, kEnabledBox) == BST_CHECKED;
  // A disabled policy stores only its flag. The parameters in the copy keep their values, and
  // half-filled fields are not checked.
  if (!policy.flag) return true;
  // A refusal part way leaves the values before it already written, but only in the sheet's copy;
  // the next Save writes them again, and Cancel drops them.
  for (auto it = page.mapped.begin(); it != page.mapped.end(); ++it) {
    const int id = it->first;
    if (it->second.confirmation) continue;
    rarod::policy_value_t& param = policy.values[it->second.param];
    const ParamOptions options = ParamOptions::Parse(param.text_d);
    switch (static_cast<wchar_t>(param.id)) {
      case L'C':
      case L'D':
      case L'S':
        param.text_b = CheckValueText(IsDlgButtonChecked(hwnd, id) == BST_CHECKED);
        break;
      case L'N': {
        long value = 0;
        if (const auto refused = CheckNumberText(ItemText(hwnd, id), options, &value)) return Refuse(hwnd, id, *refused);
        param.text_b = NumberValueText(value);
        break;
      }
      case L'P': {
        const ob_str::shredded_wstring password = SecretText(hwnd, id);
        // The check needs only the length, so it gets as many asterisks as the password has
        // characters, and the password is not copied into an ordinary string for it.
        if (const auto refused = CheckTextLength(std::wstring(password.size(), L'*'), options)) {
          return Refuse(hwnd, id, *refused);
        }
        const auto confirmation = std::next(it);
        const int confirmId = confirmation != page.mapped.end() && confirmation->second.confirmation ? confirmation->first : 0;
        // Without a confirmation control the password is compared with itself, so the test below
        // passes and confirmId is not used as 0.
        const ob_str::shredded_wstring again = confirmId != 0 ? SecretText(hwnd, confirmId) : password;
        if (again != password) return Refuse(hwnd, confirmId, ob_ctl::LoadUiString(373));
        // The protocol's record carries the text as it is sent.
        param.text_b.assign(password.data(), password.size());
        break;
      }
      case L'R': {
        HWND combo = GetDlgItem(hwnd, id);
        const int selected = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
        std::wstring text;
        if (selected >= 0) {
          const int length = static_cast<int>(SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0));
          text.assign(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, L'\0');
          SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text.data()));
          text.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
        }
        // Covers both no selection, which leaves the text empty, and a selected choice that is
        // empty itself.
        if (text.empty()) return Refuse(hwnd, id, ob_ctl::LoadUiString(300));
        param.text_b = text;
        break;
      }
      case L'T': {
        const std::wstring text = ItemText(hwnd, id);
        if (!LengthAccepted(hwnd, id, text, options)) return false;
        param.text_b = text;
        break;
      }
      default:
        break;
    }
  }
  if (page.bits) {
    HWND list = GetDlgItem(hwnd, kBitsList);
    std::vector<std::pair<std::uint32_t, bool>> items;
    for (std::size_t i = 0; i < page.bitItems.size(); ++i) {
      // The state image number sits in bits 12 to 15: 0x2000 shifted by 12 is 2, a checked row,
      // and 0x1000 gives 1, a cleared one.
      const auto image = (SendMessageW(list, LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >> 12;
      items.emplace_back(page.bitItems[i].first, image == 2);
    }
    policy.values[*page.bits].text_b = BitsValueText(items);
  }
  return true;
}

LRESULT CPolicyParamsPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  LayOut(*this);
  return TRUE;
}

LRESULT CPolicyParamsPage::OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  const int id = LOWORD(wp);
  const int code = HIWORD(wp);
  if (id == kEnabledBox ||
      (mapped.count(id) != 0 && (code == BN_CLICKED || code == EN_CHANGE || code == CBN_SELCHANGE))) {
    modified = true;
    // These two boxes are the only ones whose state other controls depend on.
    if (id == kEnabledBox || id == dateBox) UpdateEnabling(*this);
    return 0;
  }
  handled = FALSE;
  return 0;
}

LRESULT CPolicyParamsPage::OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lp);
  if (header->idFrom == kBitsList && header->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    // Selecting or focusing a row also raises this notification. Only a different state image
    // counts as an edit: 0x1000 against 0x2000 differs, while a mere selection change leaves those
    // bits equal.
    if ((change->uChanged & LVIF_STATE) != 0 && ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) != 0)
      modified = true;
    handled = FALSE;
    return 0;
  }
  if (header->code == PSN_KILLACTIVE || header->code == PSN_APPLY) {
    const bool accepted = Save(*this);
    // The two notifications refuse in different ways: TRUE keeps the page active on
    // PSN_KILLACTIVE, while PSN_APPLY needs its own code to keep the sheet open on this page. OK
    // sends both, so Save may run twice and must give the same result each time.
    return accepted ? PSNRET_NOERROR : (header->code == PSN_APPLY ? PSNRET_INVALID_NOCHANGEPAGE : TRUE);
  }
  handled = FALSE;
  return 0;
}

// ---- The list page: up to two list parameters, each a list with an input to
// add entries (an edit for 'E', an editable combo of the choices for 'L'), and
// the page's 'C' parameter. A list parameter beyond the second is not shown and
// keeps its value (each group shows and saves its own parameter).

struct SListGroup {
  // Index of the parameter in policy.values whose text this group shows and saves.
  std::size_t param = 0;
  int list, caption, edit, combo, add, remove, other;
  int input = 0;  // the edit or the combo in use
  // The separator in here is used both to split the stored text and to join it again, so the two
  // must come from the same parse.
  ParamOptions options;
};

class CPolicyListParamsPage : public CPropertyPageImpl<CPolicyListParamsPage> {
 public:
  static constexpr int IDD = 311;
  CPolicyListParamsPage(SSheetData& sheet, LPCWSTR title) : CPropertyPageImpl<CPolicyListParamsPage>(title), data(&sheet) {
    m_psp.hInstance = sheet.resources;
  }

  BEGIN_MSG_MAP(CPolicyListParamsPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

  SSheetData* data;
  std::vector<SListGroup> groups;
  // Stays -1 when the policy has no such parameter, and OnCommand then ignores the box.
  int checkParam = -1;  // the 'C' parameter on 1138
  bool modified = false;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) { return PaintWhite(dc, *data); }
  LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled);
  LRESULT OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled);
};

// Control ids in the order of the struct's fields: list, caption, edit, combo, add, remove, other.
// SetUpListPage copies a row and fills in the parameter, the input and the options.
constexpr SListGroup kListGroups[2] = {{0, 1136, 1024, 1085, 1169, 1001, 1002, 1041, 0, {}},
                                       {0, 1137, 1051, 1086, 1170, 1047, 1048, 1042, 0, {}}};

// Reads the entries in the order the box shows them, which is also the order they are saved in.
// Each buffer has room for the terminator the message writes.
std::vector<std::wstring> ListEntries(HWND list) {
  std::vector<std::wstring> entries;
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const int length = static_cast<int>(SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
    std::wstring text(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
    entries.push_back(text);
  }
  return entries;
}

// Sets the enabled states of both groups and also marks the page as modified, so any call that is
// not caused by the user has to clear the flag afterwards.
void UpdateListGroups(CPolicyListParamsPage& page, bool comboSelection = false) {
  HWND hwnd = page.m_hWnd;
  const bool on = IsDlgButtonChecked(hwnd, kEnabledBox) == BST_CHECKED;
  EnableWindow(GetDlgItem(hwnd, 1138), on);
  for (const SListGroup& group : page.groups) {
    for (const int id : {group.caption, group.input, group.list}) EnableWindow(GetDlgItem(hwnd, id), on);
    const bool selected = SendDlgItemMessageW(hwnd, group.list, LB_GETSELCOUNT, 0, 0) > 0;
    EnableWindow(GetDlgItem(hwnd, group.remove), on && selected);
    bool canAdd = !TrimBlanks(ItemText(hwnd, group.input)).empty();
    // When CBN_SELCHANGE arrives the combo's edit part still holds the old text, so a selected
    // item counts as something to add even if that text is blank.
    if (comboSelection && group.input == group.combo) {
      canAdd = canAdd || SendDlgItemMessageW(hwnd, group.combo, CB_GETCURSEL, 0, 0) >= 0;
    }
    EnableWindow(GetDlgItem(hwnd, group.add), on && canAdd);
  }
  page.modified = true;
}

void SetUpListPage(CPolicyListParamsPage& page) {
  HWND hwnd = page.m_hWnd;
  for (const SListGroup& model : kListGroups) {
    for (const int id : {model.list, model.caption, model.edit, model.combo, model.add, model.remove, model.other})
      ShowWindow(GetDlgItem(hwnd, id), SW_HIDE);
  }
  ShowWindow(GetDlgItem(hwnd, 1138), SW_HIDE);
  auto& params = page.data->policy.values;
  const std::vector<std::size_t> lists = ListParamIndexes(params);
  std::wstring hidden;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const rarod::policy_value_t& param = params[lists[k]];
    // No group is made for these, so OnNotify has nothing that would write them and they keep
    // their stored text.
    if (k >= 2) {
      if (!hidden.empty()) hidden += L", ";
      hidden += param.text_c.empty() ? param.text_a : param.text_c;
      continue;
    }
    SListGroup group = kListGroups[k];
    group.param = lists[k];
    group.options = ParamOptions::Parse(param.text_d);
    // An 'L' parameter offers choices in the combo, any other list parameter uses the plain edit.
    // The control not in use stays hidden.
    group.input = param.id == 'L' ? group.combo : group.edit;
    SetDlgItemTextW(hwnd, group.caption, param.text_c.c_str());
    for (const std::wstring& entry : SplitValues(param.text_b, group.options.separator)) {
      SendDlgItemMessageW(hwnd, group.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    }
    if (param.id == 'L') {
      for (const std::wstring& choice : SplitValues(group.options.value, group.options.separator)) {
        SendDlgItemMessageW(hwnd, group.combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.c_str()));
      }
    }
    for (const int id : {group.list, group.caption, group.input, group.add, group.remove, group.other})
      ShowWindow(GetDlgItem(hwnd, id), SW_SHOW);
    page.groups.push_back(group);
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].id != 'C') continue;
    CheckDlgButton(hwnd, 1138, IsCheckedValue(params[i].text_b) ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextW(hwnd, 1138, params[i].text_c.c_str());
    ShowWindow(GetDlgItem(hwnd, 1138), SW_SHOW);
    // Each further 'C' parameter takes over the same box, so the last one found is the one edited
    // here.
    page.checkParam = static_cast<int>(i);
  }
  if (hidden.empty()) {
    ShowWindow(GetDlgItem(hwnd, kNotLaidOut), SW_HIDE);
  } else {
    SetDlgItemTextW(hwnd, kNotLaidOut, FillIn(ob_ctl::LoadUiString(16474), hidden).c_str());
  }
  CheckDlgButton(hwnd, kEnabledBox, page.data->policy.flag ? BST_CHECKED : BST_UNCHECKED);
  UpdateListGroups(page);
  // UpdateListGroups has just set the flag; cleared here, it means changes by the user from now
  // on.
  page.modified = false;
}

// Adds the trimmed input to the list. With Temp in the list, typing temp between blanks adds
// nothing and leaves the typed text in place; after a successful add the input is emptied for the
// next entry.
void AddEntry(CPolicyListParamsPage& page, const SListGroup& group) {
  HWND hwnd = page.m_hWnd;
  const std::wstring text = TrimBlanks(ItemText(hwnd, group.input));
  if (text.empty()) return;
  for (const std::wstring& entry : ListEntries(GetDlgItem(hwnd, group.list))) {
    if (IsNameTaken(text, {entry})) return;  // the same but for letter case
  }
  SendDlgItemMessageW(hwnd, group.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SendDlgItemMessageW(hwnd, group.input, EM_SETSEL, 0, -1);
  SendDlgItemMessageW(hwnd, group.input, WM_CLEAR, 0, 0);
  SetDlgItemTextW(hwnd, group.input, L"");
}

void RemoveEntries(CPolicyListParamsPage& page, const SListGroup& group) {
  HWND list = GetDlgItem(page.m_hWnd, group.list);
  const int count = static_cast<int>(SendMessageW(list, LB_GETSELCOUNT, 0, 0));
  // Covers an empty selection and the negative error value, which must not become the size of the
  // vector.
  if (count <= 0) return;
  std::vector<int> selected(static_cast<std::size_t>(count));
  SendMessageW(list, LB_GETSELITEMS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(selected.data()));
  // Read before anything is deleted, since the text of a single removed entry is needed below.
  const std::vector<std::wstring> entries = ListEntries(list);
  // Deleting from the end keeps the remaining indexes valid: with rows 1 and 3 selected, removing
  // 1 first would turn row 3 into row 2.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(*it), 0);
  }
  // A single removed entry goes back into the input, so it can be corrected and added again.
  if (count == 1 && static_cast<std::size_t>(selected[0]) < entries.size()) {
    SetDlgItemTextW(page.m_hWnd, group.input, entries[static_cast<std::size_t>(selected[0])].c_str());
  }
}

LRESULT CPolicyListParamsPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  SetUpListPage(*this);
  return TRUE;
}

LRESULT CPolicyListParamsPage::OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  const int id = LOWORD(wp);
  const int code = HIWORD(wp);
  if (id == kEnabledBox) {
    UpdateListGroups(*this);
    return 0;
  }
  if (id == 1138 && checkParam >= 0) {
    // The box is written to the copy at once, while the lists wait for OnNotify.
    data->policy.values[static_cast<std::size_t>(checkParam)].text_b =
        CheckValueText(IsDlgButtonChecked(m_hWnd, 1138) == BST_CHECKED);
    modified = true;
    return 0;
  }
  // Finds the group a notification belongs to. Add and remove act first and then fall through to
  // the update, as do changes of the input or the list selection; anything else moves on to the
  // next group.
  for (const SListGroup& group : groups) {
    if (id == group.add) {
      AddEntry(*this, group);
    } else if (id == group.remove) {
      RemoveEntries(*this, group);
    } else if (!((id == group.input && (code == EN_CHANGE || code == CBN_EDITCHANGE || code == CBN_SELCHANGE)) ||
                 (id == group.list && code == LBN_SELCHANGE))) {
      continue;
    }
    UpdateListGroups(*this, id == group.combo && code == CBN_SELCHANGE);
    return 0;
  }
  handled = FALSE;
  return 0;
}

LRESULT CPolicyListParamsPage::OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lp);
  if (header->code != PSN_KILLACTIVE && header->code != PSN_APPLY) {
    handled = FALSE;
    return 0;
  }
  // This page has no checks that could refuse, so it always lets the user leave. Unlike the form,
  // it writes the lists even when the policy is switched off.
  if (modified) {
    auto& policy = data->policy;
    policy.flag = IsDlgButtonChecked(m_hWnd, kEnabledBox) == BST_CHECKED;
    for (const SListGroup& group : groups) {
      policy.values[group.param].text_b =
          JoinValues(ListEntries(::GetDlgItem(m_hWnd, group.list)), group.options.separator);
    }
  }
  return PSNRET_NOERROR;
}

// The information page: the policy's quoted name, then " - " and the
// description when there is one.
class CPolicyInfoPage : public CPropertyPageImpl<CPolicyInfoPage> {
 public:
  static constexpr int IDD = 312;
  CPolicyInfoPage(SSheetData& sheet, LPCWSTR title) : CPropertyPageImpl<CPolicyInfoPage>(title), m_data(&sheet) {
    m_psp.hInstance = sheet.resources;
  }

  // The page handles no WM_NOTIFY message, so it takes no part in saving and only reads the shared
  // copy.
  BEGIN_MSG_MAP(CPolicyInfoPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    std::wstring text = L"\"" + m_data->policy.text_b + L"\"";
    if (!m_data->policy.text_c.empty()) text += L" - " + m_data->policy.text_c;
    SetDlgItemTextW(m_hWnd, 1160, text.c_str());
    return TRUE;
  }
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) { return PaintWhite(dc, *m_data); }

  SSheetData* m_data;
};

// The sheet being opened on this thread (its callback has no data of its own).
thread_local SSheetData* g_opening = nullptr;

int CALLBACK SheetCallback(HWND sheet, UINT msg, LPARAM) {
  // At this point the sheet's window and its buttons exist, so they can be restyled.
  if (msg != PSCB_INITIALIZED) return 0;
  MakeSheetFlat(sheet);
  // OK and Cancel are the console's blue buttons.
  if (g_opening != nullptr) {
    for (const int id : {IDOK, IDCANCEL}) {
      auto button = std::make_unique<ob_ctl::CBlueButton>();
      HWND item = GetDlgItem(sheet, id);
      // The wrapper must live as long as the button it is attached to, so it is stored in the
      // sheet's data. If attaching fails it is dropped, and the plain button remains.
      if (item != nullptr && button->Attach(item)) g_opening->buttons.push_back(std::move(button));
    }
  }
  return 0;
}

}  // namespace

std::wstring FillIn(const std::wstring& format, const std::wstring& text) {
  for (const wchar_t* mark : {L"%ls", L"%s"}) {
    const std::size_t at = format.find(mark);
    if (at != std::wstring::npos) return format.substr(0, at) + text + format.substr(at + std::wcslen(mark));
  }
  return format;
}

std::wstring PolicySheetCaption(const std::wstring& format, const std::wstring& name) {
  // FillIn would return such a format without the name in it, so the name alone becomes the
  // caption.
  if (format.find(L"%s") == std::wstring::npos && format.find(L"%ls") == std::wstring::npos) return name;
  return FillIn(format, name);
}

// Runs the sheet and returns true only when it closed with OK; on Cancel or an error the caller's
// policy is untouched. The data is declared before the pages, so it is destroyed after them.
bool EditPolicyValues(HWND parent, rarod::policy_info_t& policy, HINSTANCE resources) {
  SSheetData data;
  data.policy = policy;
  data.resources = resources;
  data.white.Attach(CreateSolidBrush(RGB(255, 255, 255)));
  // The titles are kept in named strings because the pages are given pointers into them.
  const std::wstring formTitle = ob_ctl::LoadUiString(208);
  const std::wstring infoTitle = ob_ctl::LoadUiString(16409);
  // A policy with a list parameter is edited on the list page, any other on the form.
  std::optional<CPolicyParamsPage> form;
  std::optional<CPolicyListParamsPage> list;
  if (NeedsListSheet(policy)) {
    list.emplace(data, formTitle.c_str());
  } else {
    form.emplace(data, formTitle.c_str());
  }
  CPolicyInfoPage info(data, infoTitle.c_str());
  // Exactly one of the two optional pages has been made, so the other can be read without a test.
  PROPSHEETPAGEW pages[2] = {list ? list->m_psp : form->m_psp, info.m_psp};
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  // The pages are passed as an array of structures and not as handles, there is no Apply button,
  // and the callback is used.
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_USECALLBACK;
  header.pfnCallback = &SheetCallback;
  header.hwndParent = parent;
  header.hInstance = resources;
  const std::wstring caption = PolicySheetCaption(ob_ctl::LoadUiString(kSheetCaption), policy.text_b);
  header.pszCaption = caption.c_str();
  header.nPages = 2;
  header.ppsp = pages;
  // The previous value is put back afterwards, so a sheet opened on this thread while another is
  // being set up does not lose the outer one's data.
  SSheetData* const outer = std::exchange(g_opening, &data);
  const INT_PTR result = PropertySheetW(&header);
  g_opening = outer;
  if (result != 1) return false;
  // Only the values and the flag are copied back, the two things the pages can change.
  policy.values = data.policy.values;
  policy.flag = data.policy.flag;
  return true;
}

}  // namespace markers
