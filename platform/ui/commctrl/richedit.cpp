// The rich edit: formatted text that a program builds (EM_SETSEL or
// EM_EXSETSEL, EM_REPLACESEL, EM_SETCHARFORMAT on the selection, on all or as
// the default, EM_SETPARAFORMAT for the alignment of the selected paragraphs)
// and that the user edits in single- or multi-line form: typed characters (one
// WM_CHAR per code point), the caret keys, Home and End, Backspace and Delete,
// selection with Shift and the mouse, and the clipboard (Ctrl+C, Ctrl+X,
// Ctrl+V and their Insert and Delete forms). Each character keeps its format;
// paragraphs end at '\n' (a typed Enter or "\r\n" in inserted text). A
// multi-line edit breaks its paragraphs into lines at spaces, unless it
// scrolls sideways (ES_AUTOHSCROLL); a single-line edit keeps the first
// paragraph of what it is given and scrolls sideways to keep the caret in view.
//
// The text may be a password (EM_SETPASSWORDCHAR): it lives in a buffer that
// is wiped before its memory goes back, the drawing side only ever sees the
// mask, and the record is wiped when the window goes; it is never copied to
// the clipboard. The RTF streams are not built.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/credentials/wiping.h"
#include "platform/module/module.h"
#include "platform/ui/commctrl/internal.h"
#include "platform/ui/desktop/clipboard.h"

namespace {

using namespace platform::ui::commctrl;

// Memory for text that may be a password: cleared before it goes back.
using CSecretText = platform::wiping_wstring;

// A short text lives inside the string object and never reaches the
// allocator: its whole buffer is cleared before the object goes.
using platform::Wipe;

// The text of inserted input: "\r\n" and "\r" are one paragraph end; a
// single-line edit keeps what comes before the first one.
CSecretText Normalized(const wchar_t* in, bool singleLine) {
  CSecretText text;
  if (!in) return text;
  for (const wchar_t* p = in; *p; ++p) {
    wchar_t c = *p;
    if (c == L'\r') {
      if (p[1] == L'\n') ++p;
      c = L'\n';
    }
    if (c == L'\n' && singleLine) break;
    text += c;
  }
  return text;
}

struct CFormat {
  DWORD effects = 0;  // CFE_BOLD, CFE_ITALIC, CFE_UNDERLINE, CFE_STRIKEOUT
  COLORREF color = 0;
  bool autoColor = true;
  COLORREF backColor = 0;
  bool autoBack = true;
  LONG height = 0;  // twips; 0 the control's font
  WORD weight = 0;  // 0: from CFE_BOLD
  std::wstring face;
  bool operator==(const CFormat&) const = default;
};

constexpr std::size_t kDefaultLimit = 32767;
constexpr DWORD kNoHideSelection = 0x100;  // ES_NOHIDESEL: the selection shows without the focus
constexpr std::size_t kZeroLimit = 65536;  // what a limit of 0 asks for

struct CRich {
  CSecretText text;
  std::vector<CFormat> formats;  // one per character
  std::vector<WORD> alignment;   // one per paragraph
  CFormat base;                  // the format WM_SETTEXT gives (SCF_DEFAULT, SCF_ALL)
  CFormat typing;                // the format of text inserted at an empty selection
  std::size_t anchor = 0;        // the selection runs from anchor to caret
  std::size_t caret = 0;
  std::size_t limit = kDefaultLimit;
  wchar_t passwordChar = 0;
  int leftMargin = 1;
  int rightMargin = 1;
  int scrollX = 0;  // pixels scrolled: sideways (single line), down (multi-line)
  int scrollY = 0;
  bool focused = false;
  bool dragging = false;
  bool atLineEnd = false;  // the caret ends a broken line rather than starting the next
  COLORREF back = CLR_DEFAULT;
  DWORD eventMask = 0;
  HFONT font = nullptr;
  ~CRich() { Wipe(text); }
  std::size_t SelMin() const { return std::min(anchor, caret); }
  std::size_t SelMax() const { return std::max(anchor, caret); }
};
CRecords<CRich> g_rich;

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
bool SingleLine(HWND hwnd) { return !(StyleOf(hwnd) & ES_MULTILINE); }

std::size_t Paragraphs(const CSecretText& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), L'\n')) + 1; }

std::size_t ParagraphOf(const CSecretText& text, std::size_t at) {
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(at, text.size())), L'\n'));
}

void Apply(CFormat& f, const CHARFORMATW& cf) {
  const DWORD effectMask = cf.dwMask & (CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT);
  f.effects = (f.effects & ~effectMask) | (cf.dwEffects & effectMask);
  if (cf.dwMask & CFM_BOLD) f.weight = 0;
  if (cf.dwMask & CFM_COLOR) {
    f.autoColor = cf.dwEffects & CFE_AUTOCOLOR;
    f.color = cf.crTextColor;
  }
  if (cf.dwMask & CFM_SIZE) f.height = cf.yHeight;
  if (cf.dwMask & CFM_FACE) f.face.assign(cf.szFaceName, wcsnlen(cf.szFaceName, LF_FACESIZE));
  if (cf.cbSize == sizeof(CHARFORMAT2W)) {
    const auto& cf2 = static_cast<const CHARFORMAT2W&>(cf);
    if (cf.dwMask & CFM_WEIGHT) {
      f.weight = cf2.wWeight;
      f.effects = cf2.wWeight >= FW_BOLD ? (f.effects | CFE_BOLD) : (f.effects & ~CFE_BOLD);
    }
    if (cf.dwMask & CFM_BACKCOLOR) {
      f.autoBack = cf.dwEffects & CFE_AUTOBACKCOLOR;
      f.backColor = cf2.crBackColor;
    }
  }
}

