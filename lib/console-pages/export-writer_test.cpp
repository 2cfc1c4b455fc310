// The export file's exact bytes with awkward fields, and a file that cannot be
// written.
#include "console-pages/export-writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "commonlib/error.h"
#include "platform/base/utf16.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> Utf16(const std::wstring& text) {
  return platform::utf16::ToBytesLE(std::wstring(1, static_cast<wchar_t>(0xFEFF)) + text, false);
}

TEST(ExportWriter, BytesWithAwkwardFields) {
  const fs::path folder = fs::temp_directory_path() / ("export-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::vector<console::ExportRow> rows = {
      {L"Имя", L"Тип"},
      {L"a,b", L"say \"hi\"", L"line\r\nbreak", L"tab\there", L"plain", L"", L"\U0001F600"},
  };
  struct Case {
    std::wstring separator;
    std::wstring expected;
  };
  const Case cases[] = {
      {L",", L"Имя,Тип\r\n\"a,b\",\"say \"\"hi\"\"\",\"line\r\nbreak\",tab\there,plain,,\U0001F600\r\n"},
      {L"\t", L"Имя\tТип\r\na,b\t\"say \"\"hi\"\"\"\t\"line\r\nbreak\"\t\"tab\there\"\tplain\t\t\U0001F600\r\n"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path path = folder / "events.csv";
    std::ofstream(path) << "old content that must go";
    console::WriteExportFile(rows, path.wstring(), cases[i].separator);
    EXPECT_EQ(Read(path), Utf16(cases[i].expected)) << "row " << i;
  }
  EXPECT_EQ(console::GetExportSeparator(1), L"\t");
  EXPECT_EQ(console::GetExportSeparator(2), L",");
  console::WriteExportFile(rows, L"", L",");  // nothing, no failure

  try {
    console::WriteExportFile(rows, (folder / "missing" / "x.csv").wstring(), L",");
    ADD_FAILURE() << "a file in a missing folder was reported written";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 2) << e.What();  // ERROR_FILE_NOT_FOUND
    EXPECT_NE(e.What().find("x.csv"), std::string::npos) << e.What();
  }
  if (fs::exists("/dev/full")) {
    EXPECT_THROW(console::WriteExportFile(rows, L"/dev/full", L","), CObError);
  }
  fs::remove_all(folder);
}

}  // namespace
