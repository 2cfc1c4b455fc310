// The animation control: clips read from memory (uncompressed 8, 24 and 32-bit
// frames, RLE8 with runs, absolute runs and deltas), malformed clips refused,
// and the control playing an "AVI" resource of the test program on the
// injected clock, with its notifications, styles and pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"

using platform::ui::CAviClip;
using platform::ui::ReadAviClip;
using platform::ui::testing::CMessageLog;
using platform::ui::testing::Pump;
using Bytes = std::vector<std::uint8_t>;
using Pixels = std::vector<std::uint32_t>;

namespace {

// ---- Clips made by the test ----

void Put32(Bytes& b, std::uint32_t v) {
  // Writes the low byte first, as RIFF files store numbers: 0x12345678 goes out as 78 56 34 12.
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Copies exactly four characters and doesn't stop at a zero, so a field of four zero bytes can be
// written the same way as a name.
void PutFour(Bytes& b, const char* fcc) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(fcc[k]));
}

// The size field counts the body alone, without the eight header bytes or the pad. An odd body
// gets one zero after it, which keeps the next chunk on an even offset: a 5-byte body is stored
// with size 5 and takes 14 bytes.
Bytes Chunk(const char* fcc, const Bytes& body) {
  Bytes b;
  PutFour(b, fcc);
  Put32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}
