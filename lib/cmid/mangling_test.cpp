// The string mangling: the password-field encipherment written out as hexadecimal.
#include <gtest/gtest.h>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>


#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "rarod/field-cipher.h"
#include "rarod/wire.h"

namespace {

rarod::Bytes Unhex(const std::wstring& text) {
  const std::string narrow(text.begin(), text.end());
  std::string bytes;
  CryptoPP::StringSource(narrow, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(bytes)));
  return rarod::Bytes(bytes.begin(), bytes.end());
}

// The mangled text is the payload of a password field for the same text, and
// deciphers back to the length byte, the UTF-8 text and zeros.
TEST(CmidMangling, IsThePasswordFieldInHex) {
  const auto texts = std::to_array<std::wstring>({L"", L"secret", L"p\u00e4ss\U0001F600", std::wstring(127, L'\u0436')});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::wstring mangled = cmidMangling(texts[i].c_str());
    ASSERT_EQ(mangled.size(), 510u) << "row " << i;
    EXPECT_EQ(mangled.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos) << "row " << i;
    EXPECT_EQ(std::wstring(cmidMangling(texts[i].c_str())), mangled) << "row " << i << ": not repeatable";

    rarod::Bytes block = Unhex(mangled);
    const rarod::Bytes field = rarod::Encode(rarod::Password(texts[i].begin(), texts[i].end()));
    EXPECT_EQ(rarod::Bytes(field.begin() + 4, field.end()), block) << "row " << i;

    rarod::ApplyFieldCipher(block.data(), block.size());
    const std::string utf8 = ToUtf8(texts[i]);
    ASSERT_EQ(block[0], utf8.size()) << "row " << i;
    EXPECT_EQ(std::string(block.begin() + 1, block.begin() + 1 + block[0]), utf8) << "row " << i;
    EXPECT_TRUE(std::all_of(block.begin() + 1 + block[0], block.end(), [](auto b) { return b == 0; })) << "row " << i;
  }
}

// Texts the block cannot hold are refused, and the previous result stays.
TEST(CmidMangling, RefusesWhatTheBlockCannotHold) {
  const wchar_t* const result = cmidMangling(L"kept");
  const std::wstring kept = result;
  const std::wstring tooLong(255, L'a');
  try {
    cmidMangling(tooLong.c_str());
    ADD_FAILURE() << "a 255-byte text was mangled";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), static_cast<std::uint32_t>(E_INVALIDARG));
  }
  const wchar_t loneSurrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  EXPECT_THROW(cmidMangling(loneSurrogate), ob_str::CInvalidUtf16);
  EXPECT_THROW(cmidMangling(nullptr), CObError);
  EXPECT_EQ(std::wstring(result), kept);
}

}  // namespace
