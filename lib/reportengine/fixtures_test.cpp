// The fixture reports, rendered to every output and compared with their
// reviewed goldens under testing/golden. OB_UPDATE_GOLDENS=1 rewrites the
// goldens (refused under CI); look at every one before committing it.
#include <cairo.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "reportengine/local-report.h"
#include "reportengine/painter.h"
#include "reportengine/render.h"
#include "zipwriter/testing/zip-reader.h"

namespace reportengine {
namespace {

namespace fs = std::filesystem;

// The engine's tests see the report families through their own fontconfig file.
const bool kFontsPinned = [] {
  // Runs during static initialization, before main starts a test, so the setting is in place
  // before a test has text drawn. The last argument replaces a value already in the environment,
  // and the tools started by RunCommand inherit it.
  setenv("FONTCONFIG_FILE", REPORTENGINE_FONTS_CONF, 1);
  return true;
}();

const fs::path kFixtures = REPORTENGINE_FIXTURES;
const fs::path kGolden = kFixtures / "golden";

// Valid only while a test runs, because current_test_info is null otherwise. Names of
// parameterized tests contain slashes, so Reports/Fixtures.PdfTextPagesAndPixels/grouped_table
// becomes nested folders, which create_directories makes as needed.
fs::path OutputFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path p = fs::path(REPORTENGINE_OUTPUT) / (std::string(info->test_suite_name()) + "." + info->name());
  fs::create_directories(p);
  return p;
}

// Looks at whether the variables exist, not at their values: OB_UPDATE_GOLDENS=0 also turns
// updating on, and an empty CI turns it off.
bool UpdateGoldens() { return std::getenv("OB_UPDATE_GOLDENS") && !std::getenv("CI"); }

// A file that cannot be opened gives an empty string, not an error, so callers see a missing file
// as a difference in content.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const CBytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void WriteFile(const fs::path& p, const std::string& s) { WriteFile(p, CBytes(s.begin(), s.end())); }

// Returns the command's standard output. Neither its exit status nor its error output reaches the
// caller, so the checks are made on the text; a failed popen gives an empty string.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

::testing::AssertionResult MatchesText(const std::string& actual, const std::string& golden) {
  fs::path path = kGolden / golden;
  // The golden is written before it is read back, so an updating run compares the text with
  // itself.
  if (UpdateGoldens()) WriteFile(path, actual);
  std::string expected = ReadFile(path);
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << golden << " differs:\n--- actual\n" << actual << "\n--- golden\n" << expected;
}

// Pixels are stored row by row without padding, each as 0xRRGGBB, so pixel (x, y) is px[y * w +
// x].
struct CImg {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
};

CImg LoadPng(const fs::path& p) {
  CImg img;
  // cairo returns a surface object on failure too, with an error status, so it is destroyed on
  // both paths. The image then keeps w = 0, which PngMatchesGolden takes as the sign of a missing
  // golden.
  cairo_surface_t* s = cairo_image_surface_create_from_png(p.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    img.w = cairo_image_surface_get_width(s), img.h = cairo_image_surface_get_height(s);
    // Rows may be padded, so each one starts at y * stride bytes and not at y * w * 4. The mask
    // below drops the top byte, leaving colour alone to be compared.
    int stride = cairo_image_surface_get_stride(s);
    unsigned char* d = cairo_image_surface_get_data(s);
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) img.px.push_back(reinterpret_cast<std::uint32_t*>(d + y * stride)[x] & 0xFFFFFF);
  }
  cairo_surface_destroy(s);
  return img;
}

// Within the text tolerance: a channel may differ by `channel`, and up to
// `fraction` of the pixels by more (glyph edges).
// Averages over blocks of block × block pixels: another rasterizer's glyph
// edges vanish, a moved text or a missing frame does not.
CImg Blocks(const CImg& img, int block) {
  CImg out;
  // Integer division leaves out an incomplete block at the right and bottom edges: a width of 794
  // with blocks of 4 gives 198 blocks, which cover 792 pixels.
  out.w = img.w / block, out.h = img.h / block;
  for (int by = 0; by < out.h; ++by)
    for (int bx = 0; bx < out.w; ++bx) {
      unsigned sum[3] = {0, 0, 0};
      for (int y = 0; y < block; ++y)
        for (int x = 0; x < block; ++x) {
          // Steps to the block's first row and column, then to the pixel inside it. The
          // multiplication starts in size_t, so the index is not computed in int.
          std::uint32_t p = img.px[static_cast<std::size_t>(by * block + y) * img.w + bx * block + x];
          sum[0] += p >> 16 & 0xFF, sum[1] += p >> 8 & 0xFF, sum[2] += p & 0xFF;
        }
      unsigned n = static_cast<unsigned>(block * block);
      out.px.push_back((sum[0] / n) << 16 | (sum[1] / n) << 8 | sum[2] / n);
    }
  return out;
}

