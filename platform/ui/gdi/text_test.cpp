// Fonts, text measuring and DrawTextW's layout, and the pixels of text and of a
// painted window against golden images. The tests see one font family (their
// own fontconfig file); platform/ui/testing/golden.h says how a golden image is
// compared, where each run's images are kept and how a reviewed change updates it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/ui/gdi/internal.h"
#include "platform/ui/gdi/text-glyphs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/canvas.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"

namespace {

// Before any font is looked up.
const bool kPinnedFonts = [] {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  return true;
}();

struct CMemory {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap;
  HGDIOBJ old;
  CMemory(int w, int h) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, bitmap);
    RECT all{0, 0, w, h};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~CMemory() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

HFONT Font(LONG height, LONG weight = FW_NORMAL, const wchar_t* face = L"MS Shell Dlg") {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = RUSSIAN_CHARSET;
  std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

// The faces the shaping tests draw in: sizes in both signs, bold, italic.
struct CFace {
  LONG height;
  LONG weight;
  BYTE italic;
};
constexpr CFace kFaces[] = {{-11, FW_NORMAL, 0}, {-13, FW_BOLD, 0}, {-17, FW_NORMAL, 1}, {20, FW_NORMAL, 0}};

HFONT FaceFont(const CFace& face) {
  LOGFONTW lf{};
  lf.lfHeight = face.height;
  lf.lfWeight = face.weight;
  lf.lfItalic = face.italic;
  std::wcsncpy(lf.lfFaceName, L"MS Shell Dlg", LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

// Two drawings of lines `linePixels` pixels each: the line holding the first
// pixel that differs, -1 when none does (and -2 when their sizes differ).
int FirstDifferingLine(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                       std::size_t linePixels) {
  if (a.size() != b.size()) return -2;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<int>(i / linePixels);
  return -1;
}

// The text is drawn by the pinned font through the system's font libraries; on
// one machine they draw it the same each time, so the comparison is exact.
const platform::ui::testing::CTolerance kTextTolerance{};

std::vector<char> FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string TempPng(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("kelvo-ui-" + std::to_string(getpid()) + "-" + name)).string();
}

TEST(TextTest, FontsMeasureByTheirHeightAndWeight) {
  CMemory m(10, 10);
  HFONT normal = Font(-13);
  HFONT bold = Font(-13, FW_BOLD);
  HFONT cell = Font(16);
  HGDIOBJ old = SelectObject(m.dc, normal);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(m.dc, &tm));
  EXPECT_GE(tm.tmHeight, 13);
  EXPECT_LE(tm.tmHeight, 17);
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  SIZE ab{}, abc{}, empty{}, cyr{};
  GetTextExtentPoint32W(m.dc, L"ab", 2, &ab);
  GetTextExtentPoint32W(m.dc, L"abc", 3, &abc);
  GetTextExtentPoint32W(m.dc, L"", 0, &empty);
  GetTextExtentPoint32W(m.dc, L"Журнал", 6, &cyr);
  EXPECT_LT(ab.cx, abc.cx);
  EXPECT_EQ(ab.cy, tm.tmHeight);
  EXPECT_EQ(empty.cx, 0);
  EXPECT_GT(cyr.cx, abc.cx);
  SelectObject(m.dc, bold);
  SIZE boldAbc{};
  GetTextExtentPoint32W(m.dc, L"abc", 3, &boldAbc);
  EXPECT_GT(boldAbc.cx, abc.cx);
  SelectObject(m.dc, cell);
  GetTextMetricsW(m.dc, &tm);
  EXPECT_NEAR(tm.tmHeight, 16, 1);  // a positive height is the cell's
  SelectObject(m.dc, old);
  LOGFONTW back{};
  ASSERT_EQ(GetObjectW(bold, sizeof back, &back), static_cast<int>(sizeof back));
  EXPECT_EQ(back.lfWeight, FW_BOLD);
  EXPECT_EQ(std::wstring(back.lfFaceName), L"MS Shell Dlg");
  DeleteObject(normal);
  DeleteObject(bold);
  DeleteObject(cell);
}

TEST(TextTest, APositiveHeightIsTheCellANegativeOneTheCharacter) {
  // The pinned face (DejaVu Sans) has an ascent of 1901 and a descent of 483
  // units to the em of 2048: the cell is 1.1641 em, the ascent 0.9282 em. The
  // cell is rounded once, the ascent once, and the descent is what remains.
  struct Row {
    LONG lfHeight;
    LONG height, ascent, descent, internalLeading;
  };
  const auto rows = std::to_array<Row>({
      {-11, 13, 10, 3, 2},   // cell 12.81, ascent 10.21
      {-13, 15, 12, 3, 2},   // cell 15.13, ascent 12.07 (rounded apart: 13 + 4 = 17)
      {-16, 19, 15, 4, 3},   // cell 18.63, ascent 14.85
      {-24, 28, 22, 6, 4},   // cell 27.94, ascent 22.28
      {13, 13, 10, 3, 2},    // em 11.17, ascent 10.37
      {16, 16, 13, 3, 2},    // em 13.74, ascent 12.76
      {24, 24, 19, 5, 3},    // em 20.62, ascent 19.14
  });
  CMemory m(10, 10);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "lfHeight " << row.lfHeight);
    HFONT font = Font(row.lfHeight);
    HGDIOBJ old = SelectObject(m.dc, font);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(m.dc, &tm));
    EXPECT_EQ(tm.tmHeight, row.height);
    EXPECT_EQ(tm.tmAscent, row.ascent);
    EXPECT_EQ(tm.tmDescent, row.descent);
    EXPECT_EQ(tm.tmInternalLeading, row.internalLeading);
    // The height asked for: the cell's when positive, the character's when negative.
    EXPECT_EQ(row.lfHeight > 0 ? tm.tmHeight : tm.tmHeight - tm.tmInternalLeading, std::abs(row.lfHeight));
    SIZE size{};
    GetTextExtentPoint32W(m.dc, L"Ag", 2, &size);
    EXPECT_EQ(size.cy, tm.tmHeight);
    SelectObject(m.dc, old);
    DeleteObject(font);
  }
}

