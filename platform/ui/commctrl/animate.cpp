// The animation control: an AVI reader (RIFF chunks, the video stream's format,
// uncompressed and RLE8 frames), and the control that plays the frames on the
// layer's timers.
#include "platform/ui/commctrl/animate.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <cwchar>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/resource/resource.h"
#include "platform/ui/commctrl/internal.h"

namespace platform::ui {

namespace {

// Bounds on what a clip may ask of the reader.
constexpr int kMaxSide = 4096;
constexpr std::size_t kMaxFrames = 10000;
constexpr std::size_t kMaxDecodedBytes = 64u << 20;
constexpr int kMaxDepth = 8;  // LISTs inside LISTs
constexpr DWORD kBiRgb = 0, kBiRle8 = 1;

constexpr DWORD Four(const char (&c)[5]) {
  return static_cast<DWORD>(static_cast<unsigned char>(c[0])) | (static_cast<DWORD>(static_cast<unsigned char>(c[1])) << 8) |
         (static_cast<DWORD>(static_cast<unsigned char>(c[2])) << 16) |
         (static_cast<DWORD>(static_cast<unsigned char>(c[3])) << 24);
}

// A view of bytes that never reads past its end.
struct CBytes {
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
  bool Has(std::size_t at, std::size_t count) const { return at <= n && count <= n - at; }
  DWORD U32(std::size_t at) const {
    DWORD v = 0;
    if (Has(at, 4)) std::memcpy(&v, p + at, 4);
    return v;
  }
  WORD U16(std::size_t at) const {
    WORD v = 0;
    if (Has(at, 2)) std::memcpy(&v, p + at, 2);
    return v;
  }
  CBytes Sub(std::size_t at, std::size_t count) const { return CBytes{p + at, count}; }
};

// What the headers say of the video stream, and where its frames are.
struct CFormat {
  bool haveMain = false;
  DWORD microsPerFrame = 0;
  bool haveVideo = false;  // the first 'vids' stream, its header and format read
  int streamIndex = -1;    // which stream the frames belong to ("00db", "01dc"...)
  DWORD scale = 0, rate = 0;
  LONG width = 0, height = 0;
  WORD bits = 0;
  DWORD compression = 0;
  std::vector<std::uint32_t> palette;
  std::vector<CBytes> frames;
};

class CReader {
 public:
  explicit CReader(CFormat& f) : m_f(f) {}

  // The chunks of a RIFF 'AVI ' form or of one of its lists.
  bool Chunks(CBytes b, int depth, bool inStreamList) {
    if (depth > kMaxDepth) return false;
    std::size_t at = 0;
    while (at < b.n) {
      if (!b.Has(at, 8)) return false;  // a piece of a chunk header
      const DWORD id = b.U32(at), size = b.U32(at + 4);
      if (!b.Has(at + 8, size)) return false;  // runs past its parent
      const CBytes body = b.Sub(at + 8, size);
      if (id == Four("LIST")) {
        if (size < 4) return false;
        const DWORD type = body.U32(0);
        if (type == Four("strl")) ++m_streams;
        if (!Chunks(body.Sub(4, size - 4), depth + 1, type == Four("strl"))) return false;
      } else if (!Chunk(id, body, inStreamList)) {
        return false;
      }
      at += 8 + size + (size & 1);  // chunks start on even offsets
    }
    return true;
  }

 private:
  bool Chunk(DWORD id, CBytes body, bool inStreamList) {
    if (id == Four("avih")) {
      if (body.n < 40) return false;
      m_f.haveMain = true;
      m_f.microsPerFrame = body.U32(0);
      return true;
    }
    if (inStreamList && id == Four("strh")) {
      if (body.n < 48) return false;
      m_video = !m_f.haveVideo && body.U32(0) == Four("vids");
      if (m_video) {
        m_f.streamIndex = m_streams - 1;
        m_f.scale = body.U32(20);
        m_f.rate = body.U32(24);
      }
      return true;
    }
    if (inStreamList && id == Four("strf") && m_video) {
      // A BITMAPINFOHEADER, then the palette of an 8-bit stream.
      if (body.n < 40 || body.U32(0) < 40 || body.U32(0) > body.n) return false;
      m_f.width = static_cast<LONG>(body.U32(4));
      m_f.height = static_cast<LONG>(body.U32(8));
      m_f.bits = body.U16(14);
      m_f.compression = body.U32(16);
      if (m_f.bits == 8) {
        DWORD colours = body.U32(32);
        if (colours == 0 || colours > 256) colours = 256;
        const std::size_t at = body.U32(0);
        // A short palette is what the chunk holds; missing entries are black.
        const std::size_t have = std::min<std::size_t>(colours, (body.n - at) / 4);
        m_f.palette.assign(256, 0);
        for (std::size_t k = 0; k < have; ++k) m_f.palette[k] = body.U32(at + 4 * k) & 0xFFFFFFu;
      }
      m_f.haveVideo = true;
      m_video = false;
      return true;
    }
    // Frames of the video stream: "NNdb" (a DIB) or "NNdc" (compressed);
    // palette changes ("NNpc") and other streams' chunks are passed over.
    const char a = static_cast<char>(id & 0xFF), b = static_cast<char>((id >> 8) & 0xFF);
    const char c = static_cast<char>((id >> 16) & 0xFF), d = static_cast<char>((id >> 24) & 0xFF);
    if (m_f.haveVideo && a >= '0' && a <= '9' && b >= '0' && b <= '9' && c == 'd' && (d == 'b' || d == 'c')) {
      if ((a - '0') * 10 + (b - '0') != m_f.streamIndex) return true;
      if (m_f.frames.size() >= kMaxFrames) return false;
      m_f.frames.push_back(body);
    }
    return true;
  }

