#include "console-pages/export-writer.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"
#include "platform/base/utf16.h"
#include "ui-console/csv-quote.h"

namespace console {

std::wstring GetExportSeparator(unsigned filterIndex) { return filterIndex == 1 ? L"\t" : L","; }

std::wstring QuoteExportField(const std::wstring& field, const std::wstring& separator) {
  // The console's one CSV quoting; the writers' separators are one character.
  return ob_console::CsvQuote(field, separator.empty() ? L',' : separator.front());
}

void WriteExportFile(const std::vector<ExportRow>& rows, const std::wstring& path, const std::wstring& separator) {
  if (path.empty()) return;
  const std::string name = ob_str::WideToUtf8Skip(path.data(), path.size());
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(name.c_str(), "w+b"), &std::fclose);
  auto fail = [&](int err) {
    ob::ThrowError(platform::Win32FromErrno(err), "Cannot write the export file '" + name + "': " + platform::SystemCategory().message(
                       static_cast<int>(platform::Win32FromErrno(err))), OB_WHERE);
  };
  if (!file) fail(errno);
  std::wstring text(1, static_cast<wchar_t>(0xFEFF));
  for (const ExportRow& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) text += separator;
      text += QuoteExportField(row[i], separator);
    }
    text += L"\r\n";
  }
  const std::vector<std::uint8_t> bytes = platform::utf16::ToBytesLE(text, false);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) fail(errno ? errno : EIO);
  if (std::fflush(file.get()) != 0) fail(errno ? errno : EIO);
  FILE* raw = file.release();
  if (std::fclose(raw) != 0) fail(errno ? errno : EIO);
}

}  // namespace console
