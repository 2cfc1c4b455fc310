// CMultiFileDialogImpl<T>: an open-file dialog that picks any number of files.
//
// The object owns the buffer the dialog writes its choice into and grows it
// while the user chooses, so a long selection always fits. T's message map
// (chained to CMultiFileDialogImpl<T>) gets the messages of the dialog's hook
// window: WM_INITDIALOG, the CDN_* notices and WM_DESTROY, at which the choice
// is already in the buffer. After several files the buffer holds the folder,
// then each name, each ended by a NUL, and a second NUL; after one file, its
// full path. GetDirectory and GetFirstFileName/GetNextFileName read either form.
// One thread; the object outlives the dialog.
//
// CPropertyPageImpl<T>: a page of a property sheet from template T::IDD whose
// messages go to T's message map. Its PROPSHEETPAGEW (m_psp, pointing back to
// the object) goes into the sheet's header; the sheet makes the page's window
// when the page is first shown, and the window is tied to the object at its
// WM_INITDIALOG (what comes before goes to the dialog manager alone). Results
// of notices travel in DWLP_MSGRESULT. The object outlives the sheet.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/prsht.h"
#include "platform/ui/shell/commdlg.h"

template <typename T>
class CMultiFileDialogImpl : public platform::ui::atl::CMessageMapWindow {
 public:
  OPENFILENAMEW m_ofn{};

  explicit CMultiFileDialogImpl(LPCWSTR defExt = nullptr, LPCWSTR fileName = nullptr,
                                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR filter = nullptr,
                                HWND parent = nullptr)
      : m_buffer(kInitialBuffer, L'\0') {
    if (fileName) m_buffer.assign(fileName, fileName + std::char_traits<wchar_t>::length(fileName));
    m_buffer.resize(std::max<std::size_t>(m_buffer.size() + 1, kInitialBuffer), L'\0');
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.hwndOwner = parent;
    m_ofn.lpstrFilter = filter;
    m_ofn.lpstrDefExt = defExt;
    m_ofn.Flags = flags | OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_ENABLEHOOK;
    m_ofn.lpfnHook = &HookProc;
    m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
    Point();
  }

  // IDOK when the user chose, IDCANCEL otherwise (or when the dialog failed).
  INT_PTR DoModal(HWND parent = ::GetActiveWindow()) {
    if (!m_ofn.hwndOwner) m_ofn.hwndOwner = parent;
    Point();
    if (::GetOpenFileNameW(&m_ofn)) return IDOK;
    Forget();
    return IDCANCEL;
  }

  // The folder of the chosen files; empty before a choice.
  std::wstring GetDirectory() const {
    if (!Chosen()) return {};
    const wchar_t* b = m_buffer.data();
    if (Several()) return b;
    std::wstring path(b);
    std::size_t end = m_ofn.nFileOffset;
    if (end > 1 && end <= path.size() && path[end - 1] == L'/') --end;
    return path.substr(0, end);
  }

  // The chosen names without their folder, in the dialog's order; null after
  // the last (and before a choice).
  LPCWSTR GetFirstFileName() const {
    m_next = Chosen() ? m_buffer.data() + m_ofn.nFileOffset : nullptr;
    if (m_next && !*m_next) m_next = nullptr;
    return m_next;
  }
  LPCWSTR GetNextFileName() const {
    if (!m_next || !Several()) return m_next = nullptr;
    m_next += std::char_traits<wchar_t>::length(m_next) + 1;
    if (!*m_next) m_next = nullptr;
    return m_next;
  }

  BEGIN_MSG_MAP(CMultiFileDialogImpl)
    NOTIFY_CODE_HANDLER(CDN_SELCHANGE, OnSelectionChanged)
    NOTIFY_CODE_HANDLER(CDN_FILEOK, OnSelectionChanged)
  END_MSG_MAP()

  // Grows the buffer to what the folder and the typed names need; others still
  // hear the notice.
  LRESULT OnSelectionChanged(int, LPNMHDR, BOOL& handled) {
    handled = FALSE;
    HWND dialog = ::GetParent(m_hWnd);
    const auto folder = static_cast<std::size_t>(::SendMessageW(dialog, CDM_GETFOLDERPATH, 0, 0));
    const auto spec = static_cast<std::size_t>(::SendMessageW(dialog, CDM_GETSPEC, 0, 0));
    const std::size_t needed = folder + spec + 2;
    if (needed > m_buffer.size()) {
      m_buffer.resize(needed + kInitialBuffer, L'\0');
      Point();
    }
    return 0;
  }