void Describe(const CFormat& f, CHARFORMAT2W& cf, HWND hwnd) {
  const bool two = cf.cbSize == sizeof(CHARFORMAT2W);
  cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_COLOR | CFM_SIZE | CFM_FACE;
  cf.dwEffects = f.effects | (f.autoColor ? CFE_AUTOCOLOR : 0);
  cf.crTextColor = f.color;
  LOGFONTW lf{};
  GetObjectW(f.face.empty() || f.height == 0 ? ControlFont(hwnd) : nullptr, sizeof lf, &lf);
  cf.yHeight = f.height ? f.height : MulDiv(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight, 1440, 96);
  const std::wstring face = f.face.empty() ? std::wstring(lf.lfFaceName) : f.face;
  std::fill(std::begin(cf.szFaceName), std::end(cf.szFaceName), L'\0');
  face.copy(cf.szFaceName, LF_FACESIZE - 1);
  if (two) {
    cf.dwMask |= CFM_WEIGHT | CFM_BACKCOLOR;
    cf.wWeight = f.weight ? f.weight : (f.effects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
    cf.crBackColor = f.backColor;
    if (f.autoBack) cf.dwEffects |= CFE_AUTOBACKCOLOR;
  }
}

void Notify(HWND hwnd, WORD code) {
  HWND parent = GetParent(hwnd);
  if (parent)
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code), reinterpret_cast<LPARAM>(hwnd));
}

void Changed(HWND hwnd, const CRich& r) {
  InvalidateRect(hwnd, nullptr, TRUE);
  if (r.eventMask & ENM_UPDATE) Notify(hwnd, EN_UPDATE);
  if (r.eventMask & ENM_CHANGE) Notify(hwnd, EN_CHANGE);
}

void Normalize(CRich& r) {
  r.anchor = std::min(r.anchor, r.text.size());
  r.caret = std::min(r.caret, r.text.size());
  r.alignment.resize(Paragraphs(r.text), PFA_LEFT);
}

// A caret moved by the user or the program takes the format of the character
// before it, as text typed there continues it.
void CaretMoved(CRich& r) {
  Normalize(r);
  r.atLineEnd = false;
  if (r.anchor == r.caret && r.caret > 0) r.typing = r.formats[r.caret - 1];
}

// Replaces the selection with `in`, in the format of what it replaces (or the
// insertion point's). With `limited`, the insertion is cut to the text limit;
// false when nothing at all fit.
bool ReplaceSelection(HWND hwnd, CRich& r, CSecretText in, bool limited) {
  const std::size_t start = r.SelMin(), end = r.SelMax();
  if (limited) {
    const std::size_t kept = r.text.size() - (end - start);
    const std::size_t room = r.limit > kept ? r.limit - kept : 0;
    if (in.size() > room) {
      Notify(hwnd, EN_MAXTEXT);
      if (room == 0 && !in.empty()) return false;
      in.resize(room);
    }
  }
  const CFormat format = start < end ? r.formats[start] : r.typing;
  const std::size_t paragraph = ParagraphOf(r.text, start);
  const WORD align = paragraph < r.alignment.size() ? r.alignment[paragraph] : PFA_LEFT;
  const auto removedBreaks = static_cast<std::size_t>(
      std::count(r.text.begin() + static_cast<std::ptrdiff_t>(start), r.text.begin() + static_cast<std::ptrdiff_t>(end), L'\n'));
  r.text.replace(start, end - start, in);
  r.formats.erase(r.formats.begin() + static_cast<std::ptrdiff_t>(start), r.formats.begin() + static_cast<std::ptrdiff_t>(end));
  r.formats.insert(r.formats.begin() + static_cast<std::ptrdiff_t>(start), in.size(), format);
  // New paragraphs take the alignment of the one they were split from.
  const auto added = static_cast<std::size_t>(std::count(in.begin(), in.end(), L'\n'));
  if (paragraph < r.alignment.size()) {
    r.alignment.erase(r.alignment.begin() + static_cast<std::ptrdiff_t>(paragraph),
                      r.alignment.begin() + static_cast<std::ptrdiff_t>(std::min(r.alignment.size(), paragraph + removedBreaks + 1)));
    r.alignment.insert(r.alignment.begin() + static_cast<std::ptrdiff_t>(paragraph), added + 1, align);
  }
  r.anchor = r.caret = start + in.size();
  r.atLineEnd = false;
  r.typing = format;
  Normalize(r);
  return true;
}

void SetText(CRich& r, const wchar_t* in, bool singleLine) {
  Wipe(r.text);
  r.formats.clear();
  r.alignment.assign(1, r.alignment.empty() ? PFA_LEFT : r.alignment.front());
  r.anchor = r.caret = 0;
  r.typing = r.base;
  CSecretText text = Normalized(in, singleLine);
  r.text.assign(text.begin(), text.end());
  r.formats.assign(r.text.size(), r.base);
  r.alignment.resize(Paragraphs(r.text), r.alignment.front());
  r.scrollX = r.scrollY = 0;
}

HFONT FontFor(HWND hwnd, const CRich& r, const CFormat& f) {
  LOGFONTW lf{};
  GetObjectW(r.font ? r.font : ControlFont(hwnd), sizeof lf, &lf);
  if (f.height > 0) lf.lfHeight = -MulDiv(f.height, 96, 1440);
  if (!f.face.empty()) {
    std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), L'\0');
    f.face.copy(lf.lfFaceName, LF_FACESIZE - 1);
  }
  lf.lfWeight = f.weight ? f.weight : (f.effects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (f.effects & CFE_ITALIC) ? 1 : 0;
  lf.lfUnderline = (f.effects & CFE_UNDERLINE) ? 1 : 0;
  lf.lfStrikeOut = (f.effects & CFE_STRIKEOUT) ? 1 : 0;
  return CreateFontIndirectW(&lf);
}

