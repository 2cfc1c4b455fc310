// The console's events page (dialog 175): the events the filter admits in a
// list (1023), newest first, kept current by timer 666 (incremental ticks, a
// full refill every so many), the details dialog with previous/next steps,
// clearing, audit settings, suppression and saving. The first load fetches on
// the page's loader thread (the rows are placed on the window thread when the
// host shows the page); fills, suppression and letting codes through call the
// daemon on the page's worker (console::CPageCalls). The list holds no texts:
// the page keeps its rows (an event each) in their order and formats a cell
// when the list asks for it to draw it. The details' event body and the save
// (its events, their bodies and the file) are read and written on the page's
// worker too: the details dialog opens, or takes its new event, with the
// answer, and a failed save's box comes after it. The refresh settings are
// read on the worker as the page is shown; the timer starts with their answer.
//
// The dialogs other areas own come in through SEventsPageSeams (the details
// dialog through IEventDetailsView); a seam left empty logs that the dialog is
// not in this build and does nothing. Window thread only, but Load.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audit/audit-dialogs.h"
#include "controls/skin-control.h"
#include "console-pages/console-page.h"
#include "console-pages/data-loader.h"
#include "console-pages/page-calls.h"
#include "console-pages/general-page.h"
#include "events-core.h"
#include "filter-pane.h"
#include "ui-console/skin-list-view.h"

namespace admin_events {

inline constexpr UINT_PTR kRefreshTimerId = 666;

// The seven texts the details dialog shows.
// The event details dialog's texts and its owner are the audit dialogs' own
// (the one details dialog the console has).
using EventDetails = admin_audit::SEventDetails;
using admin_audit::IEventDetailsOwner;

// The event details dialog as the page drives it.
class IEventDetailsView {
 public:
  virtual ~IEventDetailsView() = default;
  virtual void SetDetails(const EventDetails& details) = 0;
  virtual void SetPosition(int row, int rows) = 0;
  virtual bool HasWindow() const = 0;
  // Modal over `parent`; the dialog's previous/next call owner->Navigate.
  virtual INT_PTR DoModal(HWND parent) = 0;
  // The window the wrap questions are asked over.
  virtual HWND Window() const = 0;
};

// The events list: owner data, whose rows the page holds in their order and
// answers for (texts and images as they are drawn). The page sorts its rows: a
// header click asks it through `sortRows`, and the list shows the arrow.
class CEventsListCtrl : public ob_console::CSkinListViewCtrl {
 public:
  std::function<void(int column, bool descending)> sortRows;

  BEGIN_MSG_MAP(CEventsListCtrl)
    MESSAGE_HANDLER(WM_NOTIFY, OnHeaderNotify)
    CHAIN_MSG_MAP(ob_console::CSkinListViewCtrl)
  END_MSG_MAP()

  // Marks the sort the rows are in (the header's arrow), without sorting.
  void ShowSort(int column, bool descending);

 private:
  LRESULT OnHeaderNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
};

struct SEventsPageSeams {
  std::function<std::unique_ptr<IEventDetailsView>(IEventDetailsOwner* owner)> details;
  // Yes/No question (text and caption are UI string ids); true for Yes.
  std::function<bool(HWND over, unsigned captionId, unsigned textId)> ask;
  std::function<void(HWND over, unsigned textId)> inform;
  std::function<void(HWND over, unsigned textId, const std::exception& error)> error;
  // The export dialog: false when cancelled.
  std::function<bool(HWND page, std::wstring& path, bool& selectedOnly, int& filterIndex)> chooseExportFile;
  std::function<INT_PTR(HWND page)> clearEvents;    // IDOK when events were cleared
  std::function<void(HWND page)> auditSettings;
  // The refresh options (interval s, full refresh frequency); the console's
  // settings from the server by default.
  std::function<void(int& interval, int& frequency)> refreshOptions;
  // The find dialog: shows `text` first, gives the typed text back; false
  // when cancelled.
  std::function<bool(HWND page, std::wstring& text)> findText;
};

// The seams with the console's own message boxes and file dialog.
SEventsPageSeams DefaultEventsPageSeams(HINSTANCE resources);

// Posted by the page to itself: the details dialog opens from its own message,
// not from within the answer that brought its body (the answers of the
// dialog's steps are applied while it is open).
inline constexpr UINT kOpenDetailsMessage = WM_USER + 4;

// The find in the list: Ctrl+F asks for the text and finds it down the list;
// F3 finds it again down, Shift+F3 up (F3 before any text asks for it). The
// keys become these commands of the page.
inline constexpr int kFindCommand = 1090, kFindNextCommand = 1091, kFindPreviousCommand = 1092;
// "No event of the list holds the text": the box of a find that found nothing.
inline constexpr unsigned kFindNotFoundText = 10180;

class CEventsPage : public console::CConsolePageImpl<CEventsPage>,
                   public IEventDetailsOwner,
                   public IEventsFilterOwner {
 public:
  static constexpr int IDD = 175;
  explicit CEventsPage(HINSTANCE resources = nullptr, SEventsPageSeams seams = {});
  ~CEventsPage() override;

  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_loaded; }
  // A daemon call of a command is out (queued, running or not yet applied).
  bool CallsOut() const { return m_calls.Busy(); }
  void Load();
  bool Receive(const console::ConsoleMessage& message);
  void OnLoaderQuestion() { m_loader.RunQuestions(); }
  void Navigate(int step) override;
  // F5 and Tab as every page has them, then the find's keys.
  bool PreTranslateMessage(MSG* message);
  // Finds `text` in the rows' texts as the list shows them (any cell, without
  // regard to case, taken literally) from the focused row in the direction of
  // `step`, round past the end; the row found is then selected alone and
  // focused, and none found leaves the selection and says so. No daemon call.
  void Find(const std::wstring& text, int step);
  const std::wstring& FindText() const { return m_findText; }

