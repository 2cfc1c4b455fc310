/*
 * Answers questions about the local PostgreSQL installation from the registry, in narrow and wide
 * strings. The directory and port getters open the 9.4 key or fall back to the 9.2 one, and throw
 * when the value is missing; the ReadInstallValue pair uses only the 9.4 key and tolerates a
 * missing value. Nothing is cached, so each call reads the registry again.
 */
#include "db-util/pg-install.h"

#include <memory>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace dbutil {

namespace {

// The 9.4 key, else the 9.2 key when the 9.4 one does not exist.
std::unique_ptr<CRegistryKey> OpenEither(const char* first, const char* second) {
  try {
    return std::make_unique<CRegistryKey>(first, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  } catch (const CObError& e) {
    // 0x80070002 is the HRESULT for "file not found"; the cast makes it the negative int that
    // Code() is compared with. Other failures, such as denied access, are rethrown instead of
    // being hidden by the fallback.
    if (e.Code() != static_cast<int>(0x80070002)) throw;
  }
  return std::make_unique<CRegistryKey>(second, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
}

}  // namespace

std::string UIntToStr(std::uint32_t value, unsigned radix) {
  return ob_str::ToNarrow(ob_str::UIntToWStr(value, radix), CP_UTF8);
}

std::string GetPostgresDir() {
  const auto key = OpenEither(kInstallKey94, kInstallKey92);
  std::string dir;
  // The fallback is per key, not per value: a 9.4 key without this value throws even if the 9.2
  // key has it.
  if (!key->GetValue(std::string("Base Directory"), dir)) {
    ob::ThrowError(E_FAIL, "Can not get postgres directory", OB_WHERE);
  }
  return dir;
}

std::wstring GetPostgresDirW() {
  const auto key = OpenEither(kInstallKey94, kInstallKey92);
  std::wstring dir;
  if (!key->GetValue(std::wstring(L"Base Directory"), dir)) {
    ob::ThrowError(E_FAIL, "Can not get postgres directory", OB_WHERE);
  }
  return dir;
}

std::wstring GetPostgresBinDir() { return GetPostgresDirW() + L"/bin"; }

std::string GetPostgresPort() {
  const auto key = OpenEither(kServiceKey94, kServiceKey92);
  // Read as a number and then formatted, so 5432 becomes "5432".
  DWORD port = 0;
  if (!key->GetValue(std::string("Port"), port)) {
    ob::ThrowError(E_FAIL, "Can not get postgres port", OB_WHERE);
  }
  return UIntToStr(port, 10);
}

std::wstring GetPostgresPortW() { return ob_str::ToWide(GetPostgresPort(), CP_UTF8); }

std::string ReadInstallValue(const char* name) {
  // With only 9.2 installed this throws, unlike GetPostgresDir.
  CRegistryKey key(kInstallKey94, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  std::string value;
  key.GetValue(std::string(name), value);
  return value;
}

std::wstring ReadInstallValueW(const wchar_t* name) {
  CRegistryKey key(kInstallKey94, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  std::wstring value;
  key.GetValue(std::wstring(name), value);
  return value;
}

}  // namespace dbutil