// ---- Layout ----

// One run of one format within a line, as shown (a password's mask).
struct CRun {
  std::size_t start = 0;  // index of the first character in the text
  std::wstring shown;
  HFONT font = nullptr;     // the layout's
  int ascent = 0;
  int height = 0;
  int x = 0;                // from the line's left
  std::vector<int> right;   // each character's right edge from the run's left
};

struct CLine {
  std::size_t start = 0;  // the line's characters [start, end)
  std::size_t end = 0;
  std::size_t paragraph = 0;
  int y = 0;  // top, from the text area's top before scrolling
  int height = 0;
  int ascent = 0;
  int width = 0;
  int left = 0;  // x of the first character, scrolling applied
  std::vector<CRun> runs;
};

struct CLayout {
  RECT area{};  // the text area: the client rectangle within the margins
  std::vector<CLine> lines;
  std::vector<HFONT> fonts;
  CLayout() = default;
  CLayout(const CLayout&) = delete;
  CLayout& operator=(const CLayout&) = delete;
  ~CLayout() {
    for (CLine& l : lines)
      for (CRun& run : l.runs) std::fill(run.shown.begin(), run.shown.end(), L'\0');
    for (HFONT f : fonts) DeleteObject(f);
  }
  // Whether line k was broken off its paragraph's next line.
  bool Wrapped(std::size_t k) const { return k + 1 < lines.size() && lines[k + 1].start == lines[k].end; }
  // The line holding text position `at` (a position after a '\n' is on the next
  // line). Where a paragraph was broken, the position between the lines starts
  // the next one, or ends the first with `atEnd` (the caret put there by End).
  std::size_t LineOf(std::size_t at, bool atEnd = false) const {
    for (std::size_t k = 0; k < lines.size(); ++k)
      if (at < lines[k].end || (at == lines[k].end && (atEnd || !Wrapped(k)))) return k;
    return lines.size() - 1;
  }
  // The x of the caret before text position `at`, scrolling applied.
  int XOf(std::size_t at, bool atEnd = false) const {
    const CLine& l = lines[LineOf(at, atEnd)];
    for (const CRun& run : l.runs)
      if (at >= run.start && at <= run.start + run.shown.size()) {
        const std::size_t k = at - run.start;
        return l.left + run.x + (k == 0 ? 0 : run.right[k - 1]);
      }
    return l.left;
  }
  // The text position nearest to x on line `line`.
  std::size_t HitOnLine(std::size_t line, int x) const {
    const CLine& l = lines[line];
    std::size_t best = l.start;
    int bestDistance = std::abs(x - l.left);
    for (const CRun& run : l.runs)
      for (std::size_t k = 0; k < run.shown.size(); ++k) {
        const int edge = l.left + run.x + run.right[k];
        if (std::abs(x - edge) < bestDistance) {
          bestDistance = std::abs(x - edge);
          best = run.start + k + 1;
        }
      }
    return best;
  }
};

// Breaks a measured paragraph into lines no wider than `width`: after the last
// space that fits, or inside a word longer than a line; spaces at a line's end
// may hang over it.
std::vector<CLine> Wrap(CLine&& para, int width, const CSecretText& text) {
  std::vector<CLine> lines;
  const std::size_t n = para.end - para.start;
  if (n == 0 || width <= 0 || para.width <= width) {
    lines.push_back(std::move(para));
    return lines;
  }
  // Each character's right edge from the paragraph's left.
  std::vector<int> edge(n, 0);
  for (const CRun& run : para.runs)
    for (std::size_t k = 0; k < run.shown.size(); ++k) edge[run.start - para.start + k] = run.x + run.right[k];
  auto before = [&](std::size_t i) { return i == 0 ? 0 : edge[i - 1]; };
  auto make = [&](std::size_t from, std::size_t to) {
    CLine line;
    line.start = para.start + from;
    line.end = para.start + to;
    line.paragraph = para.paragraph;
    const int x0 = before(from);
    for (const CRun& run : para.runs) {
      const std::size_t a = std::max(run.start, line.start), b = std::min(run.start + run.shown.size(), line.end);
      if (a >= b) continue;
      CRun slice;
      slice.start = a;
      slice.shown = run.shown.substr(a - run.start, b - a);
      slice.font = run.font;
      slice.ascent = run.ascent;
      slice.height = run.height;
      slice.x = before(a - para.start) - x0;
      for (std::size_t i = a; i < b; ++i) slice.right.push_back(edge[i - para.start] - before(a - para.start));
      line.ascent = std::max(line.ascent, slice.ascent);
      line.runs.push_back(std::move(slice));
    }
    line.width = edge[to - 1] - x0;
    lines.push_back(std::move(line));
  };
  std::size_t from = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const wchar_t c = text[para.start + i];
    if (i == from || edge[i] - before(from) <= width || c == L' ') continue;
    std::size_t at = i;
    for (std::size_t j = i; j > from; --j)
      if (text[para.start + j - 1] == L' ') {
        at = j;
        break;
      }
    make(from, at);
    from = at;
  }
  make(from, n);
  for (CRun& run : para.runs) std::fill(run.shown.begin(), run.shown.end(), L'\0');
  return lines;
}