  // The filter pane's values the next fill builds its filter from.
  SFilterPaneValues& FilterValues() { return m_pane.Values(); }
  CEventsFilterDlg& FilterPane() { return m_pane; }
  void OnFilterApplied() override { Reload(true, true); }
  // Puts `text` into the body text with every other value at its default but
  // the trait masks.
  void ApplyTextFilter(const std::wstring& text);

  // Tests' view.
  const std::map<std::uint32_t, rarod::record_t>& Events() const { return m_events; }
  bool TimerRunning() const { return m_timerRunning; }
  unsigned TickCount() const { return m_ticks.Count(); }
  int Rows() const;
  std::uint32_t RowId(int row) const;
  std::vector<int> SelectedRows() const;
  std::wstring CellText(int row, int column) const;
  // The details of a row's event as the page knows them, the description
  // being the default text (the daemon's body replaces it when it answers);
  // empty when the page no longer holds the event. No daemon call.
  EventDetails GetEventDetails(int row);

  BEGIN_MSG_MAP(CEventsPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(1012, OnRefreshCommand)
    COMMAND_ID_HANDLER(1016, OnDetailsCommand)
    COMMAND_ID_HANDLER(1018, OnClearEvents)
    COMMAND_ID_HANDLER(1020, OnSaveEvents)
    COMMAND_ID_HANDLER(1019, OnAuditSettings)
    COMMAND_ID_HANDLER(1021, OnSuppressEvents)
    COMMAND_ID_HANDLER(1022, OnUnsuppressEvents)
    COMMAND_ID_HANDLER(kFindCommand, OnFindCommand)
    COMMAND_ID_HANDLER(kFindNextCommand, OnFindCommand)
    COMMAND_ID_HANDLER(kFindPreviousCommand, OnFindCommand)
    NOTIFY_HANDLER(1023, LVN_ITEMCHANGED, OnItemChanged)
    NOTIFY_HANDLER(1023, LVN_ITEMACTIVATE, OnItemActivate)
    NOTIFY_HANDLER(1023, LVN_GETDISPINFOW, OnGetDispInfo)
    COMMAND_CODE_HANDLER(console::kRefreshCommand, OnRefreshCommand)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_USER + 2, OnShown)
    MESSAGE_HANDLER(WM_USER + 3, OnHiding)
    MESSAGE_HANDLER(kOpenDetailsMessage, OnOpenDetails)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    if (uMsg == WM_NOTIFY && m_list.m_hWnd &&
        reinterpret_cast<LPNMHDR>(lParam)->hwndFrom == m_list.m_hWnd &&
        reinterpret_cast<LPNMHDR>(lParam)->code == NM_CUSTOMDRAW) {
      if (m_list.ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE;
    }
    CHAIN_MSG_MAP(console::CConsolePageImpl<CEventsPage>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRefreshCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnDetailsCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnClearEvents(WORD, WORD, HWND, BOOL&);
  LRESULT OnSaveEvents(WORD, WORD, HWND, BOOL&);
  LRESULT OnAuditSettings(WORD, WORD, HWND, BOOL&);
  LRESULT OnSuppressEvents(WORD, WORD, HWND, BOOL&);
  LRESULT OnUnsuppressEvents(WORD, WORD, HWND, BOOL&);
  LRESULT OnFindCommand(WORD, WORD id, HWND, BOOL&);
  LRESULT OnItemChanged(int, LPNMHDR, BOOL&);
  LRESULT OnItemActivate(int, LPNMHDR, BOOL&);
  LRESULT OnGetDispInfo(int, LPNMHDR, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHiding(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOpenDetails(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);

  void SetupList();
  void LoadEvents();
  void Reload(bool keepPosition, bool full);
  void SaveSelection();
  // Fills the list from the daemon on the page's worker (the traits first when
  // not read yet); the rows, the selection and the position when it answers.
  void FillList(bool keepPosition, bool full);
  void FetchEvents(std::optional<std::uint32_t> anchor, bool full);
  void FillFailed(const std::exception& error);
  // Full: a row for every event held; else a row more for each event after
  // `after`. The rows then go where sorting them again puts them (a new row
  // after the old rows it ties with), each selection on its event.
  void AddRows(bool full, std::uint32_t after);
  // Sorts the rows by the list's sort column and direction, stably.
  void SortRows();
  // The rows' states (selected, focused) by event id; set on the rows again
  // after they moved (the list keeps owner data's states by row).
  std::map<std::uint32_t, UINT> RowStates() const;
  void SetRowStates(const std::map<std::uint32_t, UINT>& states);
  // The text a cell shows.
  std::wstring CellTextOf(const rarod::record_t& r, int column);
  void UpdateControls();
  void ShowDetails();
  // GetEventDetails, with the id of the event whose body is to be read (none
  // when the event is gone or its texts could not be made).
  std::optional<std::uint32_t> DetailsWithoutBody(int row, EventDetails* details);
  // The row's details with the body read on the page's worker, handed to
  // `show` with the answer (a failed read's box first, the default text kept).
  void ReadDetails(int row, std::function<void(const EventDetails&)> show);
  void StartRefreshTimer();
  void SetRefreshTimer(int interval, int frequency);
  void StopRefreshTimer();
  const CEventTraitsTable& Traits();
  std::wstring Text(unsigned id) const;
  bool AskYesNo(HWND over, unsigned caption, unsigned text);
  void Inform(unsigned text);
  void ShowError(unsigned text, const std::exception& e);
  std::vector<std::uint32_t> SelectedIds() const;
  int FindRow(std::uint32_t id) const;
  void SelectOnly(int row);

  HINSTANCE m_resources;
  SEventsPageSeams m_seams;
  CEventsListCtrl m_list;
  // The list's rows in their order: an event id each (m_events holds it).
  std::vector<std::uint32_t> m_rows;
  std::wstring m_cellText;  // the last cell text the list asked for
  std::wstring m_findText;  // the text the last find looked for
  bool m_placingRows = false;  // the selection is being put back on its events
  // The skinned controls of the page's INI layout (175).
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_skins;
  CEventsFilterDlg m_pane;
  std::optional<CEventTraitsTable> m_traits;
  std::unique_ptr<IEventDetailsView> m_details;
  unsigned m_detailsAsked = 0;  // the details commands so far: only the last one's answer shows
  std::wstring m_timeFormat;
  std::mutex m_lock;  // the pending text and dirty flag, between Receive and Load
  std::wstring m_pendingText;
  bool m_dirty = false;
  bool m_rowsPending = false;  // the loader fetched; rows are made when shown
  std::map<std::uint32_t, rarod::record_t> m_events;
  std::map<std::uint32_t, UINT> m_savedSelection;
  bool m_timerRunning = false;
  unsigned m_timerStarts = 0;  // the starts asked, so a stale settings' answer starts nothing
  CRefreshCount m_ticks;
  bool m_busy = false;
  // The resizing: the template's client size (the smallest laid out) and each
  // control's place in it.
  SIZE m_initialSize{};
  std::map<int, RECT> m_initialRects;
  std::atomic<bool> m_loaded{false};
  console::CPageCalls m_calls;  // the commands' daemon calls
  console::CDataLoader<CEventsPage> m_loader;
};

}  // namespace admin_events