::testing::AssertionResult PngMatchesGolden(const fs::path& actualPath, const std::string& golden, int channel, double fraction, int block = 1) {
  fs::path goldenPath = kGolden / golden;
  // Updating replaces the golden by the actual picture before both are loaded. Callers must
  // therefore pass a picture that may become the golden.
  if (UpdateGoldens()) fs::copy_file(actualPath, goldenPath, fs::copy_options::overwrite_existing);
  CImg a = LoadPng(actualPath), g = LoadPng(goldenPath);
  if (g.w == 0) return ::testing::AssertionFailure() << "no golden " << goldenPath;
  if (a.w != g.w || a.h != g.h)
    return ::testing::AssertionFailure() << golden << ": size " << a.w << "x" << a.h << " against " << g.w << "x" << g.h;
  // Comes after the size check, since the loop below indexes both images by the first one's pixel
  // count. Equal sizes in pixels also give equal numbers of blocks.
  if (block > 1) a = Blocks(a, block), g = Blocks(g, block);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) {
    int worst = 0;
    // A pixel is judged by its worst channel, not by the sum: differences of 10, 50 and 3 count as
    // 50, which is bad for a limit of 48 and still counts once.
    for (int sh : {0, 8, 16}) worst = std::max(worst, std::abs(static_cast<int>((a.px[i] >> sh) & 0xFF) - static_cast<int>((g.px[i] >> sh) & 0xFF)));
    bad += worst > channel;
  }
  // With blocks the share is one of blocks, not of pixels. A 816 × 1056 picture in blocks of 4 has
  // 204 × 264 = 53856 of them, so a fraction of 0.005 allows 269 bad ones.
  double share = static_cast<double>(bad) / static_cast<double>(a.px.size());
  if (share <= fraction) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << golden << ": " << bad << " pixels (" << share * 100 << " %) differ from " << actualPath;
}

CDateTime At(int y, int mo, int d, int h = 0, int mi = 0) { return FromCivil(y, mo, d, h, mi); }

// Sets the column names only. The callers push their cells in the same order, as nothing here ties
// a cell to its column but its position.
std::shared_ptr<CDataTable> Table(std::vector<std::string> columns) {
  auto t = std::make_shared<CDataTable>();
  t->columns = std::move(columns);
  return t;
}

// Makes 75 rows with the users out of alphabetical order. The pagination test expects alice first
// although carol comes first here, so that order has to come from the report.
CDataMap EventsData() {
  auto t = Table({"login", "action", "amount", "at"});
  const char* users[] = {"carol", "alice", "bob"};
  int counts[] = {20, 30, 25};
  int n = 0;
  for (int u = 0; u < 3; ++u)
    for (int i = 0; i < counts[u]; ++i, ++n) {
      // Rows 3, 10, 17 and so on get a much longer text than the others, so row contents differ
      // widely in length within each group.
      std::string action = n % 7 == 3 ? "Changed the password policy of the domain controllers group and notified every administrator"
                                      : std::string(n % 2 ? "Login" : "Logout") + " #" + std::to_string(n);
      // Dividing by 8 keeps the amounts exact in binary. They run from -20 upwards with both
      // signs: n = 1 gives 37 / 8 - 20 = -15.375.
      double amount = (n * 37 % 1000) / 8.0 - 20;
      // Each row is an hour after the last and the day moves on after 24: n = 74 falls on 4 May at
      // 02:38.
      t->rows.push_back({CValue(users[u]), CValue(action), CValue(amount), CValue(At(2024, 5, 1 + n / 24, n % 24, n * 7 % 60))});
    }
  return {{"Events", t}};
}

