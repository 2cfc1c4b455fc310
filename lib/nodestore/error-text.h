// Readable texts for the store's failures, left in the calling thread's error
// information (platform/com/errorinfo.h) beside the result code.
//
// The product's message texts come from the string table of a resource module
// named by the key "MessageFile" of section "ProductInfo" in "ProductInfo.ini"
// beside the program, in the folder of the registry value "ProductInstallPath"
// (HKLM "Software\Orbeline\Zare1"). The module file is only read, never loaded
// as code. The message of a code is its string whose id is the code's low 16
// bits; without one the system's text for the code is taken. A message is a
// format with one insert ("%1%" or "%s"), filled through ob_str::SafeFormat, so
// a message with other or more conversions cannot read past the arguments.
//
// Nothing here fails to its caller: a missing file, key, value or module only
// leaves the text shorter. Any thread.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace nodestore {

// The "MessageFile" name read from "ProductInfo.ini" beside the program, once.
const std::wstring& ReadProductInfo();
// The message module's file path, or empty when there is none (looked for
// again at the next use).
std::string GetMessageModule();
// The text for a code: the module's message with the insert filled in, or the
// system's text (insert unused); one final line feed removed.
std::wstring FormatErrorText(HRESULT code, const std::wstring* insert);
// Sets "text" (or "text|old|" when the thread had a description "old") as the
// thread's error information; returns the code unchanged.
HRESULT SetStoreErrorInfo(HRESULT code, const std::wstring& insert);

}  // namespace nodestore
