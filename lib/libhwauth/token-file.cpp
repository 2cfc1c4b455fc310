/*
 * Stores credentials as one file on a hardware medium and reads them back. Statuses passed through
 * Check become exceptions when non-zero. Writing creates the file at the record's exact length,
 * which reading then takes from the file's size.
 */
#include "libhwauth/token-file.h"

#include "commonlib/error.h"
#include "kerberos/log.h"
#include "libhwauth/hwapi-error.h"
#include "platform/base/errors.h"

namespace {

const char16_t kFileName[] = u"5647";
constexpr std::uint32_t kFormatMark = 4;

void Check(std::uint32_t code, const std::string& where) {
  // The category's texts are UTF-8 already.
  if (code != 0) ob::ThrowErrorCode(boost::system::error_code(static_cast<int>(code), hwapi_error), where);
}

}  // namespace

std::shared_ptr<CCredentials> CTokenFile::Read() {
  krb_log::CScopeTrace scope("CTokenFile::Read");
  mirel::MirelHwFile* file = nullptr;
  Check(m_media->OpenDataFile(kFileName, &file), OB_WHERE);
  ob_asio::Bytes buffer;
  try {
    const std::uint32_t size = file->GetSize();
    if (size == 0) ob::ThrowCode(ERROR_HANDLE_EOF, OB_WHERE);
    buffer.assign(size, 0);
    std::uint32_t count = 0;
    Check(m_media->ReadDataFile(kFileName, 0, size, buffer.data(), &count), OB_WHERE);
  } catch (...) {
    // Covers a throw from the size check or the read; the release after the block serves the
    // success path, before decoding can throw.
    file->Release();
    throw;
  }
  file->Release();
  (void)ob_asio::ReadNetInt32(buffer);
  return std::make_shared<CCredentials>(buffer);
}

void CTokenFile::Write(const std::shared_ptr<CCredentials>& credentials) {
  krb_log::CScopeTrace scope("CTokenFile::Write");
  // The record is built in memory first, so a throw while serialising leaves the medium untouched.
  ob_asio::Bytes bytes;
  ob_asio::WriteNetInt32(bytes, kFormatMark);
  credentials->Write(bytes);
  Check(m_media->CreateDataFile(kFileName, static_cast<std::uint32_t>(bytes.size()), 1), OB_WHERE);
  std::uint32_t count = 0;
  Check(m_media->WriteDataFile(kFileName, 0, static_cast<std::uint32_t>(bytes.size()), bytes.data(), &count), OB_WHERE);
}