CDataMap ServersData() {
  // Covers a short note, one long enough to wrap and a missing one, with both values of `retired`.
  auto t = Table({"name", "note", "retired"});
  t->rows = {{CValue("kdc-01"), CValue("Primary key distribution centre."), CValue(false)},
             {CValue("skipped"), CValue("Filtered out by the data set."), CValue(false)},
             {CValue("vc-02"), CValue("Management server of the second site; it carries the audit database, the report definitions and the "
                                      "collector of every event that the agents send, so its note is long enough to wrap over lines."),
              CValue(true)},
             {CValue("auth-03"), CValue(), CValue(false)},
             {CValue("log-04"), CValue("Log collector."), CValue(true)}};
  return {{"Servers", t}};
}

CDataMap SalesData() {
  auto t = Table({"region", "year", "amount"});
  const char* regions[] = {"North", "South", "East"};
  for (int r = 0; r < 3; ++r)
    for (int y = 2022; y <= 2024; ++y) {
      // East has no rows for 2022, so one region and year pair is empty. The other eight pairs
      // have two rows each, 16 in all; North in 2022 has 1501 and 1600, together 3101.
      if (r == 2 && y == 2022) continue;
      for (int k = 0; k < 2; ++k) t->rows.push_back({CValue(regions[r]), CValue(y), CValue((r + 1) * 1000.0 + (y - 2020) * 250.5 + k * 99)});
    }
  return {{"Sales", t}};
}

CDataMap ImagesData() {
  auto t = Table({"img", "img_head"});
  // The pictures go in as the text of the .b64 files; nothing is decoded here. The second row has
  // empty strings in both columns, not nulls.
  t->rows = {{CValue(ReadFile(kFixtures / "logo.b64")), CValue(ReadFile(kFixtures / "head.b64"))}, {CValue(""), CValue("")}};
  return {{"Images", t}};
}

CDataMap LoginsData() {
  auto t = Table({"who", "at", "kind", "bytes", "share"});
  const char* who[] = {"Иванов И. И.", "Петрова А. С.", "Сидоров П.", "DOMAIN\\admin"};
  const char* kinds[] = {"in", "out", "fail"};
  // The columns cycle at different lengths, four names against three kinds and three days, so
  // their combinations vary from row to row. The last row, i = 8, is 8 May at 15:04 with 13960
  // bytes.
  for (int i = 0; i < 9; ++i)
    t->rows.push_back({CValue(who[i % 4]), CValue(At(2024, 5, 6 + i % 3, 7 + i, 8 * i % 60)), CValue(kinds[i % 3]),
                       CValue(static_cast<std::int64_t>(1536 * (i + 1) + i * 17)), CValue(0.0125 * (i + 1))});
  return {{"Logins", t}};
}

CDataMap HostsData() {
  // Uneven groups of 4, 3 and 5 hosts, already in the order in which the page break test expects
  // the sites.
  auto t = Table({"site", "host"});
  const char* sites[] = {"Moscow", "Kazan", "Omsk"};
  int counts[] = {4, 3, 5};
  for (int s = 0; s < 3; ++s)
    for (int h = 0; h < counts[s]; ++h) t->rows.push_back({CValue(sites[s]), CValue(std::string(sites[s]).substr(0, 3) + "-host-" + std::to_string(h + 1))});
  return {{"Hosts", t}};
}

// `data` is a function, so each Load builds new tables and the tests share no rows. `name` picks
// the .rdl file as well as the goldens: name.txt, name-1.png and name.csv.
struct CFixture {
  const char* name;
  std::function<CDataMap()> data;
  int pages;
  const char* size;  // as pdfinfo gives it
};

// gtest finds this by argument-dependent lookup and prints the fixture's name instead of the bytes
// of the struct, so it has to stay in the namespace of CFixture.
void PrintTo(const CFixture& f, std::ostream* os) { *os << f.name; }

