/*
 * Walks the archive from front to back with libarchive, draining each entry's data before it asks
 * for the next header. Size and CRC-32 are computed here from the decompressed bytes, so a test
 * compares what the data yields and not what the headers claim. A fault in opening, in a header or
 * in the data ends the walk with an exception, and no partial list is returned.
 */
#include "zipwriter/testing/zip-reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <clocale>
#include <memory>
#include <stdexcept>

namespace ob_test {

std::vector<ZipEntry> ReadZip(const std::filesystem::path& path, bool seekable) {
  // libarchive converts names to the locale's character set: make that UTF-8.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (seekable)
    archive_read_support_format_zip_seekable(a.get());
  else
    archive_read_support_format_zip_streamable(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK)
    throw std::runtime_error(std::string("cannot open archive: ") + archive_error_string(a.get()));
  std::vector<ZipEntry> entries;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry, so it is accepted like ARCHIVE_OK.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) throw std::runtime_error(std::string("bad entry: ") + archive_error_string(a.get()));
    ZipEntry e;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* plain = archive_entry_pathname(entry);
    e.name = utf8 ? utf8 : plain ? plain : "";
    e.format = archive_format_name(a.get());
    e.mode = archive_entry_perm(entry);
    e.crc = crc32(0L, Z_NULL, 0);
    char buffer[65536];
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
      if (n < 0) throw std::runtime_error(std::string("bad data: ") + archive_error_string(a.get()));
      if (n == 0) break;
      e.size += static_cast<std::uint64_t>(n);
      e.crc = crc32(e.crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
      if (e.size <= (16u << 20)) e.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // An entry of exactly 16 MiB is kept; past that, bytes holds just a prefix, which is dropped
    // so that no test takes it for the whole.
    if (e.size > (16u << 20)) e.bytes.clear();
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace ob_test