  CFormat& m_f;
  int m_streams = 0;
  bool m_video = false;  // the stream list being read is the video's
};

// An uncompressed frame: rows of 8 (palette), 24 or 32 bits, padded to four
// bytes, bottom-up unless the height was negative.
bool DecodeRgb(const CFormat& f, CBytes in, bool topDown, std::vector<std::uint32_t>& out) {
  const std::size_t w = static_cast<std::size_t>(f.width), h = out.size() / w;
  const std::size_t stride = ((w * f.bits + 31) / 32) * 4;
  if (in.n < stride * h) return false;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = in.p + (topDown ? y : h - 1 - y) * stride;
    std::uint32_t* dst = &out[y * w];
    for (std::size_t x = 0; x < w; ++x) {
      if (f.bits == 8) {
        dst[x] = f.palette[row[x]];
      } else {
        const std::uint8_t* px = row + x * (f.bits / 8);
        dst[x] = (static_cast<std::uint32_t>(px[2]) << 16) | (static_cast<std::uint32_t>(px[1]) << 8) | px[0];
      }
    }
  }
  return true;
}

// An RLE8 frame drawn over the one before (bottom-up): runs of one index,
// absolute runs, ends of lines, deltas, the end of the picture. A run past its
// row or the picture is malformed.
bool DecodeRle8(const CFormat& f, CBytes in, std::vector<std::uint32_t>& out) {
  const std::size_t w = static_cast<std::size_t>(f.width), h = out.size() / w;
  std::size_t x = 0, y = 0;  // y counts rows from the bottom
  std::size_t at = 0;
  auto put = [&](std::uint8_t index) {
    if (x >= w || y >= h) return false;
    out[(h - 1 - y) * w + x] = f.palette[index];
    ++x;
    return true;
  };
  for (;;) {
    if (!in.Has(at, 2)) return true;  // the data ended: an implicit end of picture
    const std::uint8_t count = in.p[at], value = in.p[at + 1];
    at += 2;
    if (count > 0) {
      for (int k = 0; k < count; ++k)
        if (!put(value)) return false;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of picture
        return true;
      case 2:  // delta: move right and up
        if (!in.Has(at, 2)) return false;
        x += in.p[at];
        y += in.p[at + 1];
        at += 2;
        if (x > w || y > h) return false;
        break;
      default: {  // absolute: `value` indexes, padded to a word
        if (!in.Has(at, value)) return false;
        for (int k = 0; k < value; ++k)
          if (!put(in.p[at + static_cast<std::size_t>(k)])) return false;
        at += value + (value & 1);
        break;
      }
    }
  }
}

}  // namespace