// Tests further down pick fixtures by position: 0, 3, 4, 5, 6 and 7 are used as numbers. Add new
// rows at the end, or change those numbers along with the order.
const auto kFixtureTable = std::to_array<CFixture>({
    {"grouped-table", EventsData, 3, "612 x 792 pts (letter)"},
    {"list", ServersData, 1, "432 x 288 pts"},
    {"matrix", SalesData, 1, "432 x 216 pts"},
    {"images", ImagesData, 1, "360 x 180 pts"},
    {"russian", LoginsData, 1, "595.276 x 283.465 pts"},
    {"unknown-item", [] { return CDataMap{}; }, 1, "288 x 144 pts"},
    {"page-breaks", HostsData, 3, "360 x 216 pts"},
    {"charts", SalesData, 1, "612 x 338.4 pts"},
});

// Call it before rendering. The execution time, user and PDF creation date are fixed, because the
// goldens hold text and pixels that must come out the same on each run.
void Load(CLocalReport& report, const CFixture& f) {
  report.SetReportPath((kFixtures / (std::string(f.name) + ".rdl")).string());
  for (auto& [name, table] : f.data()) report.DataSources().Add(name, table);
  report.SetExecutionTime(FromCivil(2024, 5, 6, 13, 14, 15));
  report.SetUserId("DOMAIN\\admin");
  report.SetPdfCreationDate("2024-05-06T13:14:15");
}

class Fixtures : public ::testing::TestWithParam<CFixture> {};

TEST_P(Fixtures, PdfTextPagesAndPixels) {
  const CFixture& f = GetParam();
  fs::path out = OutputFolder();
  CLocalReport report;
  Load(report, f);
  CBytes pdf = report.Render("PDF");
  EXPECT_EQ(report.GetTotalPages(), f.pages);
  // Asks for the format in lower case, so this compares two renders byte by byte and checks that
  // the case of the name does not matter.
  EXPECT_EQ(pdf, report.Render("pdf")) << "two renders differ";
  fs::path pdfPath = out / (std::string(f.name) + ".pdf");
  WriteFile(pdfPath, pdf);
  std::string info = RunCommand("pdfinfo '" + pdfPath.string() + "'");
  // The line end in the pattern keeps an expected 3 from matching a count of 30 or 31.
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +" + std::to_string(f.pages) + "\n"))) << info;
  // Puts a backslash before parentheses and dots, which would otherwise act as regex syntax: "pts
  // (letter)" becomes "pts \(letter\)". $& stands for the matched character.
  EXPECT_TRUE(std::regex_search(info, std::regex(std::string("Page size: +") + std::regex_replace(f.size, std::regex("[().]"), "\\$&")))) << info;
  EXPECT_NE(info.find("CreationDate:"), std::string::npos) << info;
  EXPECT_TRUE(MatchesText(RunCommand("pdftotext -layout '" + pdfPath.string() + "' -"), std::string(f.name) + ".txt"));
  // Every font is embedded (pdffonts: the "emb" column says yes).
  std::string fonts = RunCommand("pdffonts '" + pdfPath.string() + "' | tail -n +3");
  // tail has removed the two heading lines. The search covers the whole row, so a "no" in another
  // yes/no column of pdffonts, such as the subset one, fails it as well.
  EXPECT_EQ(fonts.find(" no "), std::string::npos) << fonts;
  // The first page as an image, the same twice, and the PDF's page through
  // another rasterizer.
  CRenderResult result;
  CBytes png = report.Render("IMAGE", "<DeviceInfo><OutputFormat>png</OutputFormat><DpiX>96</DpiX><DpiY>96</DpiY></DeviceInfo>", &result);
  EXPECT_EQ(result.mimeType, "image/png");
  // Leaves out the resolution and writes the format in capitals. Equal bytes therefore also show
  // that 96 dpi is the default and that the format's case is ignored.
  EXPECT_EQ(png, report.Render("IMAGE", "<DeviceInfo><OutputFormat>PNG</OutputFormat></DeviceInfo>")) << "two renders differ";
  fs::path pngPath = out / (std::string(f.name) + ".png");
  WriteFile(pngPath, png);
  // The engine draws the same pixels on every run: its own picture is the golden, exactly.
  EXPECT_TRUE(PngMatchesGolden(pngPath, std::string(f.name) + "-1.png", 0, 0.0));
  // The resolution matches the engine's picture, since PngMatchesGolden wants equal sizes. With
  // -singlefile the output is poppler.png, without a page number in its name.
  RunCommand("pdftoppm -r 96 -png -f 1 -l 1 -singlefile '" + pdfPath.string() + "' '" + (out / "poppler").string() + "'");
  // Another rasterizer draws glyph edges its own way: compared over 4 × 4
  // blocks, text edges may differ, frames, fills and the place of every text
  // may not.
  if (!UpdateGoldens()) {
    // Left out while goldens are updated, because PngMatchesGolden would then copy this
    // rasterizer's picture over the engine's own golden.
    EXPECT_TRUE(PngMatchesGolden(out / "poppler.png", std::string(f.name) + "-1.png", 48, 0.005, 4));
  }
}

