// Message tables of modules, for FormatMessageW with FORMAT_MESSAGE_FROM_HMODULE.
#include <array>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/resource/blob.h"
#include "platform/resource/resource.h"
#include "platform/resource/ui-language.h"

namespace platform {

// Walks the message table from its start, as the entries vary in length and have no index. The
// text is replaced only when the id is found; on failure it is left alone and the last error tells
// why.
bool ModuleMessage(HMODULE module, DWORD id, WORD language, std::wstring& text) {
  auto blob = resource::ModuleBlob(module);
  if (!blob) return false;
  // Language 0 takes the neutral table first, as message look-ups always have,
  // then the UI language's, then the Russian one; never another language's.
  const auto order = resource::LookupOrder();
  const std::array<WORD, 3> byDefault{WORD{0}, order[0], resource::kLangRussian};
  const auto* entry = language == 0 ? resource::FindEntryIn(*blob, RT_MESSAGETABLE, MAKEINTRESOURCEW(1), byDefault)
                                    : resource::FindEntry(*blob, RT_MESSAGETABLE, MAKEINTRESOURCEW(1), language, true);
  if (!entry) return false;
  const std::uint8_t* data = blob->Data(*entry);
  const std::size_t size = entry->size;
  auto word = [&](std::size_t at, std::uint32_t& value) {
    if (at + 4 > size) return false;
    std::memcpy(&value, data + at, 4);
    return true;
  };
  std::uint32_t count = 0;
  if (!word(0, count)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t messageId = 0;
    std::uint32_t units = 0;
    // Both words were read, so at + 8 does not exceed size and the subtraction cannot wrap. In a
    // 20-byte table the first message, at 4, may have at most (20 - 4 - 8) / 4 = 2 units. A
    // message that breaks this ends the walk, and the id counts as not found.
    if (!word(at, messageId) || !word(at + 4, units) || units > (size - at - 8) / 4) break;
    at += 8;
    if (messageId == id) {
      text.clear();
      for (std::uint32_t u = 0; u < units; ++u) {
        std::uint32_t c = 0;
        (void)word(at + 4 * u, c);
        text.push_back(static_cast<wchar_t>(c));
      }
      return true;
    }
    at += 4 * static_cast<std::size_t>(units);
  }
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return false;
}

}  // namespace platform
