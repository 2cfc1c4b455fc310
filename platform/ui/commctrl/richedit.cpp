// The rich edit as the programs use it: formatted text built by the program
// (EM_SETSEL or EM_EXSETSEL, EM_REPLACESEL, EM_SETCHARFORMAT on the selection
// or on all, EM_SETPARAFORMAT for the alignment of the selected paragraphs)
// and shown read-only. Each character keeps its format; paragraphs end at '\n'.
// The user's typing and the RTF streams are not built.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/commctrl/internal.h"

namespace {

using namespace platform::ui::commctrl;

struct CFormat {
  DWORD effects = 0;  // CFE_BOLD, CFE_ITALIC, CFE_UNDERLINE
  COLORREF color = 0;
  bool autoColor = true;
  LONG height = 0;  // twips; 0 the control's font
  std::wstring face;
  bool operator==(const CFormat&) const = default;
};

struct CRich {
  std::wstring text;
  std::vector<CFormat> formats;  // one per character
  std::vector<WORD> alignment;   // one per paragraph
  CFormat typing;                // the format of text inserted at an empty selection
  LONG selStart = 0;
  LONG selEnd = 0;
  COLORREF back = CLR_DEFAULT;
  DWORD eventMask = 0;
};
CRecords<CRich> g_rich;

std::size_t Paragraphs(const std::wstring& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), L'\n')) + 1; }

std::size_t ParagraphOf(const std::wstring& text, LONG at) {
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + std::min<LONG>(at, static_cast<LONG>(text.size())), L'\n'));
}

void Apply(CFormat& f, const CHARFORMATW& cf) {
  const DWORD effectMask = cf.dwMask & (CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE);
  f.effects = (f.effects & ~effectMask) | (cf.dwEffects & effectMask);
  if (cf.dwMask & CFM_COLOR) {
    f.autoColor = cf.dwEffects & CFE_AUTOCOLOR;
    f.color = cf.crTextColor;
  }
  if (cf.dwMask & CFM_SIZE) f.height = cf.yHeight;
  if (cf.dwMask & CFM_FACE) f.face = cf.szFaceName;
}

void Normalize(CRich& r) {
  const auto n = static_cast<LONG>(r.text.size());
  r.selStart = std::clamp<LONG>(r.selStart, 0, n);
  r.selEnd = std::clamp<LONG>(r.selEnd, 0, n);
  if (r.selStart > r.selEnd) std::swap(r.selStart, r.selEnd);
  r.alignment.resize(Paragraphs(r.text), PFA_LEFT);
}

void ReplaceSelection(CRich& r, const std::wstring& in) {
  std::wstring text;
  for (wchar_t c : in)
    if (c != L'\r') text += c;  // "\r\n" and "\r" are one paragraph end
  const auto start = static_cast<std::size_t>(r.selStart), end = static_cast<std::size_t>(r.selEnd);
  const CFormat format = start < end ? r.formats[start] : (start > 0 && r.selStart == r.selEnd ? r.typing : r.typing);
  const std::size_t paragraph = ParagraphOf(r.text, r.selStart);
  const WORD align = paragraph < r.alignment.size() ? r.alignment[paragraph] : PFA_LEFT;
  const auto removedBreaks = static_cast<std::size_t>(std::count(r.text.begin() + static_cast<std::ptrdiff_t>(start), r.text.begin() + static_cast<std::ptrdiff_t>(end), L'\n'));
  r.text.replace(start, end - start, text);
  r.formats.erase(r.formats.begin() + static_cast<std::ptrdiff_t>(start), r.formats.begin() + static_cast<std::ptrdiff_t>(end));
  r.formats.insert(r.formats.begin() + static_cast<std::ptrdiff_t>(start), text.size(), format);
  // New paragraphs take the alignment of the one they were split from.
  const auto added = static_cast<std::size_t>(std::count(text.begin(), text.end(), L'\n'));
  if (paragraph < r.alignment.size()) {
    r.alignment.erase(r.alignment.begin() + static_cast<std::ptrdiff_t>(paragraph),
                      r.alignment.begin() + static_cast<std::ptrdiff_t>(std::min(r.alignment.size(), paragraph + removedBreaks + 1)));
    r.alignment.insert(r.alignment.begin() + static_cast<std::ptrdiff_t>(paragraph), added + 1, align);
  }
  r.selStart = r.selEnd = static_cast<LONG>(start + text.size());
  Normalize(r);
}

