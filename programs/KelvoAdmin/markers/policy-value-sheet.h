// A policy's values edited in a property sheet of two pages (captioned with the
// policy's name, white, with blue OK and Cancel and a flat tab strip): the parameters
// form (template 310: the switch of the policy and a control for each scalar
// parameter, laid out at run time into six slots) and the information page
// (312: the policy's name and description). OK writes the values typed back
// in the text form of their kinds after checking them; a refused value keeps
// the sheet open on the form with the field focused.
//
// A password is read from its edit into wiping memory and compared with its
// confirmation there; only the value the record sends holds it as the protocol
// needs. Parameters that do not fit the six slots are listed on the page and
// keep their values.
#pragma once

#include <string>

#include "platform/ui/commctrl/prsht.h"
#include "rarod/records.h"

namespace markers {

// The sheet's caption: the text (string 118) with the policy's name in it; the
// name alone when the text has no place for it.
inline constexpr unsigned kSheetCaption = 118;
std::wstring PolicySheetCaption(const std::wstring& format, const std::wstring& name);
// A resource text with its "%s" (or "%ls") replaced by `text` (the texts carry
// the narrow mark, which wide formatting refuses).
std::wstring FillIn(const std::wstring& format, const std::wstring& text);

// True when the sheet was accepted: `policy`'s values and switch replaced.
bool EditPolicyValues(HWND parent, rarod::policy_info_t& policy, HINSTANCE resources = nullptr);

}  // namespace markers
