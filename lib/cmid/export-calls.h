// What the exports have in common: the call on the process-wide connection, and
// the checks of output pointers. Internal to the library.
#pragma once

#include <locale>
#include <string>
#include <tuple>

#include "cmid/connection.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "rarod/calls.h"

namespace cmid {

inline rarod::ICallChannel& Channel() { return rarod::CConnectionImpl::Instance().Channel(); }

// Issues the call with the given request fields and returns its response fields.
template <rarod::CallId Id, typename... A>
typename rarod::CallTraits<Id>::Response Call(const A&... request) {
  return rarod::Invoke<Id>(Channel(), typename rarod::CallTraits<Id>::Request(request...));
}

// Issues the call and reads its response fields straight into the given objects.
template <rarod::CallId Id, typename... Out, typename... A>
void CallInto(std::tuple<Out&...> response, const A&... request) {
  rarod::InvokeInto<Id>(Channel(), typename rarod::CallTraits<Id>::Request(request...), response);
}

// An output the caller must supply: a null pointer is refused before anything is sent.
template <typename T>
T& Out(T* pointer) {
  if (pointer == nullptr) {
    ob::ThrowError(E_POINTER, "An output argument of the export is null.", OB_WHERE);
  }
  return *pointer;
}

// The text in lower case by the process's locale, as user names are sent.
inline std::wstring LowerCase(const std::wstring& text) {
  std::wstring lower = text;
  const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
  facet.tolower(lower.data(), lower.data() + lower.size());
  return lower;
}

}  // namespace cmid