HFONT FontFor(HWND hwnd, const CFormat& f) {
  LOGFONTW lf{};
  GetObjectW(ControlFont(hwnd), sizeof lf, &lf);
  if (f.height > 0) lf.lfHeight = -MulDiv(f.height, 96, 1440);
  if (!f.face.empty()) wcsncpy(lf.lfFaceName, f.face.c_str(), LF_FACESIZE - 1);
  lf.lfWeight = (f.effects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (f.effects & CFE_ITALIC) ? 1 : 0;
  lf.lfUnderline = (f.effects & CFE_UNDERLINE) ? 1 : 0;
  return CreateFontIndirectW(&lf);
}

void Paint(HWND hwnd, HDC dc) {
  CRich& r = g_rich.Get(hwnd);
  RECT client;
  GetClientRect(hwnd, &client);
  HBRUSH back = r.back == CLR_DEFAULT ? GetSysColorBrush(COLOR_WINDOW) : CreateSolidBrush(r.back);
  FillRect(dc, &client, back);
  if (r.back != CLR_DEFAULT) DeleteObject(back);
  SetBkMode(dc, TRANSPARENT);
  // Paragraph by paragraph; each run of one format drawn after the last.
  int y = 1;
  std::size_t at = 0;
  for (std::size_t p = 0; p < Paragraphs(r.text); ++p) {
    std::size_t end = r.text.find(L'\n', at);
    if (end == std::wstring::npos) end = r.text.size();
    struct Piece {
      std::wstring text;
      HFONT font;
      COLORREF color;
      SIZE size;
    };
    std::vector<Piece> pieces;
    int width = 0, height = 0;
    for (std::size_t k = at; k < end;) {
      std::size_t run = k;
      while (run < end && r.formats[run] == r.formats[k]) ++run;
      Piece piece{r.text.substr(k, run - k), FontFor(hwnd, r.formats[k]),
                  r.formats[k].autoColor ? GetSysColor(COLOR_WINDOWTEXT) : r.formats[k].color, {}};
      HGDIOBJ old = SelectObject(dc, piece.font);
      GetTextExtentPoint32W(dc, piece.text.c_str(), static_cast<int>(piece.text.size()), &piece.size);
      SelectObject(dc, old);
      width += piece.size.cx;
      height = std::max<int>(height, piece.size.cy);
      pieces.push_back(piece);
      k = run;
    }
    if (pieces.empty()) {
      HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      SelectObject(dc, old);
      height = tm.tmHeight;
    }
    const WORD align = p < r.alignment.size() ? r.alignment[p] : PFA_LEFT;
    int x = align == PFA_CENTER ? (client.right - width) / 2 : align == PFA_RIGHT ? client.right - 2 - width : 2;
    for (Piece& piece : pieces) {
      HGDIOBJ old = SelectObject(dc, piece.font);
      SetTextColor(dc, piece.color);
      ExtTextOutW(dc, x, y + height - piece.size.cy, 0, nullptr, piece.text.c_str(), static_cast<UINT>(piece.text.size()), nullptr);
      SelectObject(dc, old);
      DeleteObject(piece.font);
      x += piece.size.cx;
    }
    y += height;
    at = end + 1;
  }
}

LRESULT CALLBACK RichProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CRich& r = g_rich.Get(hwnd);
  switch (msg) {
    case WM_NCDESTROY: g_rich.Drop(hwnd); break;
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      r.alignment.assign(1, PFA_LEFT);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) ReplaceSelection(r, cs->lpszName);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFONT:
      SetPropW(hwnd, L"RichEditFont", reinterpret_cast<HANDLE>(wp));
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(GetPropW(hwnd, L"RichEditFont"));
    case WM_SETTEXT:
      r.text.clear();
      r.formats.clear();
      r.alignment.assign(1, PFA_LEFT);
      r.selStart = r.selEnd = 0;
      ReplaceSelection(r, lp ? reinterpret_cast<LPCWSTR>(lp) : L"");
      r.selStart = r.selEnd = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(r.text.size());
    case WM_GETTEXT:
      CopyOut(r.text, reinterpret_cast<LPWSTR>(lp), static_cast<int>(wp));
      return wp ? static_cast<LRESULT>(std::min<std::size_t>(r.text.size(), wp - 1)) : 0;
    case EM_GETTEXTLENGTHEX: return static_cast<LRESULT>(r.text.size());
    case EM_SETSEL:
      r.selStart = static_cast<LONG>(wp);
      r.selEnd = lp == -1 ? static_cast<LONG>(r.text.size()) : static_cast<LONG>(lp);
      if (r.selStart == -1) r.selStart = r.selEnd = static_cast<LONG>(r.text.size());
      Normalize(r);
      return 0;
    case EM_EXSETSEL: {
      const auto* range = reinterpret_cast<const CHARRANGE*>(lp);
      if (!range) return 0;
      r.selStart = range->cpMin;
      r.selEnd = range->cpMax == -1 ? static_cast<LONG>(r.text.size()) : range->cpMax;
      Normalize(r);
      return r.selEnd;
    }
    case EM_GETSEL:
      if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(r.selStart);
      if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(r.selEnd);
      return MAKELONG(static_cast<WORD>(r.selStart), static_cast<WORD>(r.selEnd));
    case EM_REPLACESEL:
      ReplaceSelection(r, lp ? reinterpret_cast<LPCWSTR>(lp) : L"");
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case EM_SETCHARFORMAT: {
      const auto* cf = reinterpret_cast<const CHARFORMATW*>(lp);
      if (!cf || cf->cbSize < sizeof(CHARFORMATW)) return FALSE;
      if (wp & SCF_ALL) {
        for (CFormat& f : r.formats) Apply(f, *cf);
        Apply(r.typing, *cf);
      } else if ((wp & SCF_SELECTION) && r.selStart < r.selEnd) {
        for (LONG k = r.selStart; k < r.selEnd; ++k) Apply(r.formats[static_cast<std::size_t>(k)], *cf);
      } else {
        Apply(r.typing, *cf);  // the insertion point's format (SCF_DEFAULT too)
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_SETPARAFORMAT: {
      const auto* pf = reinterpret_cast<const PARAFORMAT*>(lp);
      if (!pf || !(pf->dwMask & PFM_ALIGNMENT)) return pf != nullptr;
      const std::size_t first = ParagraphOf(r.text, r.selStart), last = ParagraphOf(r.text, r.selEnd);
      for (std::size_t p = first; p <= last && p < r.alignment.size(); ++p) r.alignment[p] = pf->wAlignment;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_SETBKGNDCOLOR: {
      const COLORREF old = r.back == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : r.back;
      r.back = wp ? CLR_DEFAULT : static_cast<COLORREF>(lp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    case EM_SETEVENTMASK: return std::exchange(r.eventMask, static_cast<DWORD>(lp));  // kept; no events are sent
    case EM_SETREADONLY: return TRUE;
    case EM_GETLINECOUNT: return static_cast<LRESULT>(Paragraphs(r.text));
    case WM_CHAR:
    case WM_PASTE:
    case WM_CUT:
    case WM_CLEAR:
    case WM_UNDO:
      return 0;  // read-only
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace platform::ui::commctrl {
void RegisterRichEdit() {
  RegisterClass(RICHEDIT_CLASSW, &RichProc);
  RegisterClass(MSFTEDIT_CLASS, &RichProc);
}
}  // namespace platform::ui::commctrl

std::vector<platform::ui::CRichRun> platform::ui::RichEditRuns(HWND richEdit) {
  std::vector<CRichRun> runs;
  CRich* r = g_rich.Find(richEdit);
  if (!r) return runs;
  std::size_t paragraph = 0;
  for (std::size_t k = 0; k < r->text.size();) {
    // A run keeps one format within one paragraph (its '\n' ends it).
    std::size_t end = k;
    while (end < r->text.size() && r->formats[end] == r->formats[k]) {
      ++end;
      if (r->text[end - 1] == L'\n') break;
    }
    const CFormat& f = r->formats[k];
    runs.push_back(CRichRun{r->text.substr(k, end - k), f.effects, f.autoColor ? CLR_DEFAULT : f.color, f.height,
                            paragraph < r->alignment.size() ? r->alignment[paragraph] : PFA_LEFT});
    if (r->text[end - 1] == L'\n') ++paragraph;
    k = end;
  }
  return runs;
}