TEST(TextTest, DrawTextLaysOutLinesByItsFlags) {
  CMemory m(300, 200);
  HFONT font = Font(-12);
  SelectObject(m.dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(m.dc, &tm);
  const int line = tm.tmHeight;
  SIZE one{}, two{}, file{}, amp{};
  GetTextExtentPoint32W(m.dc, L"first line", 10, &one);
  GetTextExtentPoint32W(m.dc, L"second", 6, &two);
  GetTextExtentPoint32W(m.dc, L"File", 4, &file);
  GetTextExtentPoint32W(m.dc, L"A&B", 3, &amp);
  struct Row {
    const wchar_t* text;
    UINT format;
    LONG width;  // of the rectangle given
    int lines;
    LONG calcWidth;  // -1: not checked
  };
  const auto rows = std::to_array<Row>({
      {L"first line\nsecond", 0, 300, 2, one.cx},
      {L"first line\r\nsecond", DT_SINGLELINE, 300, 1, -1},
      {L"first line second", DT_WORDBREAK, one.cx + 2, 2, one.cx},
      {L"&File", 0, 300, 1, file.cx},
      {L"&File", DT_NOPREFIX, 300, 1, -1},
      {L"A&&B", 0, 300, 1, amp.cx},
      {L"unbreakable", DT_WORDBREAK, 5, 1, -1},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    RECT r{10, 20, 10 + rows[i].width, 20};
    const int h = DrawTextW(m.dc, rows[i].text, -1, &r, rows[i].format | DT_CALCRECT);
    EXPECT_EQ(h, rows[i].lines * line);
    EXPECT_EQ(r.bottom, 20 + h);
    EXPECT_EQ(r.top, 20);
    if (rows[i].calcWidth >= 0) {
      EXPECT_EQ(r.right - r.left, rows[i].calcWidth);
    }
  }
  // "&File" without DT_NOPREFIX is wider with the ampersand shown.
  RECT shown{0, 0, 300, 0};
  DrawTextW(m.dc, L"&File", -1, &shown, DT_CALCRECT | DT_NOPREFIX);
  EXPECT_GT(shown.right, file.cx);
  // A single line centred vertically reports where its bottom lies.
  RECT box{0, 0, 100, 10 * line};
  EXPECT_EQ(DrawTextW(m.dc, L"mid", -1, &box, DT_SINGLELINE | DT_VCENTER), (10 * line - line) / 2 + line);
  DeleteObject(font);
}

TEST(TextTest, EllipsisAndClippingKeepTextInsideItsRectangle) {
  CMemory m(200, 40);
  HFONT font = Font(-12);
  SelectObject(m.dc, font);
  SetBkMode(m.dc, TRANSPARENT);
  RECT r{10, 5, 70, 30};
  DrawTextW(m.dc, L"a rather long caption that does not fit", -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP);
  RECT calc = r;
  DrawTextW(m.dc, L"a rather long caption that does not fit", -1, &calc, DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
  EXPECT_LE(calc.right, 70);
  RECT clipped{10, 5, 40, 30};
  DrawTextW(m.dc, L"WWWWWWWWWWWWWWWWWWWWW", -1, &clipped, DT_SINGLELINE);
  for (int y = 0; y < 40; ++y)
    for (int x = 75; x < 200; ++x) ASSERT_EQ(GetPixel(m.dc, x, y), RGB(255, 255, 255)) << x << "," << y;
  DeleteObject(font);
}

TEST(TextTest, TextPixelsMatchTheGoldenImage) {
  CMemory m(180, 64);
  HFONT font = Font(-13);
  HFONT bold = Font(-13, FW_BOLD, L"Tahoma");
  SelectObject(m.dc, font);
  SetTextColor(m.dc, RGB(0, 0, 128));
  SetBkMode(m.dc, TRANSPARENT);
  RECT top{0, 0, 180, 24};
  DrawTextW(m.dc, L"&Файл — Open", -1, &top, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  SelectObject(m.dc, bold);
  SetBkMode(m.dc, OPAQUE);
  SetBkColor(m.dc, RGB(255, 255, 160));
  SetTextColor(m.dc, RGB(0, 0, 0));
  RECT band{4, 28, 176, 60};
  ExtTextOutW(m.dc, 8, 36, ETO_OPAQUE, &band, L"Kelvo 1.0", 9, nullptr);
  const std::string out = TempPng("text.png");
  ASSERT_TRUE(platform::ui::SaveBitmapPng(m.bitmap, out.c_str()));
  EXPECT_TRUE(platform::ui::testing::PngMatchesGolden(out, "text.png", kTextTolerance));
  std::filesystem::remove(out);
  SelectObject(m.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  DeleteObject(bold);
}

// Lines of words are shaped word by word, each word once for all the lines it
// is in: the pixels and widths must be those of each line shaped whole, with
// the pairs a font kerns next to spaces, runs of spaces, digits and punctuation.
TEST(TextTest, LinesShapedByTheirWordsDrawAsShapedWhole) {
  const wchar_t* const texts[] = {
      L"строка 12345, столбец 3", L"AV To Ty Yo WA LT", L"  два  пробела  ", L"Привет, мир! (тест) 1.5 — ok",
      L"Tablet Vault yard: fi ffi", L"Ж Д Л У Т Ъ Ы Я", L"x", L" ",
  };
  constexpr int kW = 420, kH = 40;
  for (const CFace& face : kFaces) {
    HFONT font = FaceFont(face);
    // Each way: the texts drawn once to learn the font's characters, then again
    // from nothing shaped, with their widths.
    auto draw = [&](bool byWords, std::vector<std::uint32_t>& pixels, std::vector<LONG>& widths) {
      ui_test::CCanvas c(kW, kH * static_cast<int>(std::size(texts)), RGB(255, 255, 255));
      SelectObject(c.dc, font);
      SetBkMode(c.dc, TRANSPARENT);
      platform::ui::gdi::SetWordShapingForTesting(byWords);
      for (const wchar_t* t : texts) {
        SIZE size{};
        GetTextExtentPoint32W(c.dc, t, static_cast<int>(std::wcslen(t)), &size);
      }
      platform::ui::gdi::SetWordShapingForTesting(byWords);
      for (std::size_t i = 0; i < std::size(texts); ++i) {
        SIZE size{};
        GetTextExtentPoint32W(c.dc, texts[i], static_cast<int>(std::wcslen(texts[i])), &size);
        widths.push_back(size.cx);
        RECT r{3, static_cast<LONG>(i) * kH, kW, static_cast<LONG>(i + 1) * kH};
        DrawTextW(c.dc, texts[i], -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      }
      pixels.assign(c.bits, c.bits + static_cast<std::size_t>(c.w) * c.h);
      SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    };
    std::vector<std::uint32_t> byWords, whole;
    std::vector<LONG> wordWidths, wholeWidths;
    draw(true, byWords, wordWidths);
    draw(false, whole, wholeWidths);
    platform::ui::gdi::SetWordShapingForTesting(true);
    DeleteObject(font);
    EXPECT_EQ(wordWidths, wholeWidths) << "height " << face.height;
    EXPECT_EQ(FirstDifferingLine(byWords, whole, kW * kH), -1) << "height " << face.height;
  }
}

// Texts drawn one a line in a font, shaped by the layer (direct) or by Pango
// alone: their pixels, and each text's width and characters' trailing edges.
// Drawn once to learn the fonts' characters, then again from nothing shaped
// (lines of two scripts are then laid out without Pango's itemizing).
void DrawShaped(HFONT font, const std::vector<const wchar_t*>& texts, bool direct, std::vector<std::uint32_t>& pixels,
                std::vector<int>& edges) {
  constexpr int kW = 420, kH = 30;
  ui_test::CCanvas c(kW, kH * static_cast<int>(texts.size()), RGB(255, 255, 255));
  SelectObject(c.dc, font);
  SetBkMode(c.dc, TRANSPARENT);
  platform::ui::gdi::SetDirectShapingForTesting(direct);
  for (const wchar_t* t : texts) {
    SIZE size{};
    GetTextExtentPoint32W(c.dc, t, static_cast<int>(std::wcslen(t)), &size);
  }
  platform::ui::gdi::SetWordShapingForTesting(true);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const int n = static_cast<int>(std::wcslen(texts[i]));
    std::vector<int> each(static_cast<std::size_t>(n));
    SIZE size{};
    GetTextExtentExPointW(c.dc, texts[i], n, 10000, nullptr, each.data(), &size);
    edges.push_back(size.cx);
    edges.insert(edges.end(), each.begin(), each.end());
    RECT r{3, static_cast<LONG>(i) * kH, kW, static_cast<LONG>(i + 1) * kH};
    DrawTextW(c.dc, texts[i], -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  pixels.assign(c.bits, c.bits + static_cast<std::size_t>(c.w) * c.h);
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  platform::ui::gdi::SetDirectShapingForTesting(true);
}

// The texts in a font shaped by the layer measure and draw as Pango shapes them.
void ExpectShapedAsByPango(HFONT font, const std::vector<const wchar_t*>& texts) {
  std::vector<std::uint32_t> byLayer, byPango;
  std::vector<int> layerEdges, pangoEdges;
  DrawShaped(font, texts, true, byLayer, layerEdges);
  DrawShaped(font, texts, false, byPango, pangoEdges);
  EXPECT_EQ(layerEdges, pangoEdges);
  EXPECT_EQ(FirstDifferingLine(byLayer, byPango, 420 * 30), -1);
}

// Digits and punctuation alone, beside letters the faces kern them with, and
// words of letters kerned in pairs: laid out from characters shaped alone
// (and the pairs they start) where the face does nothing else to them.
const std::vector<const wchar_t*> kAloneTexts = {
    L"10.0.0.1 - 255.255.255.0", L"T.1 L-7 Y:9 r. 4:30 V.", L"«Ёж» 1/2 = 0,5; ~$#@!", L"узел ёжик щит 0042",
    L"Àçé Łódź 12:00", L"7.-:T", L"AVAVA LTLT Wo.Yo,", L"Тест ТАТА ГАГ УДУ",
    L"workstation-000123.branch.example online ij", L"i\u0307 j\u0301 i\u0308j ï",
};

// Text shaped through HarfBuzz by the layer itself, lines of two scripts laid
// out as their runs without Pango's itemizing, measures and draws as Pango
// itemizes and shapes it: widths, each character's trailing edge and the
// pixels, over lines of one script and of two, digits, punctuation, brackets,
// combining marks, pairs the fonts kern and ligate, and characters the font has
// no glyph for (which Pango shapes itself, as boxes).
TEST(TextTest, TextShapedByTheLayerIsTextShapedByPango) {
  std::vector<const wchar_t*> texts = {
      L"srv00042.kelvo.example", L"192.168.10.254", L"07.03.2026 14:05", L"Вход пользователя user17 с узла 4711",
      L"AV To Ty Yo WA LT fi ffi ffl", L"Ёлка, ёж и йод — «тест» №5", L"и\u0306 e\u0301\u0301 A\u030A", L"  ",
      L"Ελληνικά ∑ ≠ ½", L"漢字 и Latin", L"\u200Bzero\u200Dwidth\u00AD", L"x", L"12, Сервер srv01: вход user ok.",
      L"Da Да, Yes Нет", L"Ж-Z 7 Ъ", L"Узел (node) №3",
  };
  texts.insert(texts.end(), kAloneTexts.begin(), kAloneTexts.end());
  for (const CFace& face : kFaces) {
    SCOPED_TRACE(testing::Message() << "height " << face.height);
    HFONT font = FaceFont(face);
    ExpectShapedAsByPango(font, texts);
    DeleteObject(font);
  }
}

// A text whose characters each shape alone in the font under its line's
// script (none starts a substitution or positioning of that script's, or one
// starts only pairs kerned as they are alone) is laid out without shaping it; a
// text with one the font does more with is shaped whole. The pinned face kerns
// Latin letters with each other and with full stops, hyphens and colons in its
// positioning table, ligates f with i and l, has i and j dotless before marks
// and attaches marks to digits and letters; Open Sans kerns letters, Cyrillic ones too, full stops and hyphens
// in its kerning table of pairs, which HarfBuzz applies there to every script
// (its positioning table kerns nothing).
TEST(TextTest, CharactersShapedAloneStepAsideWhereTheFontActsOnThem) {
  if (platform::ui::testing::RanInOwnProcess()) return;  // it adds a face
  struct Row {
    const wchar_t* face;
    const wchar_t* text;
    bool alone;
  };
  const auto rows = std::to_array<Row>({
      {L"MS Shell Dlg", L"192.168.10.254", true},
      {L"MS Shell Dlg", L"07.03.2026 14:05", true},
      {L"MS Shell Dlg", L"Вход пользователя user17 с узла 4711", true},
      {L"MS Shell Dlg", L"srv00042.kelvo.example", true},
      {L"MS Shell Dlg", L"T.1 AV", true},
      {L"MS Shell Dlg", L"workstation-000123.branch.example online ij", true},  // dotless before a mark only
      {L"MS Shell Dlg", L"Event 12 of", false},
      {L"MS Shell Dlg", L"fi", false},
      {L"MS Shell Dlg", L"e\u0301", false},
      {L"Open Sans", L"0042 1/2", true},
      {L"Open Sans", L"192.168.10.254", false},
      {L"Open Sans", L"T.1", false},
      {L"Open Sans", L"узел", false},
      {L"Open Sans", L"AV", false},
  });
  const std::vector<char> bytes = FileBytes("/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf");
  ASSERT_FALSE(bytes.empty()) << "fonts-open-sans is not installed (scripts/install-deps.sh)";
  DWORD count = 0;
  HANDLE added =
      AddFontMemResourceEx(const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), nullptr, &count);
  ASSERT_NE(added, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(row.face)) << " "
                                    << testing::PrintToString(std::wstring(row.text)));
    HFONT font = Font(-13, FW_NORMAL, row.face);
    HGDIOBJ old = SelectObject(dc, font);
    platform::ui::gdi::SetDirectShapingForTesting(true);
    SIZE size{};
    // Twice: the first itemizes the line, the second (counted) has its items
    // known. Each word of it (and each run of a line of two scripts) is laid
    // out alone, or some is shaped.
    GetTextExtentPoint32W(dc, row.text, static_cast<int>(std::wcslen(row.text)), &size);
    platform::ui::gdi::SetWordShapingForTesting(true);
    const unsigned long alone = platform::ui::gdi::ItemsOfLoneCharsForTesting();
    const unsigned long shaped = platform::ui::gdi::ItemsShapedForTesting();
    GetTextExtentPoint32W(dc, row.text, static_cast<int>(std::wcslen(row.text)), &size);
    const unsigned long laidOut = platform::ui::gdi::ItemsOfLoneCharsForTesting() - alone;
    const unsigned long shapedNow = platform::ui::gdi::ItemsShapedForTesting() - shaped;
    EXPECT_GT(laidOut + shapedNow, 0u);
    EXPECT_EQ(shapedNow == 0, row.alone);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  DeleteDC(dc);
  // What steps aside and what does not measures and draws as Pango has it.
  std::vector<const wchar_t*> texts = kAloneTexts;
  for (const Row& row : rows) texts.push_back(row.text);
  HFONT font = Font(-13, FW_NORMAL, L"Open Sans");
  ExpectShapedAsByPango(font, texts);
  DeleteObject(font);
  EXPECT_TRUE(RemoveFontMemResourceEx(added));
}

// Words of the letters, digits and punctuation the pinned face kerns in pairs,
// every pair of them (more pairs than the layer first keeps room for), with
// a word the face ligates among them: laid out from the characters and pairs
// kept, they measure and draw as Pango shapes them.
TEST(TextTest, WordsOfEveryKernedPairMeasureAndDrawAsShapedByPango) {
  const std::wstring letters = L"AFLTVWYaoruy.,-:";
  std::vector<std::wstring> words;
  for (wchar_t a : letters)
    for (wchar_t b : letters) words.push_back(std::wstring{a, b, L' ', b, a, L'x', L' '} + (a == b ? L"fi" : L"7"));
  std::vector<const wchar_t*> texts;
  for (const std::wstring& w : words) texts.push_back(w.c_str());
  const unsigned long alone = platform::ui::gdi::ItemsOfLoneCharsForTesting();
  HFONT font = Font(-13);
  ExpectShapedAsByPango(font, texts);
  DeleteObject(font);
  EXPECT_GT(platform::ui::gdi::ItemsOfLoneCharsForTesting() - alone, words.size());
}

// DrawTextW's clip to its rectangle, which the glyph painter applies itself
// (the context is clipped only for what Cairo draws): text running past the
// rectangle on every side, a rectangle given right to left, opaque text,
// an underlined prefix and broken lines, under a clip region and a moved
// origin, draws the pixels of the text drawn through Cairo alone.
TEST(TextTest, TextClippedToItsRectangleDrawsAsThroughCairo) {
  struct Row {
    RECT rect;
    UINT format;
    int bkMode;
    bool region, origin;
    const wchar_t* text;
  };
  constexpr UINT kLine = DT_SINGLELINE | DT_NOPREFIX;
  const wchar_t* const line = L"Вход пользователя user17 с узла 4711 — AV fi";
  const auto rows = std::to_array<Row>({
      {{10, 5, 90, 25}, kLine, TRANSPARENT, false, false, line},
      {{10, 12, 300, 20}, kLine, TRANSPARENT, false, false, line},  // through the glyphs' middle
      {{-20, 5, 100, 25}, kLine | DT_RIGHT | DT_VCENTER, TRANSPARENT, false, false, line},
      {{150, 5, 60, 25}, kLine | DT_CENTER, TRANSPARENT, false, false, line},  // right to left
      {{10, 5, 90, 25}, kLine, OPAQUE, false, false, line},
      {{12, 4, 96, 60}, DT_WORDBREAK, TRANSPARENT, false, false, L"&Имя файла и папки, в которой он лежит"},
      {{10, 5, 200, 25}, kLine, TRANSPARENT, true, false, line},
      {{10, 5, 200, 25}, kLine, OPAQUE, true, true, line},
      {{10, 5, 90, 25}, kLine | DT_NOCLIP, TRANSPARENT, false, true, line},
  });
  constexpr int kW = 320, kH = 64;
  HFONT font = Font(-13);
  auto draw = [&](const Row& row, bool painter) {
    platform::ui::gdi::SetDirectGlyphsForTesting(painter);
    ui_test::CCanvas c(kW, kH, RGB(250, 248, 240));
    SelectObject(c.dc, font);
    SetBkMode(c.dc, row.bkMode);
    SetBkColor(c.dc, RGB(200, 220, 255));
    SetTextColor(c.dc, RGB(20, 30, 90));
    HRGN region = CreateRectRgn(30, 0, 140, 18);
    if (row.region) SelectClipRgn(c.dc, region);
    if (row.origin) SetViewportOrgEx(c.dc, 7, 9, nullptr);
    RECT r = row.rect;
    DrawTextW(c.dc, row.text, -1, &r, row.format);
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    SelectClipRgn(c.dc, nullptr);
    DeleteObject(region);
    platform::ui::gdi::SetDirectGlyphsForTesting(true);
    return std::vector<std::uint32_t>(c.bits, c.bits + static_cast<std::size_t>(c.w) * c.h);
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::uint32_t> byPainter = draw(rows[i], true), byCairo = draw(rows[i], false);
    EXPECT_EQ(FirstDifferingLine(byPainter, byCairo, kW), -1) << "row " << i;
    EXPECT_NE(byPainter, std::vector<std::uint32_t>(byPainter.size(), byPainter[0])) << "row " << i;
  }
  DeleteObject(font);
}

// More texts than the shaped texts kept, measured again and again in an order
// that has the oldest go while others are found: each measures as it did the
// first time, a text used all along included.
TEST(TextTest, TextsMeasureTheSameWhileOlderOnesMakeRoom) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = Font(-12);
  HGDIOBJ old = SelectObject(dc, font);
  auto width = [&](const std::wstring& t) {
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size));
    return size.cx;
  };
  const std::wstring hot = L"Всегда под рукой";
  const LONG hotWidth = width(hot);
  std::vector<std::wstring> texts;
  std::vector<LONG> first;
  for (int i = 0; i < 5000; ++i) {
    texts.push_back(std::wstring(static_cast<std::size_t>(i % 7), L'W') + L"текст" + std::to_wstring(i * 7919));
    first.push_back(width(texts.back()));
  }
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < texts.size(); i += static_cast<std::size_t>(1 + round)) {
      const std::size_t k = (i * 31 + static_cast<std::size_t>(round)) % texts.size();
      ASSERT_EQ(width(texts[k]), first[k]) << "round " << round << ", text " << k;
      if (i % 64 == 0) {
        ASSERT_EQ(width(hot), hotWidth);
      }
    }
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

LRESULT CALLBACK PaintedProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    InflateRect(&r, -4, -4);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(10, 36, 106));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    RoundRect(dc, r.left, r.top, r.right, r.bottom, 6, 6);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, L"Окно", -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(TextTest, APaintedWindowMatchesTheGoldenImage) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &PaintedProc;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = L"TextTestPainted";
  ASSERT_TRUE(RegisterClassExW(&wc));
  HWND top = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, nullptr, nullptr,
                             nullptr, nullptr);
  HWND child = CreateWindowExW(WS_EX_CLIENTEDGE, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 20, 40, 80, 30, top,
                               nullptr, nullptr, nullptr);
  ASSERT_TRUE(child);
  UpdateWindow(top);
  const std::string out = TempPng("window.png");
  ASSERT_TRUE(platform::ui::SaveWindowPng(top, out.c_str()));
  EXPECT_TRUE(platform::ui::testing::PngMatchesGolden(out, "window.png", kTextTolerance));
  std::filesystem::remove(out);
  // The background came from the class brush: a corner pixel is the face colour.
  HDC dc = GetDC(top);
  EXPECT_EQ(GetPixel(dc, 1, 1), GetSysColor(COLOR_BTNFACE));
  ReleaseDC(top, dc);
  DestroyWindow(top);
  EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, nullptr));
}

}  // namespace
