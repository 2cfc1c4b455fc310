// The list export file of the console's pages: UTF-16LE text with a byte order
// mark, one row a line ("\r\n"), fields joined by the separator. Fields that
// hold the separator, a quote or a line break are quoted with their quotes
// doubled (texts come from the server and may hold anything); others are written
// unchanged.
#pragma once

#include <string>
#include <vector>

namespace console {

using ExportRow = std::vector<std::wstring>;

// The field separator of an export whose file type index (1-based) was chosen:
// a tab for the first type (text), else a comma.
std::wstring GetExportSeparator(unsigned filterIndex);

// The CSV quoting of one field. Kept here until the console's shared quoting is
// folded in.
std::wstring QuoteExportField(const std::wstring& field, const std::wstring& separator);

// Writes the rows to path (created or emptied). An empty path writes nothing. A
// file that cannot be created or written throws CObError with the system's code
// and the path; nothing is written through a file that was not opened.
void WriteExportFile(const std::vector<ExportRow>& rows, const std::wstring& path, const std::wstring& separator);

}  // namespace console
