#include "console-pages/export-writer.h"

#include <algorithm>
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

void CExportBuffer::GrowTo(std::size_t used, std::size_t room) {
  room = std::max(room, m_room * 2);
  std::unique_ptr<char[]> data(new char[room]);
  if (used != 0) std::memcpy(data.get(), m_data, used);
  m_owned = std::move(data);
  m_data = m_owned.get();
  m_room = room;
}

namespace {

// The rows' lines into bytes[used, ...), `used` moved on past them.
void AppendRowBytes(CExportBuffer& bytes, std::size_t& used, const std::vector<ExportRow>& rows,
                    const std::wstring& separator) {
  CExportLineWriter writer(bytes, used, separator, ExportForm::kList);
  for (const ExportRow& row : rows) {
    std::size_t characters = 0;
    for (const std::wstring& field : row) characters += field.size() + separator.size();
    // Reserve counts six fields' quotes and separators: a longer row counts
    // its own.
    writer.Reserve(characters + 2 * row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) writer.Separator();
      writer.Field(row[i]);
    }
    writer.LineEnd();
  }
}

}  // namespace

void AppendExportRows(std::string& out, const std::vector<ExportRow>& rows, const std::wstring& separator) {
  CExportBuffer bytes;
  std::size_t used = 0;
  AppendRowBytes(bytes, used, rows, separator);
  out.append(bytes.Data() ? bytes.Data() : "", used);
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
  // The whole file made first, then given to the stream in one call (a block
  // that large goes to the file without being copied into the stream's buffer).
  CExportBuffer bytes;
  bytes.Grow(0, kExportBom.size());
  std::memcpy(bytes.Data(), kExportBom.data(), kExportBom.size());
  std::size_t used = kExportBom.size();
  AppendRowBytes(bytes, used, rows, separator);
  errno = 0;
  if (std::fwrite(bytes.Data(), 1, used, file.get()) != used) fail(errno ? errno : EIO);
  if (std::fflush(file.get()) != 0) fail(errno ? errno : EIO);
  FILE* raw = file.release();
  if (std::fclose(raw) != 0) fail(errno ? errno : EIO);
}

}  // namespace console
