// The guest files dialog (476): the files inside one machine's guest system
// whose checksums the daemon keeps (call 121), a checksum file imported for the
// machine (122, the file naming the machine), and files taken out of control
// (123, all selected rows in one call; on failure no row goes). The list keeps
// its column layout ("GuestFiles") between openings; a failure to store it when
// the dialog closes is logged, never thrown out of the window procedure.
// Window thread only; the calls are synchronous.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/obtained-creds.h"
#include "platform/ui/atl/atlgdi.h"
#include "console-pages/page-calls.h"
#include "platform/ui/atl/atlwin.h"
#include "rarod/records-inventory.h"
#include "ui-console/skin-list-view.h"

namespace integrity {

struct SGuestFilesSeams {
  // The vCenter credentials, asked on the window thread; the news of ones just
  // asked goes first on the dialog's worker.
  std::function<std::optional<console::SObtainedCreds>(HWND parent)> credentials;
  std::function<bool(HWND over, const std::wstring& text)> ask;
  std::function<void(HWND over, const std::wstring& text)> inform;
  std::function<void(HWND over, unsigned textId, const std::exception& error)> error;
  // The open-file dialog with the initial name (the mask); none: cancelled.
  std::function<std::optional<std::wstring>(HWND over, const std::wstring& mask)> openFile;
  // Where the list's layout goes when the dialog closes (may throw); empty:
  // the console's settings store.
  std::function<void(HWND list)> storeLayout;
};

class CGuestFilesDlg : public CDialogImpl<CGuestFilesDlg> {
 public:
  enum { IDD = 476 };
  static constexpr int kList = 1349;
  static constexpr int kImport = 1350;
  static constexpr int kCancelControl = 1002;

  CGuestFilesDlg(std::wstring vmUid, HINSTANCE resources, SGuestFilesSeams seams);
  ~CGuestFilesDlg() override;

  // What the list shows (tests).
  std::vector<std::wstring> Rows() const;
  void SelectRows(const std::vector<int>& rows);
  void Import();
  void CancelControl();
  // A daemon call is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  BEGIN_MSG_MAP(CGuestFilesDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    COMMAND_ID_HANDLER(kImport, OnCommand)
    COMMAND_ID_HANDLER(kCancelControl, OnCommand)
    COMMAND_ID_HANDLER(IDCANCEL, OnCommand)
    COMMAND_HANDLER(kList, 1040, OnCommand)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnColour)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnColour)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
  END_MSG_MAP()

 private:
  // Window thread: the credentials, the news of ones just asked queued first on m_calls.
  std::optional<rarod::creds_t> Credentials();
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnColour(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  std::wstring Text(unsigned id) const;
  // Reads the machine's files on the dialog's worker; the rows when they answer.
  void LoadList();
  void UpdateButtons();

  std::wstring m_uid;
  HINSTANCE m_resources;
  SGuestFilesSeams m_seams;
  ob_console::CSkinListViewCtrl m_list;
  std::vector<std::shared_ptr<std::wstring>> m_rowTexts;  // each row's lParam points at one
  CBrush m_white;
  SIZE m_initialSize{};
  std::vector<std::pair<int, RECT>> m_initialRects;
  console::CPageCalls m_calls;  // the dialog's daemon calls, off its thread
};

}  // namespace integrity