TEST_P(Fixtures, TiffHasEveryPageAndImagesTheFirst) {
  const CFixture& f = GetParam();
  CLocalReport report;
  Load(report, f);
  CBytes tiff = report.Render("IMAGE", "<DeviceInfo><OutputFormat>TIFF</OutputFormat><DpiX>72</DpiX><DpiY>72</DpiY></DeviceInfo>");
  fs::path path = OutputFolder() / "report.tif";
  WriteFile(path, tiff);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tif), f.pages);
  uint32_t w = 0;
  // Reads the width of the first page, the directory that TIFFOpen makes current. The tag stores
  // through a pointer to uint32_t, so the variable must have that type.
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFClose(tif);
  // Lays the report out again and draws page one directly. The 72 dpi must agree with the device
  // settings above for the widths to be equal.
  CPixels first = RasterizePage(report.Process()->pages[0], *std::make_unique<CTextEngine>(), 72, 72);
  EXPECT_EQ(static_cast<int>(w), first.width);
  struct Case {
    const char* format;
    const char* magic;
  };
  // The format names are in mixed case on purpose of the check, and each is paired with its first
  // bytes. The lengths come from strlen, so a magic text cannot contain a zero byte.
  for (const Case& c : std::to_array<Case>({{"JPEG", "\xFF\xD8\xFF"}, {"bmp", "BM"}, {"Gif", "GIF8"}, {"PNG", "\x89PNG"}})) {
    CBytes img = report.Render("IMAGE", std::string("<DeviceInfo><OutputFormat>") + c.format + "</OutputFormat><DpiX>48</DpiX><DpiY>48</DpiY></DeviceInfo>");
    // Has to stop the test, not just report: the next line reads that many bytes from the image.
    ASSERT_GE(img.size(), std::strlen(c.magic)) << c.format;
    EXPECT_EQ(std::string(img.begin(), img.begin() + static_cast<long>(std::strlen(c.magic))), c.magic) << c.format;
    cairo_surface_t* s = DecodeImage(img);
    ASSERT_NE(s, nullptr) << c.format;
    // Page sizes are in points, 72 to the inch, and a partial pixel counts as a whole one: 595.276
    // / 72 * 48 is 396.85, so 397 pixels.
    EXPECT_EQ(cairo_image_surface_get_width(s), static_cast<int>(std::ceil(report.Process()->pages[0].width / 72 * 48))) << c.format;
    cairo_surface_destroy(s);
  }
}

TEST_P(Fixtures, SpreadsheetValues) {
  const CFixture& f = GetParam();
  CLocalReport report;
  Load(report, f);
  CRenderResult result;
  CBytes xlsx = report.Render("EXCEL", {}, &result);
  EXPECT_EQ(result.extension, "xlsx");
  fs::path path = OutputFolder() / "report.xlsx";
  WriteFile(path, xlsx);
  // The date format is given explicitly, so dates in the .csv golden have one fixed form.
  EXPECT_TRUE(MatchesText(RunCommand("xlsx2csv -f '%Y-%m-%d %H:%M:%S' '" + path.string() + "'"), std::string(f.name) + ".csv"));
}

// gtest allows letters, digits and underscores in these names, so "grouped-table" is listed as
// grouped_table.
INSTANTIATE_TEST_SUITE_P(Reports, Fixtures, ::testing::ValuesIn(kFixtureTable),
                         [](const auto& info) { return std::regex_replace(info.param.name, std::regex("-"), "_"); });

// Unpacks one part of the workbook by its full path in the zip. An absent part gives an empty
// string, which the caller has to check before searching it.
std::string Sheet(const CBytes& xlsx, const std::string& entry) {
  fs::path path = OutputFolder() / "sheet.xlsx";
  WriteFile(path, xlsx);
  for (const auto& e : ob_test::ReadZip(path))
    if (e.name == entry) return e.bytes;
  return {};
}