// The list's type is the first four bytes of its body, so the size counts it: an empty list has
// size 4 and takes 12 bytes in the file.
Bytes List(const char* type, const Bytes& body) {
  Bytes b;
  PutFour(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return Chunk("LIST", b);
}

// What Avi() needs to write a clip. Rgb8() and Rle8() fill it by position, so the order of the
// members matters. The malformed cases copy a good one and change a single member.
struct CSpec {
  int width = 0, height = 0;  // height < 0: top-down
  std::uint16_t bits = 8;
  // The codes of a bitmap header: 0 is uncompressed, 1 is RLE8, 2 is RLE4.
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  std::vector<Bytes> frames;
  // The chunk name of the frames: two digits for the stream, then two letters for the kind of
  // data. "wb" in place of "db" marks sound, which leaves the clip without pictures.
  const char* frameId = "00db";
};

// Builds from the inside out, because a chunk's size stands before its contents. The result is
// RIFF, size, "AVI ", then the hdrl list (avih and the strl list with strh and strf), then the
// movi list. The hdrl list therefore starts at byte 12, which a malformed case below relies on.
Bytes Avi(const CSpec& s) {
  Bytes avih;
  // Fourteen numbers, 56 bytes. The first is the time of a frame in microseconds, 100 ms here,
  // which differs on purpose from the 50 ms of the stream header: a reader that took this one
  // would fail the frameMs check.
  for (std::uint32_t v : {100000u, 0u, 0u, 0u, static_cast<std::uint32_t>(s.frames.size()), 0u, 1u, 0u,
                          static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(std::abs(s.height)), 0u, 0u,
                          0u, 0u})
    Put32(avih, v);
  Bytes strh;
  PutFour(strh, "vids");
  PutFour(strh, "\0\0\0\0");
  Put32(strh, 0);
  Put32(strh, 0);
  Put32(strh, 0);
  Put32(strh, 1);   // scale
  Put32(strh, 20);  // rate: 50 ms a frame
  for (int k = 0; k < 6; ++k) Put32(strh, 0);
  // A 40-byte bitmap header with the palette right behind it. The height keeps its sign here,
  // since a negative one is what says top-down, while avih above gets the absolute value.
  Bytes strf;
  for (std::uint32_t v : {40u, static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)}) Put32(strf, v);
  Put16(strf, 1);
  Put16(strf, s.bits);
  Put32(strf, s.compression);
  for (int k = 0; k < 3; ++k) Put32(strf, 0);  // image size, pixels per metre
  Put32(strf, static_cast<std::uint32_t>(s.palette.size()));
  Put32(strf, 0);
  for (std::uint32_t c : s.palette) Put32(strf, c);  // BGRA in memory: blue, green, red, 0
  Bytes strl = Chunk("strh", strh);
  const Bytes f = Chunk("strf", strf);
  strl.insert(strl.end(), f.begin(), f.end());
  Bytes hdrl = Chunk("avih", avih);
  const Bytes l = List("strl", strl);
  hdrl.insert(hdrl.end(), l.begin(), l.end());
  Bytes movi;
  // An empty frame still gets its chunk, with size 0, which is how a dropped frame appears in a
  // clip.
  for (const Bytes& frame : s.frames) {
    const Bytes c = Chunk(s.frameId, frame);
    movi.insert(movi.end(), c.begin(), c.end());
  }
  Bytes body;
  PutFour(body, "AVI ");
  for (const Bytes& part : {List("hdrl", hdrl), List("movi", movi)}) body.insert(body.end(), part.begin(), part.end());
  Bytes riff;
  PutFour(riff, "RIFF");
  // Covers the form name and both lists but not the eight bytes before them, so the file is this
  // number plus 8 bytes long.
  Put32(riff, static_cast<std::uint32_t>(body.size()));
  riff.insert(riff.end(), body.begin(), body.end());
  return riff;
}

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00A000, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// A 3x2 clip in 8-bit uncompressed rows (bottom-up, padded to four bytes).
CSpec Rgb8() {
  // The first four bytes are the bottom row, three green pixels and a pad byte; the next four are
  // the top row, red, blue, red and a pad. The picture read top row first is therefore red, blue,
  // red, green, green, green.
  return CSpec{3, 2, 8, 0, {kRed, kGreen, kBlue}, {{1, 1, 1, 0, /* bottom */ 0, 2, 0, 0}}};
}
// A 4x3 RLE8 clip: a key frame, then a delta frame with an absolute run, then
// an empty (dropped) frame.
CSpec Rle8() {
  // In RLE8 a pair is a count and a palette index: 4, 1 is four red pixels. After a zero, 0 ends
  // the row, 1 ends the picture, 2 moves right and up by the next two bytes, and 3 or more copies
  // that many indices, padded to an even count. The second frame moves to column 1 of the middle
  // row and writes blue, red, blue there, leaving white in column 0.
  return CSpec{4,
               3,
               8,
               1,
               {kWhite, kRed, kGreen, kBlue},
               {
                   // bottom row: 4 x red; middle: 2 white, 2 green; top: 4 x blue
                   {4, 1, 0, 0, 2, 0, 2, 2, 0, 0, 4, 3, 0, 1},
                   // skip to the middle row's second pixel, then absolute 3: blue red blue
                   {0, 2, 1, 1, 0, 3, 3, 1, 3, 0, 0, 1},
                   {},
               }};
}

