// What the viewer's forms share: a white window class registered once per name,
// and the modal run of a form over its owner.
#pragma once

#include "platform/ui/dialog/dialogs.h"

namespace rview {

// Registers the class `name` (white background, the given cursor) at the first
// call for it; later calls do nothing.
void RegisterFormClass(const wchar_t* name, WNDPROC proc, LPCWSTR cursor);

// Runs `form` modally until `done` turns true or the loop ends: the owner is
// disabled meanwhile (dialog keys work in the form) and made active again after.
void RunModalForm(HWND form, HWND owner, const bool& done);

}  // namespace rview
