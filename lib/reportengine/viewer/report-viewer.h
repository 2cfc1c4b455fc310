// The report viewer control on the window layer: the hosted control's
// toolbar (page navigation, zoom, find, export to PDF and spreadsheet through
// the save dialog, refresh) over the print layout of its report, a page at a
// time.
//
// Created by `Create` as a child window of the class "ReportViewer"; the window
// owns the object, which goes with it (WM_NCDESTROY). Every member is called
// on the window's thread. `RefreshReport` processes a copy of the local report
// on a worker thread; the events come back on the window's thread through its
// message queue, so a caller's message loop must run. Printing is the host's:
// SetPrintCommand adds its button to the toolbar.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/user/winuser.h"
#include "reportengine/local-report.h"

namespace reportengine {

class CReportViewer {
 public:
  // The toolbar's commands (WM_COMMAND identifiers of its buttons).
  enum ECommand : int {
    kFirst = 0x5101, kPrevious, kNext, kLast, kZoomOut, kZoomIn, kFind, kFindNext, kExportPdf, kExportExcel, kRefresh,
    kPageLabel, kZoomLabel, kFindText, kPrint,
  };
  static constexpr int kToolbarHeight = 28;
  static constexpr int kMargin = 10;  // grey around the page

  static CReportViewer* Create(HWND parent, int x, int y, int width, int height, int id);
  static CReportViewer* FromWindow(HWND hwnd);

  HWND Window() const { return m_hwnd; }
  CLocalReport& LocalReport() { return m_report; }

  // Drops the report (definition, data sources, parameters) and the pages.
  void Reset();
  // Empties the display.
  void Clear();
  // Processes the report on a worker; RenderingBegin now, then
  // RenderingComplete or ReportError from the message queue.
  void RefreshReport();
  bool IsProcessing() const;

  std::function<void()> RenderingBegin;
  std::function<void()> RenderingComplete;
  std::function<void(const CReportError&)> ReportError;

  int CurrentPage() const { return m_page; }  // 1-based; 0 without pages
  int TotalPages() const;
  bool SetCurrentPage(int page);
  int ZoomPercent() const { return m_zoom; }
  void SetZoomPercent(int percent);  // 25 .. 400
  // Finds the text (without case) from the current page on; false when no
  // page holds it. FindNext goes on after the last match.
  bool Find(const std::string& text);
  bool FindNext();
  void SetShowRefreshButton(bool show);
  // Shows the print button with the host's caption after the export buttons
  // (and Refresh, when shown); a click runs `print`, only while there are pages.
  void SetPrintCommand(const std::wstring& caption, std::function<void()> print);

  // Renders the report in the format ("PDF", "EXCEL") to the file; throws
  // CReportError or std::runtime_error.
  void Export(const std::string& format, const std::string& path);
  // Asks for the file with the save dialog, then exports; false when cancelled
  // or failed (the failure goes to ReportError).
  bool ExportWithDialog(const std::string& format);

  // Paints the client area into a device context (WM_PAINT and WM_PRINTCLIENT).
  void PaintClient(HDC dc);
  // The client point where the page's top-left corner is painted.
  POINT PageOrigin() const;

  ~CReportViewer();

 private:
  struct Impl;
  explicit CReportViewer(HWND hwnd);
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Layout();
  void UpdateToolbar();
  void PlacePrintButton();
  void UpdateScrollBars();
  void Scroll(int bar, int code, int pos);
  bool FindFrom(int page, std::size_t box);

  HWND m_hwnd;
  CLocalReport m_report;
  std::unique_ptr<Impl> m_impl;
  int m_page = 0, m_zoom = 100;
  int m_scrollX = 0, m_scrollY = 0;
  bool m_showRefresh = true;
};

}  // namespace reportengine
