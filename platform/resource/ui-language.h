// The process's UI language: the one language every resource look-up of the
// process (string tables, dialogs, menus, message tables, the widget
// framework's tables) is made in. Russian unless the user chose English.
//
// Chosen once, on first use, from the environment, in this order:
//   KELVO_UI_LANG   "ru" or "en" (any other value is passed over);
//   the locale      the first non-empty of LC_ALL, LC_MESSAGES and LANG:
//                   "en" or "en_*" gives English, anything else ("C",
//                   "C.UTF-8", "ru_RU.UTF-8", ...) Russian.
// Any thread may call; the choice does not change afterwards except through
// SetUiLanguage (tests, and a program's own command-line choice made before
// it shows anything).
#pragma once

#include <functional>
#include <string>

#include "platform/base/types.h"

namespace platform::resource {

inline constexpr WORD kLangRussian = 0x0419;
inline constexpr WORD kLangEnglish = 0x0409;

// The environment variable that chooses the UI language above the locale.
inline constexpr const char* kUiLanguageVariable = "KELVO_UI_LANG";

// The language chosen by the variables `get` returns (null: unset).
WORD UiLanguageFrom(const std::function<const char*(const char*)>& get);

// The process's UI language (kLangRussian or kLangEnglish).
WORD UiLanguage();
// Its short name as the widget framework's tables key their texts: "ru", "en".
std::string UiLanguageName();
// Sets the process's UI language (kLangRussian or kLangEnglish; other values
// are ignored).
void SetUiLanguage(WORD language);

}  // namespace platform::resource