bool ReadAviClip(const void* data, std::size_t size, CAviClip* clip) {
  auto fail = [] {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  };
  const CBytes all{static_cast<const std::uint8_t*>(data), data ? size : 0};
  if (!all.Has(0, 12) || all.U32(0) != Four("RIFF") || all.U32(8) != Four("AVI ")) return fail();
  const DWORD riffSize = all.U32(4);
  if (riffSize < 4 || !all.Has(8, riffSize)) return fail();
  CFormat f;
  CReader reader(f);
  if (!reader.Chunks(all.Sub(12, riffSize - 4), 0, false)) return fail();
  if (!f.haveMain || !f.haveVideo || f.frames.empty()) return fail();
  const bool topDown = f.height < 0;
  const LONG height = topDown ? -f.height : f.height;
  if (f.width <= 0 || height <= 0 || f.width > kMaxSide || height > kMaxSide) return fail();
  const bool rle = f.compression == kBiRle8 && f.bits == 8 && !topDown;
  const bool rgb = f.compression == kBiRgb && (f.bits == 8 || f.bits == 24 || f.bits == 32);
  if (!rle && !rgb) return fail();
  const std::size_t pixels = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(height);
  if (pixels * 4 * f.frames.size() > kMaxDecodedBytes) return fail();

  CAviClip out;
  out.width = f.width;
  out.height = height;
  // The stream's rate, else the main header's; within 10 ms and 10 s a frame.
  std::uint64_t ms = f.rate && f.scale ? (static_cast<std::uint64_t>(f.scale) * 1000 + f.rate / 2) / f.rate
                                       : (f.microsPerFrame + 500) / 1000;
  out.frameMs = static_cast<DWORD>(std::clamp<std::uint64_t>(ms ? ms : 100, 10, 10000));
  std::vector<std::uint32_t> canvas(pixels, f.palette.empty() ? 0 : f.palette[0]);
  for (const CBytes& frame : f.frames) {
    // An empty chunk repeats the frame before (a dropped frame).
    if (frame.n > 0) {
      const bool ok = rle ? DecodeRle8(f, frame, canvas) : DecodeRgb(f, frame, topDown, canvas);
      if (!ok) return fail();
    }
    out.frames.push_back(canvas);
  }
  *clip = std::move(out);
  return true;
}

}  // namespace platform::ui

namespace platform::ui::commctrl {

namespace {

constexpr UINT_PTR kFrameTimer = 1;

struct CAnimate {
  std::optional<CAviClip> clip;
  int frame = 0;         // the frame shown
  int first = 0, last = 0;
  int timesLeft = 0;     // -1: until stopped
  bool playing = false;
};
CRecords<CAnimate> g_animate;

std::wstring Wide(const char* text, UINT codePage) {
  const int n = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 1)), L'\0');
  MultiByteToWideChar(codePage, 0, text, -1, out.data(), n);
  out.resize(std::wcslen(out.c_str()));
  return out;
}

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 1)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::vector<char> FileBytes(const std::wstring& path) {
  std::ifstream in(Utf8(path), std::ios::binary);
  if (!in) return {};
  // Bounded like the clip itself, with room for its headers.
  std::vector<char> bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > (80u << 20)) return {};
  }
  return bytes;
}

// The clip of an ACM_OPENW: an "AVI" resource of the module by id or name, else
// a file by path. Null with the last error when there is none or it is no clip.
std::optional<CAviClip> Load(HWND hwnd, HINSTANCE module, LPCWSTR name) {
  if (!module) module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE));
  CAviClip clip;
  if (HRSRC r = FindResourceW(module, name, L"AVI")) {
    const void* data = LockResource(LoadResource(module, r));
    if (!data || !ReadAviClip(data, SizeofResource(module, r), &clip)) {
      SetLastError(ERROR_INVALID_DATA);
      return std::nullopt;
    }
    return clip;
  }
  if (IS_INTRESOURCE(name)) return std::nullopt;  // FindResourceW said why
  const std::vector<char> bytes = FileBytes(name);
  if (bytes.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  if (!ReadAviClip(bytes.data(), bytes.size(), &clip)) return std::nullopt;
  return clip;
}

void Tell(HWND hwnd, WORD code) {
  HWND parent = GetParent(hwnd);
  if (parent)
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                 reinterpret_cast<LPARAM>(hwnd));
}

void Stop(HWND hwnd, CAnimate& a) {
  if (!a.playing) return;
  a.playing = false;
  KillTimer(hwnd, kFrameTimer);
  Tell(hwnd, ACN_STOP);
}

void Show(HWND hwnd, CAnimate& a, int frame) {
  if (a.frame == frame) return;
  a.frame = frame;
  InvalidateRect(hwnd, nullptr, FALSE);
}

// Where the frame goes in the client area.
POINT FrameAt(HWND hwnd, const CAviClip& clip) {
  if (!(GetWindowLongW(hwnd, GWL_STYLE) & ACS_CENTER)) return POINT{0, 0};
  RECT r;
  GetClientRect(hwnd, &r);
  return POINT{(r.right - clip.width) / 2, (r.bottom - clip.height) / 2};
}