void Lay(HWND hwnd, const CRich& r, HDC dc, CLayout& out) {
  RECT client;
  GetClientRect(hwnd, &client);
  out.area = client;
  out.area.left += r.leftMargin;
  out.area.right = std::max(out.area.left, client.right - r.rightMargin);
  // A multi-line edit without sideways scrolling breaks its paragraphs into lines.
  const DWORD style = StyleOf(hwnd);
  const bool wrap = (style & ES_MULTILINE) && !(style & ES_AUTOHSCROLL);
  int y = 0;
  std::size_t at = 0;
  for (std::size_t p = 0; p < Paragraphs(r.text); ++p) {
    CLine line;
    line.paragraph = p;
    line.start = at;
    line.end = r.text.find(L'\n', at);
    if (line.end == CSecretText::npos) line.end = r.text.size();
    auto measure = [&](std::size_t k, std::size_t run, const CFormat& f) {
      CRun piece;
      piece.start = k;
      piece.shown = r.passwordChar ? std::wstring(run - k, r.passwordChar)
                                   : std::wstring(r.text.begin() + static_cast<std::ptrdiff_t>(k), r.text.begin() + static_cast<std::ptrdiff_t>(run));
      piece.font = FontFor(hwnd, r, f);
      out.fonts.push_back(piece.font);
      HGDIOBJ old = SelectObject(dc, piece.font);
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      piece.ascent = tm.tmAscent;
      piece.height = tm.tmHeight;
      piece.right.assign(piece.shown.size(), 0);
      if (!piece.shown.empty()) {
        SIZE size{};
        GetTextExtentExPointW(dc, piece.shown.c_str(), static_cast<int>(piece.shown.size()), 0, nullptr, piece.right.data(), &size);
      }
      SelectObject(dc, old);
      piece.x = line.width;
      line.width += piece.right.empty() ? 0 : piece.right.back();
      line.ascent = std::max(line.ascent, piece.ascent);
      line.runs.push_back(std::move(piece));
    };
    if (line.start == line.end) {
      // An empty paragraph is as high as the format typed there, or its end's.
      const bool caretHere = r.caret == line.start;
      measure(line.start, line.start, caretHere || line.start >= r.formats.size() ? r.typing : r.formats[line.start]);
    }
    for (std::size_t k = line.start; k < line.end;) {
      std::size_t run = k;
      while (run < line.end && r.formats[run] == r.formats[k]) ++run;
      measure(k, run, r.formats[k]);
      k = run;
    }
    const std::size_t paragraphEnd = line.end;
    for (CLine& part : wrap ? Wrap(std::move(line), out.area.right - out.area.left, r.text) : [&] {
           std::vector<CLine> one;
           one.push_back(std::move(line));
           return one;
         }()) {
      int descent = 0;
      for (const CRun& run : part.runs) descent = std::max(descent, run.height - run.ascent);
      part.height = part.ascent + descent;
      part.y = y;
      y += part.height;
      out.lines.push_back(std::move(part));
    }
    at = paragraphEnd + 1;
  }
}

// Places the lines by their alignment and the scrolling, after moving the
// scrolling so that the caret is in view.
void Place(HWND hwnd, CRich& r, CLayout& layout) {
  const int width = layout.area.right - layout.area.left;
  const int height = layout.area.bottom - layout.area.top;
  const bool single = SingleLine(hwnd);
  for (std::size_t k = 0; k < layout.lines.size(); ++k) {
    CLine& l = layout.lines[k];
    const WORD align = l.paragraph < r.alignment.size() ? r.alignment[l.paragraph] : PFA_LEFT;
    const int room = width - l.width;
    l.left = layout.area.left + (room <= 0 ? 0 : align == PFA_CENTER ? room / 2 : align == PFA_RIGHT ? room : 0);
  }
  const CLine& caretLine = layout.lines[layout.LineOf(r.caret, r.atLineEnd)];
  if (single || (StyleOf(hwnd) & ES_AUTOHSCROLL)) {
    // Sideways: the caret stays within the text area; text that fits is not scrolled.
    int widest = caretLine.width;
    if (!single)
      for (const CLine& l : layout.lines) widest = std::max(widest, l.width);
    const int caretX = layout.XOf(r.caret, r.atLineEnd) - layout.area.left;
    if (widest < width) r.scrollX = 0;
    else if (caretX - r.scrollX > width - 1) r.scrollX = caretX - width + 1;
    else if (caretX < r.scrollX) r.scrollX = caretX;
    r.scrollX = std::clamp(r.scrollX, 0, std::max(0, widest - width + 1));
  } else {
    r.scrollX = 0;
  }
  if (single) {
    r.scrollY = 0;
  } else {
    if (caretLine.y + caretLine.height - r.scrollY > height) r.scrollY = caretLine.y + caretLine.height - height;
    if (caretLine.y < r.scrollY) r.scrollY = caretLine.y;
    r.scrollY = std::max(0, r.scrollY);
  }
  for (CLine& l : layout.lines) {
    l.left -= r.scrollX;
    l.y += layout.area.top - r.scrollY;
  }
}

void LayOut(HWND hwnd, CRich& r, HDC dc, CLayout& layout) {
  Lay(hwnd, r, dc, layout);
  Place(hwnd, r, layout);
}

// The text position under a client point.
std::size_t HitTest(HWND hwnd, CRich& r, POINT p) {
  HDC dc = GetDC(hwnd);
  CLayout layout;
  LayOut(hwnd, r, dc, layout);
  ReleaseDC(hwnd, dc);
  std::size_t line = layout.lines.size() - 1;
  for (std::size_t k = 0; k < layout.lines.size(); ++k)
    if (p.y < layout.lines[k].y + layout.lines[k].height) {
      line = k;
      break;
    }
  const std::size_t at = layout.HitOnLine(line, p.x);
  r.atLineEnd = at == layout.lines[line].end && layout.Wrapped(line);
  return at;
}

