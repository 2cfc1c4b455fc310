// The local PostgreSQL installation as its installer's registry keys describe it:
// "SOFTWARE\PostgreSQL\Installations\postgresql-9.4" (else -9.2) with "Base
// Directory", "Data Directory" and "Service ID", and
// "SOFTWARE\PostgreSQL\Services\postgresql-9.4" (else -9.2) with "Port". On this
// system the keys keep their names and point at the Debian installation.
#pragma once

#include <cstdint>
#include <string>

namespace dbutil {

inline constexpr const char* kInstallKey94 = "SOFTWARE\\PostgreSQL\\Installations\\postgresql-9.4";
inline constexpr const char* kInstallKey92 = "SOFTWARE\\PostgreSQL\\Installations\\postgresql-9.2";
inline constexpr const char* kServiceKey94 = "SOFTWARE\\PostgreSQL\\Services\\postgresql-9.4";
inline constexpr const char* kServiceKey92 = "SOFTWARE\\PostgreSQL\\Services\\postgresql-9.2";

std::string GetPostgresDir();
std::wstring GetPostgresDirW();
// The installation folder followed by the folder of its programs.
std::wstring GetPostgresBinDir();
std::string GetPostgresPort();
std::wstring GetPostgresPortW();
// A value of the 9.4 installation key; empty when missing. A missing key throws.
std::string ReadInstallValue(const char* name);
std::wstring ReadInstallValueW(const wchar_t* name);
// Digits "0123456789ABCDEF" in radix 10 or 16, no sign, no leading zeros.
std::string UIntToStr(std::uint32_t value, unsigned radix);

}  // namespace dbutil
