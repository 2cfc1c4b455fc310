/*
 * Picks Russian or English from environment variables on first use and keeps the result in one
 * atomic, which later reads return and the setter overwrites. The choosing step gets its variable
 * lookup as a parameter and touches no shared state.
 */
#include "platform/resource/ui-language.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform::resource {
namespace {

// 0 until the first use chooses.
std::atomic<WORD> g_language{0};

bool IsEnglishLocale(const char* value) {
  // The character after "en" must end the language code, so "en_US.UTF-8" matches but "enm" does
  // not.
  return std::strcmp(value, "en") == 0 || std::strncmp(value, "en_", 3) == 0 ||
         std::strncmp(value, "en.", 3) == 0 || std::strncmp(value, "en@", 3) == 0;
}

}  // namespace

WORD UiLanguageFrom(const std::function<const char*(const char*)>& get) {
  if (const char* chosen = get(kUiLanguageVariable)) {
    if (std::strcmp(chosen, "ru") == 0) return kLangRussian;
    if (std::strcmp(chosen, "en") == 0) return kLangEnglish;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = get(name);
    if (value == nullptr || *value == '\0') continue;
    // The first non-empty variable decides alone: LC_ALL=C with LANG=en_US gives Russian.
    return IsEnglishLocale(value) ? kLangEnglish : kLangRussian;
  }
  return kLangRussian;
}

WORD UiLanguage() {
  WORD language = g_language.load(std::memory_order_acquire);
  if (language != 0) return language;
  language = UiLanguageFrom([](const char* name) { return std::getenv(name); });
  // A failed exchange loads the stored language into expected, so racing first callers agree.
  WORD expected = 0;
  // A choice made meanwhile by SetUiLanguage stands.
  if (!g_language.compare_exchange_strong(expected, language, std::memory_order_acq_rel)) return expected;
  return language;
}

std::string UiLanguageName() { return UiLanguage() == kLangEnglish ? "en" : "ru"; }

void SetUiLanguage(WORD language) {
  // Storing 0 would make UiLanguage choose again.
  if (language == kLangRussian || language == kLangEnglish) g_language.store(language, std::memory_order_release);
}

}  // namespace platform::resource
