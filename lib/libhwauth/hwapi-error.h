// The error category of the iButton hardware library's codes. Its message is
// taken from a message table: the maker's "MirelError.dll" for codes with bits 25
// and 26 set, "ActiveDS.dll" for directory-interface codes (0x?0005xxx), "NtDll.dll"
// for RPC status codes (0xC002xxxx), the system's for the rest; Russian first,
// then neutral; inserts shown as "..". Without a text: "0x%08X (%d)". The code
// 0xFFFFFFFF stands for the thread's last error.
#pragma once

#include <cstdint>
#include <string>

#include <boost/system/error_category.hpp>

std::string HwApiMessage(std::uint32_t code);
const boost::system::error_category& HwApiCategory();
inline const boost::system::error_category& hwapi_error = HwApiCategory();