// The workbook's cells keep their types and translated formats, and an item
// over several columns is one merged cell.
TEST(Spreadsheet, TypesFormatsAndMerges) {
  CLocalReport report;
  Load(report, kFixtureTable[0]);
  CBytes xlsx = report.Render("EXCEL");
  std::string sheet = Sheet(xlsx, "xl/worksheets/sheet1.xml");
  std::string styles = Sheet(xlsx, "xl/styles.xml");
  ASSERT_FALSE(sheet.empty());
  // The group header spans the four columns.
  EXPECT_NE(sheet.find("<mergeCell ref=\"A2:D2\"/>"), std::string::npos) << sheet.substr(0, 2000);
  // Numbers are numbers (no t="s"), with the N2 format as #,##0.00; dates too.
  EXPECT_NE(styles.find("formatCode=\"#,##0.00\""), std::string::npos) << styles;
  EXPECT_NE(styles.find("formatCode=\"yyyy-mm-dd hh:mm\""), std::string::npos) << styles;
  // The pattern allows no attribute between the style and the value, so a cell marked as text does
  // not match even if its content looks like a number.
  EXPECT_TRUE(std::regex_search(sheet, std::regex("<c r=\"B3\" s=\"[0-9]+\"><v>[-0-9.]+</v></c>"))) << sheet.substr(0, 3000);
}

// Charts and images go into the workbook as pictures.
TEST(Spreadsheet, ChartsAndImagesArePictures) {
  struct Case {
    std::size_t fixture;
    int pictures;
  };
  // The images fixture shows the same checker picture twice: the workbook keeps it once.
  for (const Case& c : std::to_array<Case>({{7, 6}, {3, 2}})) {
    CLocalReport report;
    Load(report, kFixtureTable[c.fixture]);
    fs::path path = OutputFolder() / "pictures.xlsx";
    WriteFile(path, report.Render("EXCEL"));
    int media = 0;
    // Counts stored files by name prefix, each match adding 1. A picture placed twice but kept
    // once therefore counts once.
    for (const auto& e : ob_test::ReadZip(path)) media += e.name.rfind("xl/media/image", 0) == 0;
    EXPECT_EQ(media, c.pictures) << kFixtureTable[c.fixture].name;
  }
}

// Pages break where the print layout says: the table header comes back on
// every page, a group that starts at the bottom keeps its header with its
// first row, and the footer counts the pages.
TEST(Pagination, RepeatedHeadersAndPageNumbers) {
  CLocalReport report;
  Load(report, kFixtureTable[0]);
  auto r = report.Process();
  ASSERT_EQ(r->pages.size(), 3u);
  for (std::size_t p = 0; p < r->pages.size(); ++p) {
    const CPage& page = r->pages[p];
    // Returns the first box with the name, or null. The pointer leads into the page's own list, so
    // it is good as long as `r` holds the result.
    auto find = [&](const std::string& name) -> const CBox* {
      for (const CBox& b : page.boxes)
        if (b.name == name) return &b;
      return nullptr;
    };
    const CBox* header = find("hAction");
    ASSERT_NE(header, nullptr) << "page " << p + 1;
    // 36 + 0.4 * 72 is 64.8 points, the same place on each page; a repeated header that followed
    // the rows down would miss it.
    EXPECT_NEAR(header->y, 36 + 0.4 * 72, 0.01) << "page " << p + 1;
    const CBox* number = find("txtPage");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->text, "Page " + std::to_string(p + 1) + " of 3");
    double bottom = 0;
    // Considers boxes that start between 36 and just above 734.4 points (792 - 36 - 21.6). Boxes
    // of the footer itself start at that line or below and must not count as body that runs into
    // it.
    for (const CBox& b : page.boxes)
      if (b.y > 36 && b.y < 792 - 36 - 0.3 * 72 - 0.01) bottom = std::max(bottom, b.y + b.h);
    EXPECT_LE(bottom, 792 - 36 - 0.3 * 72 + 0.01) << "page " << p + 1 << " runs into the footer";
    // The last body row of a page is never a group header.
    const CBox* last = nullptr;
    // Finds the lowest text box below the table header. The comparison is strict, so among boxes
    // of one row the first in the list is kept, which is enough to tell a group header from a
    // detail row.
    for (const CBox& b : page.boxes)
      if (b.kind == CBox::Text && b.y < 792 - 36 - 0.3 * 72 && b.y > 36 + 0.4 * 72 && (!last || b.y > last->y)) last = &b;
    ASSERT_NE(last, nullptr);
    EXPECT_NE(last->name, "txtUser") << "page " << p + 1;
  }
  // The page header sees the first group on its page.
  bool seen = false;
  for (const CBox& b : r->pages[0].boxes) {
    if (b.name != "txtFirstUser") continue;
    seen = true;
    // The data starts with carol's 20 rows, so this text also shows that groups are sorted and
    // that the count covers alice's whole group, not one page.
    EXPECT_EQ(b.text, "From alice (30 events)");
  }
  // Without this the loop would pass silently if no box had that name.
  EXPECT_TRUE(seen);
}