void PaintBackground(HWND hwnd, const CRich& r, HDC dc, const RECT& client) {
  HBRUSH back = r.back == CLR_DEFAULT ? GetSysColorBrush(COLOR_WINDOW) : CreateSolidBrush(r.back);
  FillRect(dc, &client, back);
  if (r.back != CLR_DEFAULT) DeleteObject(back);
  // A transparent edit shows its parent through: the parent paints its client
  // area into this context, moved to the edit's place.
  if (!(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT)) return;
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  POINT origin{0, 0};
  MapWindowPoints(hwnd, parent, &origin, 1);
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, client.left, client.top, client.right, client.bottom);
  OffsetViewportOrgEx(dc, -origin.x, -origin.y, nullptr);
  constexpr LPARAM kPrintClient = 0x04;
  SendMessageW(parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), kPrintClient);
  RestoreDC(dc, saved);
}

void Paint(HWND hwnd, HDC dc) {
  CRich& r = g_rich.Get(hwnd);
  RECT client;
  GetClientRect(hwnd, &client);
  PaintBackground(hwnd, r, dc, client);
  CLayout layout;
  LayOut(hwnd, r, dc, layout);
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, layout.area.left, layout.area.top, layout.area.right, layout.area.bottom);
  SetBkMode(dc, TRANSPARENT);
  const bool showSelection = (r.focused || (StyleOf(hwnd) & kNoHideSelection)) && r.anchor != r.caret;
  const std::size_t selMin = r.SelMin(), selMax = r.SelMax();
  for (const CLine& l : layout.lines) {
    for (const CRun& run : l.runs) {
      if (run.shown.empty()) continue;
      const CFormat& f = r.formats[run.start];
      const int x = l.left + run.x;
      const int y = l.y + l.ascent - run.ascent;
      if (!f.autoBack) {
        RECT b{x, l.y, x + run.right.back(), l.y + l.height};
        HBRUSH brush = CreateSolidBrush(f.backColor);
        FillRect(dc, &b, brush);
        DeleteObject(brush);
      }
      HGDIOBJ old = SelectObject(dc, run.font);
      SetTextColor(dc, f.autoColor ? GetSysColor(COLOR_WINDOWTEXT) : f.color);
      ExtTextOutW(dc, x, y, 0, nullptr, run.shown.c_str(), static_cast<UINT>(run.shown.size()), nullptr);
      // The selected part again, in the selection's colours.
      const std::size_t a = std::max(selMin, run.start), b = std::min(selMax, run.start + run.shown.size());
      if (showSelection && a < b) {
        const int left = x + (a == run.start ? 0 : run.right[a - run.start - 1]);
        const int right = x + run.right[b - run.start - 1];
        RECT sel{left, l.y, right, l.y + l.height};
        FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        const int inner = SaveDC(dc);
        IntersectClipRect(dc, sel.left, sel.top, sel.right, sel.bottom);
        ExtTextOutW(dc, x, y, 0, nullptr, run.shown.c_str(), static_cast<UINT>(run.shown.size()), nullptr);
        RestoreDC(dc, inner);
      }
      SelectObject(dc, old);
    }
  }
  // The caret: a line of the text's height, steady (it does not blink).
  if (r.focused && r.anchor == r.caret) {
    const CLine& l = layout.lines[layout.LineOf(r.caret, r.atLineEnd)];
    const int x = std::min<int>(layout.XOf(r.caret, r.atLineEnd), layout.area.right - 1);
    RECT caret{x, l.y, x + 1, l.y + l.height};
    HBRUSH brush = CreateSolidBrush(r.typing.autoColor ? GetSysColor(COLOR_WINDOWTEXT) : r.typing.color);
    FillRect(dc, &caret, brush);
    DeleteObject(brush);
  }
  RestoreDC(dc, saved);
}

// ---- Clipboard ----

// The selection to the clipboard as text with "\r\n" paragraph ends; never a
// password's.
bool Copy(HWND hwnd, const CRich& r) {
  if (r.passwordChar || r.anchor == r.caret) return false;
  std::wstring text;
  for (std::size_t k = r.SelMin(); k < r.SelMax(); ++k) {
    if (r.text[k] == L'\n') text += L'\r';
    text += r.text[k];
  }
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (!block) return false;
  auto* p = static_cast<wchar_t*>(GlobalLock(block));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, p);
  GlobalUnlock(block);
  if (!OpenClipboard(hwnd)) {
    GlobalFree(block);
    return false;
  }
  EmptyClipboard();
  const bool put = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  if (!put) GlobalFree(block);
  CloseClipboard();
  return put;
}

void Paste(HWND hwnd, CRich& r) {
  const DWORD style = StyleOf(hwnd);
  if ((style & ES_READONLY) || !OpenClipboard(hwnd)) return;
  CSecretText text;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(block))) {
      // Pasted text may be a password: it goes through wiped memory only.
      text = Normalized(p, SingleLine(hwnd));
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  if (text.empty()) return;
  if (style & ES_LOWERCASE) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  else if (style & ES_UPPERCASE) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  if (ReplaceSelection(hwnd, r, std::move(text), true)) Changed(hwnd, r);
}

void Clear(HWND hwnd, CRich& r) {
  if ((StyleOf(hwnd) & ES_READONLY) || r.anchor == r.caret) return;
  ReplaceSelection(hwnd, r, CSecretText(), false);
  Changed(hwnd, r);
}

// ---- Keys ----