TEST(AviClip, FramesOfEveryFormatAreDecoded) {
  // Bottom row first: red, green; then the top row: blue, white (BGR, padded).
  CSpec rgb24{2, 2, 24, 0, {}, {{0, 0, 255, 0, 160, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0}}};
  // The negative height makes the first stored row the top one. Four bytes a pixel need no row
  // padding, and the fourth byte is not part of the colour.
  CSpec rgb32{2, -2, 32, 0, {}, {{255, 0, 0, 0, 0, 0, 255, 0, /* top-down: blue red */ 0, 160, 0, 0, 255, 255, 255, 0}}};
  struct Case {
    const char* what;
    CSpec spec;
    std::vector<Pixels> expected;
  };
  // Expected pixels are listed from the top row down, whichever way the clip stores them. The
  // third RLE8 picture equals the second, because an empty frame repeats what was there.
  const std::vector<Case> cases = {
      {"8 bits with a palette, bottom-up", Rgb8(), {{kRed, kBlue, kRed, kGreen, kGreen, kGreen}}},
      {"24 bits", rgb24, {{kBlue, kWhite, kRed, kGreen}}},
      {"32 bits, top-down", rgb32, {{kBlue, kRed, kGreen, kWhite}}},
      {"RLE8: runs, deltas, absolute runs, a dropped frame",
       Rle8(),
       {{kBlue, kBlue, kBlue, kBlue, kWhite, kWhite, kGreen, kGreen, kRed, kRed, kRed, kRed},
        {kBlue, kBlue, kBlue, kBlue, kWhite, kBlue, kRed, kBlue, kRed, kRed, kRed, kRed},
        {kBlue, kBlue, kBlue, kBlue, kWhite, kBlue, kRed, kBlue, kRed, kRed, kRed, kRed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes avi = Avi(c.spec);
    CAviClip clip;
    // Stops the test at the first clip that can't be read, since the checks below would look at an
    // unfilled clip.
    ASSERT_TRUE(ReadAviClip(avi.data(), avi.size(), &clip));
    EXPECT_EQ(clip.width, c.spec.width);
    EXPECT_EQ(clip.height, std::abs(c.spec.height));
    // 1000 ms times scale 1 over rate 20.
    EXPECT_EQ(clip.frameMs, 50u);
    EXPECT_EQ(clip.frames, c.expected);
  }
}

// Each case starts from a clip that reads well and breaks one thing, so a refusal can be put down
// to that one thing.
TEST(AviClip, MalformedClipsAreRefused) {
  struct Case {
    const char* what;
    std::function<Bytes()> make;
  };
  // Takes the spec by value and changes the copy before the clip is built, so the chunk sizes
  // agree with the changed contents and the sizes don't cause the refusal.
  auto edit = [](CSpec s, const std::function<void(CSpec&)>& change) {
    change(s);
    return Avi(s);
  };
  // Thirteen lists inside one another, 156 bytes, put after the movi list. The RIFF size at byte 4
  // is then rewritten to take them in; otherwise they would lie outside the RIFF and the depth
  // would not be tested.
  auto nested = [] {
    Bytes inner = List("junk", {});
    for (int k = 0; k < 12; ++k) inner = List("junk", inner);
    Bytes avi = Avi(Rgb8());
    avi.insert(avi.end(), inner.begin(), inner.end());
    const std::uint32_t size = static_cast<std::uint32_t>(avi.size() - 8);
    std::memcpy(avi.data() + 4, &size, 4);
    return avi;
  };
  const std::vector<Case> cases = {
      {"empty", [] { return Bytes{}; }},
      {"not RIFF", [] { Bytes b = Avi(Rgb8()); b[0] = 'X'; return b; }},
      {"a RIFF of another form", [] { Bytes b = Avi(Rgb8()); b[8] = 'W'; return b; }},
      {"the RIFF runs past the data", [] { Bytes b = Avi(Rgb8()); b.resize(b.size() - 3); return b; }},
      {"a chunk runs past its list",
       [] {
         Bytes b = Avi(Rgb8());
         // Close to the top of 32 bits, so an end computed in 32 bits would wrap: 0xFFFFFFF0 plus
         // the offset 20 gives 4, which looks as if it were inside the data.
         const std::uint32_t huge = 0xFFFFFFF0u;
         std::memcpy(b.data() + 12 + 4, &huge, 4);  // the hdrl list's size
         return b;
       }},
      {"no frames", [&] { return edit(Rgb8(), [](CSpec& s) { s.frames.clear(); }); }},
      {"no video stream", [&] { return edit(Rgb8(), [](CSpec& s) { s.frameId = "00wb"; }); }},
      {"RLE4", [&] { return edit(Rgb8(), [](CSpec& s) { s.compression = 2; }); }},
      {"16 bits", [&] { return edit(Rgb8(), [](CSpec& s) { s.bits = 16; }); }},
      {"too wide", [&] { return edit(Rgb8(), [](CSpec& s) { s.width = 5000; }); }},
      {"no width", [&] { return edit(Rgb8(), [](CSpec& s) { s.width = 0; }); }},
      {"too many frames", [&] { return edit(Rgb8(), [](CSpec& s) { s.frames.assign(10001, s.frames[0]); }); }},
      {"too many decoded bytes",
       [&] {
         // Each frame is only the end-of-picture code, two bytes, yet decodes to 1024 x 1024
         // pixels. Twenty of them are 20,971,520 pixels, or 80 MiB at four bytes each, from a very
         // small file.
         return edit(Rgb8(), [](CSpec& s) {
           s.width = s.height = 1024;
           s.bits = 8;
           s.compression = 1;
           s.frames.assign(20, Bytes{0, 1});
         });
       }},
      {"a frame shorter than its picture", [&] { return edit(Rgb8(), [](CSpec& s) { s.frames[0].resize(5); }); }},
      {"an RLE8 run past its row", [&] { return edit(Rle8(), [](CSpec& s) { s.frames[0][0] = 5; }); }},
      {"an RLE8 delta past the picture",
       [&] { return edit(Rle8(), [](CSpec& s) { s.frames[1] = {0, 2, 0, 9, 1, 1, 0, 1}; }); }},
      {"an RLE8 absolute run cut short", [&] { return edit(Rle8(), [](CSpec& s) { s.frames[1] = {0, 2, 1, 1, 0, 9, 3}; }); }},
      {"lists nested too deep", nested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes avi = c.make();
    CAviClip clip;
    // Clears the error left by the case before, so the code checked below must come from this
    // call.
    SetLastError(0);
    EXPECT_FALSE(ReadAviClip(avi.data(), avi.size(), &clip));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  }
}

// ---- The control ----

// The resource clip's palette: ground, then the square of each frame.
constexpr COLORREF kGround = RGB(255, 0, 255);
// The index is the frame number, which Shown() relies on.
constexpr COLORREF kSquare[] = {RGB(255, 0, 0), RGB(0, 160, 0), RGB(0, 0, 255), RGB(255, 200, 0)};

// A logging parent window with the control as its child. The parent turns ACN_ codes into words in
// m_events and answers the colour request with m_ground. Time stands still until Run() advances
// m_clock and pumps messages, so what is shown after each step is exact.
class AnimateTest : public ::testing::Test {
 protected:
  // The clock is put in place before the windows are made, so the control doesn't start on real
  // time.
  void SetUp() override {
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    platform::ui::SetUiClock(m_clock);
    RegisterCommonControls();
    m_parent = m_log.Create("parent", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80);
    m_log.Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_NCHITTEST});
    m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
      // The notification code is in the high word of wParam; the low word holds the control's id.
      const WORD code = HIWORD(static_cast<DWORD>(wp));
      m_events.push_back(code == ACN_START ? "start" : code == ACN_STOP ? "stop" : "other");
      return 0;
    });
    m_log.On(WM_CTLCOLORSTATIC, [this](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      return reinterpret_cast<LRESULT>(m_ground);
    });
  }
  // The windows go first, so nothing can ask for the brush after it is deleted, and the real clock
  // comes back last.
  void TearDown() override {
    DestroyWindow(m_parent);
    DeleteObject(m_ground);
    platform::ui::SetUiClock(nullptr);
  }
  HWND Make(DWORD style, int x, int y, int w, int h) {
    return CreateWindowExW(0, ANIMATE_CLASSW, L"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, m_parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(21)), nullptr, nullptr);
  }
  // Does the pending painting before reading, so the pixel belongs to the current frame. The
  // coordinates are those of the control's client area.
  COLORREF At(HWND control, int x, int y) {
    UpdateWindow(m_parent);
    HDC dc = GetDC(control);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(control, dc);
    return c;
  }
  // The frame the control shows (the one whose square's centre has its
  // colour), or -1.
  int Shown(HWND control, POINT origin = {0, 0}) {
    // The centre of frame k's square is at x = 2 + 6k + 4, y = 12 within the clip: 6, 12, 18 and
    // 24 for the four frames. The origin is where the clip starts inside the control.
    for (int k = 0; k < 4; ++k)
      if (At(control, origin.x + 2 + 6 * k + 4, origin.y + 12) == kSquare[k]) return k;
    return -1;
  }
  // Frames shown as the clock moves on a frame at a time.
  std::vector<int> Run(HWND control, int ticks) {
    // The frame seen before the first tick is included, so the result has ticks + 1 entries.
    std::vector<int> shown{Shown(control)};
    for (int k = 0; k < ticks; ++k) {
      m_clock->Advance(100);
      Pump();
      shown.push_back(Shown(control));
    }
    return shown;
  }
  // Hands over the events and leaves the list empty, so each call gives only what came since the
  // last one.
  std::vector<std::string> Events() { return std::exchange(m_events, {}); }

  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>();
  CMessageLog m_log;
  HWND m_parent = nullptr;
  HBRUSH m_ground = CreateSolidBrush(RGB(200, 220, 255));
  std::vector<std::string> m_events;
};

TEST_F(AnimateTest, PlaysAResourceClipOnTheClock) {
  HWND a = Make(0, 10, 10, 100, 50);
  ASSERT_TRUE(Animate_OpenEx(a, nullptr, MAKEINTRESOURCEW(500)));
  RECT r;
  GetClientRect(a, &r);
  EXPECT_EQ(r.right, 32) << "the control took the clip's size";
  EXPECT_EQ(r.bottom, 24);
  EXPECT_EQ(Shown(a), 0);
  EXPECT_EQ(At(a, 0, 0), kGround);
  EXPECT_TRUE(Events().empty());

  struct Row {
    const char* what;
    std::function<BOOL()> act;
    int ticks;
    std::vector<int> shown;
    std::vector<std::string> events;
  };
  // The rows run in order on one control, so a row starts from the frame the last one left.
  // Endless play over five ticks shows 0 1 2 3 0 1, hence the stopped row shows 1. The end frame
  // 0xFFFF stands for the last frame. The last row expects a refusal that changes neither the
  // picture nor the events.
  const std::vector<Row> rows = {
      {"the whole clip once", [&] { return Animate_Play(a, 0, 0xFFFF, 1); }, 4, {0, 1, 2, 3, 3}, {"start", "stop"}},
      {"frames 1 to 2 twice", [&] { return Animate_Play(a, 1, 2, 2); }, 4, {1, 2, 1, 2, 2}, {"start", "stop"}},
      {"a seek shows one frame", [&] { return Animate_Seek(a, 3); }, 1, {3, 3}, {"start", "stop"}},
      {"over and over until stopped",
       [&] { return Animate_Play(a, 0, 3, static_cast<UINT>(-1)); }, 5, {0, 1, 2, 3, 0, 1}, {"start"}},
      {"stopped, it stays", [&] { return Animate_Stop(a); }, 2, {1, 1, 1}, {"stop"}},
      {"a range past the clip", [&] { return !Animate_Play(a, 2, 7, 1); }, 0, {1}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_TRUE(row.act());
    EXPECT_EQ(Run(a, row.ticks), row.shown);
    EXPECT_EQ(Events(), row.events);
    // A finished play or seek gives two events and a refusal none; after those the control must
    // not be playing. The rows with one event are the endless play and its stop, and the stop is
    // checked after the loop.
    EXPECT_FALSE(Animate_IsPlaying(a) && row.events.size() != 1);
  }
  EXPECT_FALSE(Animate_IsPlaying(a));
}

TEST_F(AnimateTest, OpensByNameFromAFileAndRefusesWhatItCannotRead) {
  HWND a = Make(ACS_AUTOPLAY, 10, 10, 100, 50);
  // Autoplay: the clip starts as it opens, over and over.
  ASSERT_TRUE(Animate_OpenEx(a, nullptr, L"STEPS"));
  EXPECT_TRUE(Animate_IsPlaying(a));
  EXPECT_EQ(Run(a, 4), (std::vector<int>{0, 1, 2, 3, 0}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"start"}));
  // A file by its path; opening stops what played.
  const std::wstring path = [] {
    // Widens byte by byte, which is right for a path in ASCII.
    const std::string p = std::string(UI_TEST_DATA) + "/animation.avi";
    return std::wstring(p.begin(), p.end());
  }();
  // The autoplay style is still set, so the new clip starts by itself after the old one's stop.
  ASSERT_TRUE(Animate_Open(a, path.c_str()));
  EXPECT_EQ(Events(), (std::vector<std::string>{"stop", "start"}));
  ASSERT_TRUE(Animate_Close(a));
  EXPECT_EQ(Events(), (std::vector<std::string>{"stop"}));
  EXPECT_FALSE(Animate_Play(a, 0, 0xFFFF, 1)) << "no clip";

  // A malformed file: refused, and the control holds no clip.
  CSpec spec = Rle8();
  spec.frames[0][0] = 5;  // a run past its row
  const Bytes bad = Avi(spec);
  // The process id keeps test runs side by side from writing the same file.
  const std::string badPath = ::testing::TempDir() + "/bad-" + std::to_string(getpid()) + ".avi";
  // The stream is a temporary and closes at the end of this statement, so the whole file is on
  // disk before the control opens it.
  std::ofstream(badPath, std::ios::binary).write(reinterpret_cast<const char*>(bad.data()),
                                                  static_cast<std::streamsize>(bad.size()));
  struct Case {
    const char* what;
    LPCWSTR name;
    DWORD error;
  };
  // Must outlive the loop: Case keeps only the pointer from c_str().
  const std::wstring wideBad(badPath.begin(), badPath.end());
  for (const Case& c : {Case{"malformed", wideBad.c_str(), static_cast<DWORD>(ERROR_INVALID_DATA)},
                        Case{"no such file", L"/nonexistent/clip.avi", static_cast<DWORD>(ERROR_FILE_NOT_FOUND)},
                        Case{"no such resource", MAKEINTRESOURCEW(999), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND)}}) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(Animate_Open(a, c.name));
    EXPECT_EQ(GetLastError(), c.error);
    // Nothing plays after a failed open, even with the autoplay style.
    EXPECT_FALSE(Animate_Play(a, 0, 0xFFFF, 1));
    EXPECT_FALSE(Animate_IsPlaying(a));
  }
  unlink(badPath.c_str());
}

TEST_F(AnimateTest, ACentredTransparentClipShowsTheParentsGround) {
  HWND a = Make(ACS_CENTER | ACS_TRANSPARENT, 20, 10, 80, 60);
  ASSERT_TRUE(Animate_OpenEx(a, nullptr, MAKEINTRESOURCEW(500)));
  RECT r;
  GetClientRect(a, &r);
  EXPECT_EQ(r.right, 80) << "centred: the control keeps its size";
  ASSERT_TRUE(Animate_Seek(a, 2));
  // A 32 x 24 clip in an 80 x 60 control starts at (24, 18), so frame 2's square is looked for at
  // (42, 30).
  const POINT origin{(80 - 32) / 2, (60 - 24) / 2};
  EXPECT_EQ(Shown(a, origin), 2);
  EXPECT_EQ(At(a, origin.x + 1, origin.y + 1), RGB(200, 220, 255)) << "the clip's ground is the parent's brush";
  // This point lies outside the clip, in the margin the control fills itself.
  EXPECT_EQ(At(a, 2, 2), RGB(200, 220, 255));
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_parent, "animate-centred.png"));
}

}  // namespace
