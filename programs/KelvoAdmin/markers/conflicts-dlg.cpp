#include "programs/KelvoAdmin/markers/conflicts-dlg.h"

#include <exception>

#include "cmid/cmid.h"
#include "commonlib/utf8.h"
#include "controls/control-factories.h"
#include "controls/wizard.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "ui-console/list-paint.h"
#include "ui-console/column-layout.h"

namespace markers {
namespace {

constexpr UINT kRefreshCode = 1042;

void ShowError(HWND parent, unsigned id, const std::exception& error) {
  ob_ctl::ShowWzdMessage(parent, ob_ctl::LoadUiString(id) + L"\n\n" + ::FromUtf8(error.what()),
                         ob_ctl::LoadAppTitle(), MB_ICONERROR);
}

}  // namespace

CSmarkerConflictsDlg::CSmarkerConflictsDlg(std::int32_t partakerType, const console::CSmarkersCache* cache,
                                           ConflictEntries entries, HINSTANCE resources)
    : m_resources(resources),
      m_white(CreateSolidBrush(RGB(255, 255, 255))),
      m_conflicts(partakerType, cache, std::move(entries)) {}

CSmarkerConflictsDlg::~CSmarkerConflictsDlg() {
  if (m_images != nullptr) ImageList_Destroy(m_images);
  DeleteObject(m_white);
}

INT_PTR CSmarkerConflictsDlg::DoModal(HWND parent) {
  return DialogBoxParamW(m_resources, MAKEINTRESOURCEW(IDD), parent, &Proc, reinterpret_cast<LPARAM>(this));
}

std::vector<COLORREF> CSmarkerConflictsDlg::GetCategoryColors(HWND, int row) {
  const SConflictRecord* record = m_conflicts.RecordAt(m_model, row);
  if (record == nullptr) return {};
  const auto colours = m_conflicts.CategoryColors(*record);
  return {colours.begin(), colours.end()};
}

int CSmarkerConflictsDlg::GetLevelId(HWND, int row) {
  const SConflictRecord* record = m_conflicts.RecordAt(m_model, row);
  return record == nullptr ? 0 : static_cast<int>(m_conflicts.LevelId(*record));
}

INT_PTR CALLBACK CSmarkerConflictsDlg::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lp);
  auto* self = reinterpret_cast<CSmarkerConflictsDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (self == nullptr) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      self->m_hwnd = hwnd;
      self->OnInit();
      return FALSE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(self->m_white);
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      if (id == 1108 || id == 1115) return TRUE;  // enabled by the rules, no action of their own
      if (id == kRefreshLink || HIWORD(wp) == kRefreshCode) {
        self->OnRefresh();
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      if (header->hwndFrom != self->m_list.m_hWnd) return FALSE;
      LRESULT result = 0;
      if (header->code == static_cast<UINT>(NM_CUSTOMDRAW) &&
          self->m_list.ProcessWindowMessage(hwnd, msg, wp, lp, result)) {
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
      }
      if (header->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
        POINT cursor{};
        GetCursorPos(&cursor);
        ScreenToClient(self->m_list.m_hWnd, &cursor);
        if (cursor.x > 16) self->UpdateLinks();
      }
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, SendMessageW(header->hwndFrom, OCM__BASE + WM_NOTIFY, wp, lp));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void CSmarkerConflictsDlg::OnInit() {
  CWindow(m_hwnd).CenterWindow(GetParent(m_hwnd));
  for (const int id : {kRefreshLink, 1108, 1115}) {
    ob_ctl::ISkinControl* made = nullptr;
    if (HWND item = GetDlgItem(m_hwnd, id)) {
      if (ob_ctl::CreateHotLink(item, made, 0, 0, 0, 400, true, L"", L"") && made != nullptr) {
        m_controls.emplace_back(made);
      }
    }
  }
  ob_ctl::ISkinControl* close = nullptr;
  if (ob_ctl::CreateBlueButton(GetDlgItem(m_hwnd, IDCANCEL), close, 0, 0, 0, L"") && close != nullptr) {
    m_controls.emplace_back(close);
  }
  HWND list = GetDlgItem(m_hwnd, kListId);
  m_list.SubclassWindow(list);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FLATSB | LVS_EX_FULLROWSELECT,
               LVS_EX_FLATSB | LVS_EX_FULLROWSELECT);
  m_list.SetColumnSource(this);
  m_list.SetMarkerColumns(1, 2);
  RECT client{};
  GetClientRect(list, &client);
  const int w = client.right - client.left - GetSystemMetrics(SM_CXVSCROLL);
  const std::pair<unsigned, int> columns[] = {{141, 2 * w / 5}, {248, w / 5}, {249, w / 5}, {1453, w / 5}};
  for (int i = 0; i < 4; ++i) {
    ob_console::InsertColumn(list, i, ob_ctl::LoadUiString(columns[i].first), columns[i].second);
  }
  m_images = ob_console::LoadSquareImageList(121, m_resources);
  if (m_images) {
    m_list.SetImageList(m_images, LVSIL_SMALL);
  }
  m_list.SetDataSource(&m_model);
  FillList();
  UpdateLinks();
}

void CSmarkerConflictsDlg::FillList() {
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  InvalidateRect(m_hwnd, nullptr, TRUE);
  m_model.Clear();
  SendMessageW(m_list.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
  m_list.UpdateItemCount();
  try {
    m_conflicts.Fill(m_model, [](unsigned id) { return ob_ctl::LoadUiString(id); });
  } catch (const std::exception& error) {
    ShowError(m_hwnd, 167, error);
  }
  m_list.UpdateItemCount();
  SetCursor(old);
}

void CSmarkerConflictsDlg::UpdateLinks() {
  EnableWindow(GetDlgItem(m_hwnd, 1108), SendMessageW(m_list.m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0) != 0);
  EnableWindow(GetDlgItem(m_hwnd, 1115), SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0) > 0);
}

void CSmarkerConflictsDlg::OnRefresh() {
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  InvalidateRect(m_hwnd, nullptr, TRUE);
  try {
    const std::optional<rarod::creds_t> creds =
        m_credentials ? m_credentials(m_hwnd) : std::optional<rarod::creds_t>(rarod::creds_t{});
    if (!creds) {
      SetCursor(old);
      return;  // declined: the list stays as it is
    }
    const bool left = m_conflicts.Recheck([&](const std::wstring& name) {
      std::vector<rarod::smarker_conflict_t> found;
      cmidCheckSmarkersConsistency(*creds, name, &found);
      return found;
    });
    if (!left) {
      SetCursor(old);
      ob_ctl::ShowWzdMessage(m_hwnd, ob_ctl::LoadUiString(1451), ob_ctl::LoadAppTitle(), MB_OK);
      EndDialog(m_hwnd, IDCANCEL);
      return;
    }
    FillList();
    UpdateLinks();
  } catch (const std::exception& error) {
    SetCursor(old);
    ShowError(m_hwnd, 1452, error);
    return;
  }
  SetCursor(old);
}

}  // namespace markers