bool IsWordChar(wchar_t c) { return c != L' ' && c != L'\t' && c != L'\n'; }

std::size_t WordLeft(const CRich& r, std::size_t at) {
  if (r.passwordChar) return 0;
  while (at > 0 && !IsWordChar(r.text[at - 1])) --at;
  while (at > 0 && IsWordChar(r.text[at - 1])) --at;
  return at;
}

std::size_t WordRight(const CRich& r, std::size_t at) {
  if (r.passwordChar) return r.text.size();
  while (at < r.text.size() && IsWordChar(r.text[at])) ++at;
  while (at < r.text.size() && !IsWordChar(r.text[at])) ++at;
  return at;
}

void KeyDown(HWND hwnd, CRich& r, WPARAM key) {
  const bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
  const bool readOnly = StyleOf(hwnd) & ES_READONLY;
  std::size_t caret = r.caret;
  // The shown line of the caret: its paragraph, or a part of it a multi-line edit broke off.
  bool atEnd = false;
  auto lineOfCaret = [&] {
    HDC dc = GetDC(hwnd);
    CLayout layout;
    LayOut(hwnd, r, dc, layout);
    ReleaseDC(hwnd, dc);
    const std::size_t k = layout.LineOf(caret, r.atLineEnd);
    return std::make_tuple(layout.lines[k].start, layout.lines[k].end, layout.Wrapped(k));
  };
  switch (key) {
    case VK_LEFT:
      if (!shift && r.anchor != r.caret) caret = r.SelMin();
      else caret = control ? WordLeft(r, caret) : (caret > 0 ? caret - 1 : 0);
      break;
    case VK_RIGHT:
      if (!shift && r.anchor != r.caret) caret = r.SelMax();
      else caret = control ? WordRight(r, caret) : std::min(caret + 1, r.text.size());
      break;
    case VK_HOME: caret = control ? 0 : std::get<0>(lineOfCaret()); break;
    case VK_END:
      if (control) {
        caret = r.text.size();
      } else {
        const auto [start, end, wrapped] = lineOfCaret();
        caret = end;
        atEnd = wrapped;
      }
      break;
    case VK_UP:
    case VK_DOWN: {
      HDC dc = GetDC(hwnd);
      CLayout layout;
      LayOut(hwnd, r, dc, layout);
      ReleaseDC(hwnd, dc);
      const std::size_t line = layout.LineOf(caret, r.atLineEnd);
      if (key == VK_UP && line == 0) {
        caret = SingleLine(hwnd) ? caret : 0;
      } else if (key == VK_DOWN && line + 1 >= layout.lines.size()) {
        caret = SingleLine(hwnd) ? caret : r.text.size();
      } else {
        const std::size_t to = key == VK_UP ? line - 1 : line + 1;
        caret = layout.HitOnLine(to, layout.XOf(caret, r.atLineEnd));
        atEnd = caret == layout.lines[to].end && layout.Wrapped(to);
      }
      break;
    }
    case 'C':
    case VK_INSERT:
      if (control && !shift) Copy(hwnd, r);
      else if (key == VK_INSERT && shift && !control) Paste(hwnd, r);
      return;
    case 'X':
      if (control && Copy(hwnd, r)) Clear(hwnd, r);
      return;
    case 'V':
      if (control) Paste(hwnd, r);
      return;
    case VK_DELETE:
      if (readOnly) return;
      if (shift && !control) {  // Shift+Delete cuts
        if (Copy(hwnd, r)) Clear(hwnd, r);
        return;
      }
      if (r.anchor == r.caret) {
        if (r.caret >= r.text.size()) return;
        r.caret = control ? WordRight(r, r.caret) : r.caret + 1;
      }
      ReplaceSelection(hwnd, r, CSecretText(), false);
      Changed(hwnd, r);
      return;
    case 'A':
      if (!control) return;
      r.anchor = 0;
      r.caret = r.text.size();
      InvalidateRect(hwnd, nullptr, TRUE);
      return;
    default: return;
  }
  r.caret = caret;
  if (!shift) r.anchor = caret;
  CaretMoved(r);
  r.atLineEnd = atEnd;
  InvalidateRect(hwnd, nullptr, TRUE);
}

void Char(HWND hwnd, CRich& r, WPARAM wp) {
  const DWORD style = StyleOf(hwnd);
  if (style & ES_READONLY) return;
  auto c = static_cast<wchar_t>(wp);
  if (c == L'\b') {
    if (r.anchor == r.caret) {
      if (r.caret == 0) return;
      r.anchor = GetKeyState(VK_CONTROL) < 0 ? WordLeft(r, r.caret) : r.caret - 1;
    }
    ReplaceSelection(hwnd, r, CSecretText(), false);
    Changed(hwnd, r);
    return;
  }
  if (c == L'\r' || c == L'\n') {
    if (!(style & ES_MULTILINE)) return;
    c = L'\n';
  } else if (c == L'\t') {
    if (!(style & ES_MULTILINE)) return;
  } else if (const auto u = static_cast<std::uint32_t>(c); u < 0x20 || u == 0x7F || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) {
    return;  // control keys and values that are no character (a surrogate alone, beyond U+10FFFF)
  }
  if (style & ES_LOWERCASE) CharLowerBuffW(&c, 1);
  else if (style & ES_UPPERCASE) CharUpperBuffW(&c, 1);
  if (ReplaceSelection(hwnd, r, CSecretText(1, c), true)) Changed(hwnd, r);
}