TEST(Pagination, BreaksAndKeepTogether) {
  CLocalReport report;
  Load(report, kFixtureTable[6]);
  auto r = report.Process();
  ASSERT_EQ(r->pages.size(), 3u);
  const char* sites[] = {"Moscow", "Kazan", "Omsk"};
  for (std::size_t p = 0; p < 3; ++p) {
    std::vector<std::string> texts;
    // Gathers the texts of the whole page, page header included, since both checks below search by
    // text and not by box name.
    for (const CBox& b : r->pages[p].boxes) texts.push_back(b.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), sites[p]), texts.end()) << "page " << p + 1;
    bool header = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("Site ", 0) == 0; }) != texts.end();
    // Expects the header to be absent on page 1 and present on pages 2 and 3, so a header printed
    // everywhere fails as well as one that is never printed.
    EXPECT_EQ(header, p > 0) << "the header is not printed on the first page";
  }
}

TEST(Refusals, NamedAndCoded) {
  const std::string ns2005 = "http://schemas.microsoft.com/sqlserver/reporting/2005/01/reportdefinition";
  const std::string body = "<Body><Height>1in</Height><ReportItems>";
  const std::string end = "</ReportItems></Body></Report>";
  // Builds a minimal report around the items. `extra` goes in front of the body, where the cases
  // put parameters, data sets and code.
  auto doc = [&](const std::string& ns, const std::string& items, const std::string& extra = {}) {
    return "<Report xmlns=\"" + ns + "\">" + extra + body + items + end;
  };
  // Stops inside the open Value element, so each case adds its own text and the closing tags.
  const std::string box = "<Textbox Name=\"t\"><Left>0in</Left><Top>0in</Top><Width>1in</Width><Height>0.2in</Height><Value>";
  std::string nested = box + "deep</Value></Textbox>";
  // Wraps the text box in 40 rectangles, from the inside out, which is beyond the 32 levels that
  // the message names.
  for (int i = 0; i < 40; ++i) nested = "<Rectangle Name=\"r" + std::to_string(i) + "\"><ReportItems>" + nested + "</ReportItems></Rectangle>";
  struct Case {
    std::string xml;
    const char* format;
    const char* named;
    std::uint32_t hresult;
  };
  const auto cases = std::to_array<Case>({
      {doc("http://schemas.microsoft.com/sqlserver/reporting/2008/01/reportdefinition", ""), "PDF", "later than 2005", CReportError::kFailed},
      {doc(ns2005, box + "=Frobnicate(1)</Value></Textbox>"), "PDF", "\"Frobnicate\"", CReportError::kFailed},
      {doc(ns2005, box + "=Code.Lookup(1)</Value></Textbox>"), "PDF", "custom code", CReportError::kFailed},
      {doc(ns2005, "", "<Code>Function F() As Integer\nReturn 1\nEnd Function</Code>"), "PDF", "custom code", CReportError::kFailed},
      {doc(ns2005, "<Subreport Name=\"sub\"><ReportName>x</ReportName></Subreport>"), "PDF", "\"sub\" is a subreport", CReportError::kFailed},
      {doc(ns2005, box + "=Parameters!p.Value</Value></Textbox>",
           "<ReportParameters><ReportParameter Name=\"p\"><DataType>String</DataType></ReportParameter></ReportParameters>"),
       "PDF", "'p' parameter is missing a value", CReportError::kMissingParameterValue},
      {doc(ns2005, box + "x</Value></Textbox>"), "IMAGE", "EMF", CReportError::kInvalidArgument},
      {doc(ns2005, box + "x</Value></Textbox>"), "WORD", "\"WORD\"", CReportError::kInvalidArgument},
      {doc(ns2005, "<Table Name=\"tb\"><DataSetName>Gone</DataSetName><TableColumns><TableColumn><Width>1in</Width></TableColumn></TableColumns></Table>",
           "<DataSets><DataSet Name=\"Gone\"><Query><DataSourceName>pgsql</DataSourceName><CommandText>x</CommandText></Query></DataSet></DataSets>"),
       "PDF", "data source 'Gone'", CReportError::kFailed},
      {"<NotAReport/>", "PDF", "\"NotAReport\"", CReportError::kFailed},
      {doc(ns2005, nested), "PDF", "deeper than 32 levels", CReportError::kFailed},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CLocalReport report;
    // Outside the try block, so a definition must load without an exception even if it is faulty;
    // the refusal is expected from Render.
    report.LoadReportDefinition(cases[i].xml);
    try {
      // The same device settings go to each format. They matter to the IMAGE row, which has to
      // refuse EMF, while the PDF rows must still fail for their own reasons.
      report.Render(cases[i].format, "<DeviceInfo><OutputFormat>EMF</OutputFormat></DeviceInfo>");
      ADD_FAILURE() << "row " << i << " rendered";
    } catch (const CReportError& e) {
      EXPECT_NE(std::string(e.what()).find(cases[i].named), std::string::npos) << "row " << i << ": " << e.what();
      // The code is checked apart from the text: a missing parameter value and an unsupported
      // format have codes of their own, and the other rows share kFailed.
      EXPECT_EQ(e.HResult(), cases[i].hresult) << "row " << i << ": " << e.what();
    }
  }
}

// An unknown item is drawn as a framed box naming it, and the render warns.
TEST(Refusals, UnknownItemIsAFramedBoxWithAWarning) {
  CLocalReport report;
  Load(report, kFixtureTable[5]);
  CRenderResult result;
  report.Render("PDF", {}, &result);
  // Must end the test on failure, because the next line reads the first warning.
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_NE(result.warnings[0].find("\"gauge1\" (CustomReportItem)"), std::string::npos) << result.warnings[0];
  bool framed = false;
  for (const CBox& b : report.Process()->pages[0].boxes) framed |= b.kind == CBox::Frame && b.text == "gauge1 (CustomReportItem)";
  EXPECT_TRUE(framed);
}

// Parameters: given texts read as their type, defaults, labels from the valid values.
TEST(Parameters, GivenDefaultsAndLabels) {
  CLocalReport report;
  Load(report, kFixtureTable[4]);
  // Gives two of the three parameters. The third is left out, and the check on params[2] expects
  // its default, the integer 0.
  report.SetParameters({{"from", {"2024-06-01"}}, {"kind", {"out", "fail"}}});
  auto params = report.GetParameters();
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].values[0].AsDateRaw(), FromCivil(2024, 6, 1));
  ASSERT_EQ(params[1].labels.size(), 2u);
  // Labels follow the order of the given values, so the first one belongs to "out".
  EXPECT_EQ(params[1].labels[0].AsStringRaw(), "Выход");
  EXPECT_EQ(params[2].values[0].AsIntRaw(), 0);
  // Setting the text does not throw; reading it as a date is put off until GetParameters, which
  // has to refuse it.
  report.SetParameters({{"from", {"not a date"}}});
  EXPECT_THROW(report.GetParameters(), CReportError);
  // A separate report, so the bad date left in the first one cannot be the cause of the exception.
  CLocalReport other;
  Load(other, kFixtureTable[4]);
  other.SetParameters({{"nosuch", {"1"}}});
  try {
    other.GetParameters();
    ADD_FAILURE() << "an unknown parameter was taken";
  } catch (const CReportError& e) {
    EXPECT_NE(std::string(e.what()).find("'nosuch'"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace reportengine