void Paint(HWND hwnd, HDC dc, const CAnimate& a) {
  RECT r;
  GetClientRect(hwnd, &r);
  HWND parent = GetParent(hwnd);
  auto brush = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                              reinterpret_cast<LPARAM>(hwnd)))
                      : nullptr;
  FillRect(dc, &r, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
  if (!a.clip || a.clip->frames.empty()) return;
  const CAviClip& clip = *a.clip;
  const auto& pixels = clip.frames[static_cast<std::size_t>(std::clamp<int>(a.frame, 0, static_cast<int>(clip.frames.size()) - 1))];
  const bool transparent = GetWindowLongW(hwnd, GWL_STYLE) & ACS_TRANSPARENT;
  // The key colour of a transparent clip: the first frame's top-left pixel.
  const std::uint32_t key = clip.frames[0][0];
  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), clip.width, -clip.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return;
  auto* p = static_cast<std::uint32_t*>(bits);
  for (std::size_t k = 0; k < pixels.size(); ++k)
    p[k] = transparent && pixels[k] == key ? 0u : (pixels[k] | 0xFF000000u);  // premultiplied
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const POINT at = FrameAt(hwnd, clip);
  AlphaBlend(dc, at.x, at.y, clip.width, clip.height, memory, 0, 0, clip.width, clip.height,
             BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
}

BOOL Play(HWND hwnd, CAnimate& a, int times, WORD from, WORD to) {
  if (!a.clip) return FALSE;
  const int count = static_cast<int>(a.clip->frames.size());
  const int first = from, last = to == 0xFFFF ? count - 1 : to;
  if (first >= count || last >= count || first > last || times == 0) return FALSE;
  Stop(hwnd, a);
  a.first = first;
  a.last = last;
  a.timesLeft = times;
  Show(hwnd, a, first);
  a.playing = true;
  Tell(hwnd, ACN_START);
  // One frame once (a seek) is shown and done.
  if (first == last && times == 1) {
    Stop(hwnd, a);
    return TRUE;
  }
  SetTimer(hwnd, kFrameTimer, a.clip->frameMs, nullptr);
  return TRUE;
}

void NextFrame(HWND hwnd, CAnimate& a) {
  if (!a.playing) return;
  if (a.frame < a.last) {
    Show(hwnd, a, a.frame + 1);
    // The last frame of the last time stays up: the play ends with it.
    if (a.frame == a.last && a.timesLeft == 1) Stop(hwnd, a);
    return;
  }
  if (a.timesLeft > 0 && --a.timesLeft == 0) {
    Stop(hwnd, a);
    return;
  }
  Show(hwnd, a, a.first);
}

LRESULT CALLBACK AnimateProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CAnimate& a = g_animate.Get(hwnd);
  switch (msg) {
    case WM_NCDESTROY: g_animate.Drop(hwnd); break;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps{};
      HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
      Paint(hwnd, dc, a);
      if (msg == WM_PAINT) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_TIMER:
      if (wp == kFrameTimer) NextFrame(hwnd, a);
      return 0;
    case ACM_OPENA:
    case ACM_OPENW: {
      Stop(hwnd, a);
      a.clip.reset();
      a.frame = 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      if (!lp) return TRUE;  // closed
      std::wstring name;
      LPCWSTR wide = reinterpret_cast<LPCWSTR>(lp);
      if (msg == ACM_OPENA && !IS_INTRESOURCE(wide)) {
        name = Wide(reinterpret_cast<const char*>(lp), CP_ACP);
        wide = name.c_str();
      }
      std::optional<CAviClip> clip = Load(hwnd, reinterpret_cast<HINSTANCE>(wp), wide);
      if (!clip) return FALSE;
      a.clip = std::move(clip);
      const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
      if (!(style & ACS_CENTER)) {
        // The control takes the clip's size (its frame around it).
        RECT w, c;
        GetWindowRect(hwnd, &w);
        GetClientRect(hwnd, &c);
        SetWindowPos(hwnd, nullptr, 0, 0, a.clip->width + (w.right - w.left - c.right),
                     a.clip->height + (w.bottom - w.top - c.bottom), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      if (style & ACS_AUTOPLAY) Play(hwnd, a, -1, 0, 0xFFFF);
      return TRUE;
    }
    case ACM_PLAY:
      return Play(hwnd, a, static_cast<int>(static_cast<UINT>(wp)), LOWORD(static_cast<DWORD>(lp)),
                  HIWORD(static_cast<DWORD>(lp)));
    case ACM_STOP:
      if (!a.clip) return FALSE;
      Stop(hwnd, a);
      return TRUE;
    case ACM_ISPLAYING: return a.playing ? TRUE : FALSE;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void RegisterAnimate() { RegisterClass(ANIMATE_CLASSW, &AnimateProc, 0); }

}  // namespace platform::ui::commctrl