LRESULT CALLBACK RichProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCDESTROY) {
    g_rich.Drop(hwnd);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  CRich& r = g_rich.Get(hwnd);
  switch (msg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      r.alignment.assign(1, PFA_LEFT);
      SetText(r, cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName) ? cs->lpszName : L"", SingleLine(hwnd));
      if (cs && (cs->style & ES_PASSWORD)) r.passwordChar = L'*';
      r.alignment.assign(Paragraphs(r.text), (cs && (cs->style & ES_CENTER)) ? PFA_CENTER : (cs && (cs->style & ES_RIGHT)) ? PFA_RIGHT : PFA_LEFT);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps{};
      HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
      Paint(hwnd, dc);
      if (msg == WM_PAINT) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_HASSETSEL;
      if (!SingleLine(hwnd)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFONT:
      r.font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(r.font);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      r.focused = msg == WM_SETFOCUS;
      r.dragging = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETTEXT:
      SetText(r, reinterpret_cast<LPCWSTR>(lp), SingleLine(hwnd));
      Changed(hwnd, r);
      return TRUE;
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(r.text.size());
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPWSTR>(lp);
      if (!out || wp == 0) return 0;
      const std::size_t n = std::min(r.text.size(), static_cast<std::size_t>(wp) - 1);
      std::copy_n(r.text.begin(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case EM_GETTEXTLENGTHEX: return static_cast<LRESULT>(r.text.size());
    case EM_SETSEL: {
      const auto start = static_cast<INT_PTR>(wp), end = static_cast<INT_PTR>(lp);
      if (start < 0) {
        r.anchor = r.caret;  // -1: no selection, the caret stays
      } else {
        r.anchor = static_cast<std::size_t>(start);
        r.caret = end < 0 ? r.text.size() : static_cast<std::size_t>(end);
      }
      CaretMoved(r);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case EM_EXSETSEL: {
      const auto* range = reinterpret_cast<const CHARRANGE*>(lp);
      if (!range) return 0;
      if (range->cpMin < 0) {
        r.anchor = r.caret;
      } else {
        r.anchor = static_cast<std::size_t>(range->cpMin);
        r.caret = range->cpMax < 0 ? r.text.size() : static_cast<std::size_t>(range->cpMax);
      }
      CaretMoved(r);
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(r.SelMax());
    }
    case EM_GETSEL: {
      const std::size_t a = r.SelMin(), b = r.SelMax();
      if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(a);
      if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(b);
      if (b > 0xFFFF) return -1;
      return MAKELONG(static_cast<WORD>(a), static_cast<WORD>(b));
    }
    case EM_EXGETSEL: {
      auto* range = reinterpret_cast<CHARRANGE*>(lp);
      if (range) {
        range->cpMin = static_cast<LONG>(r.SelMin());
        range->cpMax = static_cast<LONG>(r.SelMax());
      }
      return 0;
    }
    case EM_REPLACESEL: {
      // The program's text goes in whatever the style; only the limit cuts it.
      ReplaceSelection(hwnd, r, Normalized(reinterpret_cast<LPCWSTR>(lp), SingleLine(hwnd)), true);
      Changed(hwnd, r);
      return 0;
    }
    case EM_LIMITTEXT:
      r.limit = wp == 0 ? kZeroLimit : static_cast<std::size_t>(wp);
      return 0;
    case EM_EXLIMITTEXT:
      r.limit = lp <= 0 ? kZeroLimit : static_cast<std::size_t>(lp);
      return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(r.limit);
    case EM_SETPASSWORDCHAR:
      r.passwordChar = static_cast<wchar_t>(wp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case EM_GETPASSWORDCHAR: return static_cast<LRESULT>(r.passwordChar);
    case EM_SETMARGINS: {
      auto margin = [&](WORD v) {
        if (v != EC_USEFONTINFO) return static_cast<int>(v);
        return 1;  // the rich edit's own small margin
      };
      if (wp & EC_LEFTMARGIN) r.leftMargin = margin(LOWORD(static_cast<DWORD>(lp)));
      if (wp & EC_RIGHTMARGIN) r.rightMargin = margin(HIWORD(static_cast<DWORD>(lp)));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case EM_GETMARGINS: return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(r.leftMargin), static_cast<WORD>(r.rightMargin)));
    case EM_SETCHARFORMAT: {
      const auto* cf = reinterpret_cast<const CHARFORMATW*>(lp);
      if (!cf || (cf->cbSize != sizeof(CHARFORMATW) && cf->cbSize != sizeof(CHARFORMAT2W))) return FALSE;
      if (wp & SCF_ALL) {
        for (CFormat& f : r.formats) Apply(f, *cf);
        Apply(r.base, *cf);
        Apply(r.typing, *cf);
      } else if (wp & SCF_SELECTION) {
        for (std::size_t k = r.SelMin(); k < r.SelMax(); ++k) Apply(r.formats[k], *cf);
        if (r.anchor == r.caret) Apply(r.typing, *cf);  // the insertion point's format
      } else {
        Apply(r.base, *cf);  // SCF_DEFAULT: the format of new text
        Apply(r.typing, *cf);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETCHARFORMAT: {
      auto* cf = reinterpret_cast<CHARFORMAT2W*>(lp);
      if (!cf || (cf->cbSize != sizeof(CHARFORMATW) && cf->cbSize != sizeof(CHARFORMAT2W))) return 0;
      const CFormat& f = (wp & SCF_SELECTION) ? (r.anchor != r.caret ? r.formats[r.SelMin()] : r.typing) : r.base;
      Describe(f, *cf, hwnd);
      return static_cast<LRESULT>(cf->dwMask);
    }
    case EM_SETPARAFORMAT: {
      const auto* pf = reinterpret_cast<const PARAFORMAT*>(lp);
      if (!pf || (pf->cbSize != sizeof(PARAFORMAT) && pf->cbSize != sizeof(PARAFORMAT2))) return FALSE;
      if (!(pf->dwMask & PFM_ALIGNMENT)) return TRUE;
      if (pf->wAlignment < PFA_LEFT || pf->wAlignment > PFA_JUSTIFY) return FALSE;
      const WORD align = pf->wAlignment == PFA_JUSTIFY ? PFA_LEFT : pf->wAlignment;
      const std::size_t first = ParagraphOf(r.text, r.SelMin()), last = ParagraphOf(r.text, r.SelMax());
      for (std::size_t p = first; p <= last && p < r.alignment.size(); ++p) r.alignment[p] = align;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETPARAFORMAT: {
      auto* pf = reinterpret_cast<PARAFORMAT*>(lp);
      if (!pf || (pf->cbSize != sizeof(PARAFORMAT) && pf->cbSize != sizeof(PARAFORMAT2))) return 0;
      pf->dwMask = PFM_ALIGNMENT;
      const std::size_t p = ParagraphOf(r.text, r.SelMin());
      pf->wAlignment = p < r.alignment.size() ? r.alignment[p] : PFA_LEFT;
      return static_cast<LRESULT>(pf->dwMask);
    }
    case EM_SETBKGNDCOLOR: {
      const COLORREF old = r.back == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : r.back;
      r.back = wp ? CLR_DEFAULT : static_cast<COLORREF>(lp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    case EM_SETEVENTMASK: return std::exchange(r.eventMask, static_cast<DWORD>(lp));
    case EM_GETEVENTMASK: return r.eventMask;
    case EM_SETREADONLY: {
      const DWORD style = StyleOf(hwnd);
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(wp ? (style | ES_READONLY) : (style & ~ES_READONLY)));
      return TRUE;
    }
    case EM_GETLINECOUNT: {
      HDC dc = GetDC(hwnd);
      CLayout layout;
      LayOut(hwnd, r, dc, layout);
      ReleaseDC(hwnd, dc);
      return static_cast<LRESULT>(layout.lines.size());
    }
    case WM_CHAR: Char(hwnd, r, wp); return 0;
    case WM_KEYDOWN: KeyDown(hwnd, r, wp); return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      const POINT p{static_cast<SHORT>(LOWORD(static_cast<DWORD>(lp))), static_cast<SHORT>(HIWORD(static_cast<DWORD>(lp)))};
      r.caret = HitTest(hwnd, r, p);
      if (!(wp & MK_SHIFT)) r.anchor = r.caret;
      const bool atEnd = r.atLineEnd;
      CaretMoved(r);
      r.atLineEnd = atEnd;
      r.dragging = true;
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      // The word under the pointer (a password is one word).
      const POINT p{static_cast<SHORT>(LOWORD(static_cast<DWORD>(lp))), static_cast<SHORT>(HIWORD(static_cast<DWORD>(lp)))};
      const std::size_t at = HitTest(hwnd, r, p);
      std::size_t start = at, end = at;
      if (r.passwordChar) {
        start = 0;
        end = r.text.size();
      } else {
        while (start > 0 && IsWordChar(r.text[start - 1])) --start;
        while (end < r.text.size() && IsWordChar(r.text[end])) ++end;
        while (end < r.text.size() && r.text[end] == L' ') ++end;  // with the spaces after it
      }
      r.anchor = start;
      r.caret = end;
      CaretMoved(r);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (r.dragging && (wp & MK_LBUTTON)) {
        const POINT p{static_cast<SHORT>(LOWORD(static_cast<DWORD>(lp))), static_cast<SHORT>(HIWORD(static_cast<DWORD>(lp)))};
        const std::size_t at = HitTest(hwnd, r, p);
        if (at != r.caret) {
          r.caret = at;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (r.dragging) {
        r.dragging = false;
        if (GetCapture() == hwnd) ReleaseCapture();
      }
      return 0;
    case WM_COPY: Copy(hwnd, r); return 0;
    case WM_CUT:
      if (!(StyleOf(hwnd) & ES_READONLY) && Copy(hwnd, r)) Clear(hwnd, r);
      return 0;
    case WM_PASTE: Paste(hwnd, r); return 0;
    case WM_CLEAR: Clear(hwnd, r); return 0;
    case WM_UNDO:
    case EM_UNDO:
    case EM_CANUNDO:
      return FALSE;  // no undo
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// LoadLibraryW(L"riched20.dll") answers with the layer, whose rich edit
// classes exist from the start of every process that loads it.
const bool g_registeredAtLoad = [] {
  platform::RegisterSystemModule("riched20.dll");
  platform::ui::commctrl::RegisterRichEdit();
  return true;
}();

}  // namespace

namespace platform::ui::commctrl {
void RegisterRichEdit() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const wchar_t* name : {RICHEDIT_CLASSW, MSFTEDIT_CLASS}) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
      wc.lpfnWndProc = &RichProc;
      wc.hCursor = LoadCursorW(nullptr, IDC_IBEAM);  // a text cursor over the text
      wc.lpszClassName = name;
      RegisterClassExW(&wc);
    }
  });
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
    runs.push_back(CRichRun{std::wstring(r->text.begin() + static_cast<std::ptrdiff_t>(k), r->text.begin() + static_cast<std::ptrdiff_t>(end)),
                            f.effects, f.autoColor ? CLR_DEFAULT : f.color, f.height,
                            paragraph < r->alignment.size() ? r->alignment[paragraph] : PFA_LEFT});
    if (r->text[end - 1] == L'\n') ++paragraph;
    k = end;
  }
  return runs;
}