 private:
  static constexpr std::size_t kInitialBuffer = 1024;

  void Point() {
    m_ofn.lpstrFile = m_buffer.data();
    m_ofn.nMaxFile = static_cast<DWORD>(m_buffer.size());
  }
  void Forget() {
    m_buffer[0] = L'\0';
    m_ofn.nFileOffset = 0;
  }
  bool Chosen() const {
    return m_buffer[0] && m_ofn.nFileOffset > 0 && m_ofn.nFileOffset < m_buffer.size();
  }
  // Several names: the folder stands alone before them.
  bool Several() const { return m_ofn.nFileOffset > 0 && m_buffer[m_ofn.nFileOffset - 1] == L'\0'; }

  // The dialog procedure of the hook window: messages go to T's map; results of
  // notices travel in DWLP_MSGRESULT.
  static UINT_PTR CALLBACK HookProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
      auto* self = reinterpret_cast<CMultiFileDialogImpl*>(reinterpret_cast<OPENFILENAMEW*>(lp)->lCustData);
      self->Bind(hwnd);
      // The dialog has read the initial name: from now on the buffer holds a
      // choice or nothing.
      self->Forget();
    }
    auto* self = static_cast<CMultiFileDialogImpl*>(::GetPropW(hwnd, platform::ui::atl::kObjectProp));
    if (!self) return FALSE;
    LRESULT result = 0;
    const BOOL handled = static_cast<T*>(self)->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0);
    if (msg == WM_NCDESTROY) {
      ::RemovePropW(hwnd, platform::ui::atl::kObjectProp);
      self->m_hWnd = nullptr;
      self->OnFinalMessage(hwnd);
      return FALSE;
    }
    if (!handled) return FALSE;
    if (msg == WM_INITDIALOG) return static_cast<UINT_PTR>(result);
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
  }

  std::wstring m_buffer;
  mutable LPCWSTR m_next = nullptr;
};

template <typename T>
class CPropertyPageImpl : public CDialogImpl<T> {
 public:
  // `title`: the page's tab text (kept by the caller while the sheet runs);
  // null takes the template's caption.
  explicit CPropertyPageImpl(LPCWSTR title = nullptr) {
    m_psp.dwSize = sizeof m_psp;
    m_psp.dwFlags = title != nullptr ? PSP_USETITLE : 0;
    m_psp.hInstance = platform::ui::atl::ResourceInstance();
    m_psp.pszTemplate = MAKEINTRESOURCEW(T::IDD);
    m_psp.pszTitle = title;
    m_psp.pfnDlgProc = &PageProc;
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
  }
  CPropertyPageImpl(const CPropertyPageImpl&) = delete;
  CPropertyPageImpl& operator=(const CPropertyPageImpl&) = delete;

  PROPSHEETPAGEW m_psp{};

 private:
  static INT_PTR CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG && lp != 0) {
      auto* self = reinterpret_cast<CPropertyPageImpl*>(reinterpret_cast<const PROPSHEETPAGEW*>(lp)->lParam);
      if (self != nullptr) self->Bind(hwnd);
    }
    auto* self = static_cast<CPropertyPageImpl*>(
        static_cast<platform::ui::atl::CMessageMapWindow*>(::GetPropW(hwnd, platform::ui::atl::kObjectProp)));
    if (!self) return FALSE;
    LRESULT result = 0;
    const MSG saved = self->m_current;
    self->m_current = MSG{hwnd, msg, wp, lp, 0, {}};
    const BOOL handled = static_cast<T*>(self)->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0);
    self->m_current = saved;
    if (msg == WM_NCDESTROY) {
      ::RemovePropW(hwnd, platform::ui::atl::kObjectProp);
      self->m_hWnd = nullptr;
      self->OnFinalMessage(hwnd);
      return FALSE;
    }
    if (!handled) return FALSE;
    if ((msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG)
      return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
  }
};
