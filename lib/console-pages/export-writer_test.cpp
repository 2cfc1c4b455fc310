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

using ExportRowsForTest = std::vector<console::ExportRow>;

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

// The line writer's bytes in both forms, against texts written out by hand and
// encoded by the platform's own encoder: separators, quotes, line breaks, tabs,
// characters above U+FFFF and lone surrogates, in fields short and long (the
// long ones take the block copy, their special character at either end).
TEST(ExportWriter, LineBytesInBothForms) {
  const wchar_t lone = static_cast<wchar_t>(0xD800);
  const std::wstring loneText(1, lone);
  const ExportRowsForTest rows = {
      {L"a,b", L"say \"hi\"", L"line\r\nbreak", L"cr\ronly", L"lf\nonly", L"tab\there"},
      {L"", L"plain", L"\U0001F600x", L"x" + loneText, L"long plain field here", L"long field, comma at end,"},
      {L"\"long field quoted at start", L"Привет, мир и ещё немного"},
  };
  using console::ExportForm;
  const std::wstring fffd(1, static_cast<wchar_t>(0xFFFD));
  struct Case {
    ExportForm form;
    std::wstring separator;
    std::wstring expected;
  };
  const Case cases[] = {
      {ExportForm::kList, L",",
       L"\"a,b\",\"say \"\"hi\"\"\",\"line\r\nbreak\",\"cr\ronly\",\"lf\nonly\",tab\there\r\n"
       L",plain,\U0001F600x,x" + loneText + L",long plain field here,\"long field, comma at end,\"\r\n"
       L"\"\"\"long field quoted at start\",\"Привет, мир и ещё немного\"\r\n"},
      {ExportForm::kList, L"\t",
       L"a,b\t\"say \"\"hi\"\"\"\t\"line\r\nbreak\"\t\"cr\ronly\"\t\"lf\nonly\"\t\"tab\there\"\r\n"
       L"\tplain\t\U0001F600x\tx" + loneText + L"\tlong plain field here\tlong field, comma at end,\r\n"
       L"\"\"\"long field quoted at start\"\tПривет, мир и ещё немного\r\n"},
      {ExportForm::kEvents, L",",
       L"\"a,b\",\"say \"\"hi\"\"\",line break,\"cr\ronly\",\"lf\nonly\",tab\there\r\n"
       L",plain,\U0001F600x,x" + fffd + L",long plain field here,\"long field, comma at end,\"\r\n"
       L"\"\"\"long field quoted at start\",\"Привет, мир и ещё немного\"\r\n"},
      {ExportForm::kEvents, L"\t",
       L"a,b\tsay \"hi\"\tline break\tcr only\tlf only\ttab here\r\n"
       L"\tplain\t\U0001F600x\tx" + fffd + L"\tlong plain field here\tlong field, comma at end,\r\n"
       L"\"long field quoted at start\tПривет, мир и ещё немного\r\n"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> want = platform::utf16::ToBytesLE(c.expected, false);
    std::string got = "kept";
    if (c.form == ExportForm::kList) {
      console::AppendExportRows(got, rows, c.separator);
    } else {
      console::CExportBuffer bytes;
      std::size_t used = 0;
      {
        console::CExportLineWriter writer(bytes, used, c.separator, c.form);
        for (const console::ExportRow& row : rows) {
          std::size_t characters = 0;
          for (const std::wstring& field : row) characters += field.size();
          writer.Reserve(characters);
          for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) writer.Separator();
            writer.Field(row[i]);
          }
          writer.LineEnd();
        }
      }
      got.append(bytes.Data(), used);
    }
    EXPECT_EQ(got, "kept" + std::string(want.begin(), want.end()))
        << (c.form == ExportForm::kList ? "list" : "events") << (c.separator == L"," ? " commas" : " tabs");
  }
}

}  // namespace

// A buffer over the caller's storage writes there while the lines fit the room
// it was given, then takes a block of its own with the bytes written so far;
// the storage past that room is never written, and a buffer moved takes the
// bytes with it and leaves none behind.
TEST(ExportWriter, BufferOverTheCallersStorage) {
  const ExportRowsForTest rows(20, console::ExportRow{L"plain", L"a,b", std::wstring(40, L'x')});
  const std::wstring comma = L",";  // the line writer keeps it by reference
  std::string want;
  console::AppendExportRows(want, rows, comma);
  struct Case {
    std::size_t room;
    bool staysInStorage;
  };
  // Too small for one line's reserve; enough for a few lines; enough for all.
  for (const Case c : {Case{64, false}, Case{1024, false}, Case{8192, true}}) {
    constexpr char kUntouched = '\x5A';
    std::vector<char> storage(c.room + 64, kUntouched);
    console::CExportBuffer bytes(storage.data(), c.room);
    std::size_t used = 0;
    {
      console::CExportLineWriter writer(bytes, used, comma, console::ExportForm::kList);
      for (const console::ExportRow& row : rows) {
        std::size_t characters = 0;
        for (const std::wstring& field : row) characters += field.size() + 1;
        writer.Reserve(characters + 2 * row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (i) writer.Separator();
          writer.Field(row[i]);
        }
        writer.LineEnd();
      }
    }
    EXPECT_EQ(bytes.Data() == storage.data(), c.staysInStorage) << c.room;
    EXPECT_EQ(std::string(storage.begin() + static_cast<std::ptrdiff_t>(c.room), storage.end()),
              std::string(64, kUntouched))
        << c.room;
    char* const data = bytes.Data();
    console::CExportBuffer moved(std::move(bytes));
    EXPECT_EQ(moved.Data(), data) << c.room;
    EXPECT_EQ(bytes.Data(), nullptr) << c.room;  // NOLINT(bugprone-use-after-move): left empty on purpose
    console::CExportBuffer assigned;
    assigned = std::move(moved);
    ASSERT_EQ(assigned.Data(), data) << c.room;
    EXPECT_TRUE(std::string(assigned.Data(), used) == want) << c.room;
  }
}
