// The nine exports: plain functions over the bodies in integrity.cpp. Failures
// inside become code 6, whose text is the calling thread's last failure text.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "commonlib/error.h"
#include "verity/integrity.h"
#include "verity/verity.h"

// C linkage keeps the names unmangled, and default visibility exports them even from a build that
// hides symbols.
#define VERITY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Indexed by code, 0 to 5, so the order matters; VERITY_FAILURE, code 6, has no entry because its
// text comes from t_failureText.
const char* const CODE_TEXTS[] = {"No Error",           "Invalid error number",      "Not implemented",
                                  "Unknown hash method", "Some errors occured",       "Unsupport config version"};

// Per thread, so that a text handed out stays valid while other threads fail.
thread_local std::string t_failureText = "Custom";

std::string FailureText(const std::exception& e) { return ob::GetExceptionText(e); }

// Runs a body so that no C++ exception crosses the C boundary. A code the body returns goes out
// unchanged and leaves t_failureText as it was, so a text from an earlier failure stays after a
// later success.
template <class TBody>
int CallFrame(TBody body) {
  try {
    return body();
  } catch (const std::exception& e) {
    t_failureText = FailureText(e);
  } catch (...) {
    t_failureText = "Unknown failure";
  }
  return VERITY_FAILURE;
}

// The terminator is not counted: "abc" gives 3, null gives 0.
std::uint32_t LengthOf(const char* text) { return text ? static_cast<std::uint32_t>(std::strlen(text)) : 0; }

}  // namespace

VERITY_EXPORT const char* VerityGetVersion(void) { return "1.0.4"; }

VERITY_EXPORT const char* VerityGetErrMsg(int code) {
  // The range is checked before the array is indexed: -1 and 7 both get the invalid-number text.
  if (code < 0 || code > VERITY_FAILURE) return CODE_TEXTS[VERITY_INVALID_ERROR];
  // The pointer leads into the calling thread's own string, so ask on the thread that failed and
  // copy the text before that thread's next failure replaces it.
  if (code == VERITY_FAILURE) return t_failureText.c_str();
  return CODE_TEXTS[code];
}

VERITY_EXPORT int VeritySign(const VerityBuffer* privKey, const VerityBuffer* sealKey, const char* selection,
                             const VerityBuffer* sources, unsigned count, const VerityBuffer* output, unsigned flags,
                             const char* componentName) {
  return CallFrame([&] {
    // Thrown inside the frame, so the caller gets VERITY_FAILURE with this text. The other
    // arguments go on as given, except that a null component name becomes an empty one.
    if (!privKey || !output) throw std::invalid_argument("No private key or output given");
    return verity::SignTemplates(*privKey, sealKey, selection, sources, count, *output, flags,
                                 componentName ? componentName : "");
  });
}

VERITY_EXPORT int VerityMakeTemplate(const void* privKey, unsigned privKeyLength, const void* sealKey,
                                     unsigned sealKeyLength, const char* selection, const char* sourceName,
                                     const char* outputName, unsigned flags) {
  // The buffers only point at the caller's memory, which must last until VeritySign returns. &seal
  // is non-null even for a null sealKey, which travels as null data.
  const VerityBuffer priv{privKeyLength, privKey};
  const VerityBuffer seal{sealKeyLength, sealKey};
  const VerityBuffer source{LengthOf(sourceName), sourceName};
  const VerityBuffer output{LengthOf(outputName), outputName};
  return VeritySign(&priv, &seal, selection, &source, 1, &output, flags, "component_name");
}

VERITY_EXPORT int VerityCheckIntegrity2(const VerityBuffer* pubKey, const VerityBuffer* sealKey,
                                        const VerityBuffer* templateSource, VerityReport** report, unsigned flags) {
  return CallFrame([&] {
    if (!pubKey || !sealKey || !templateSource) throw std::invalid_argument("No key or template given");
    return verity::CheckIntegrity(*pubKey, *sealKey, *templateSource, report, flags);
  });
}

VERITY_EXPORT int VerityCheckIntegrity(const void* pubKey, unsigned pubKeyLength, const void* sealKey,
                                       unsigned sealKeyLength, const char* templateSource, VerityReport** report,
                                       unsigned flags) {
  const VerityBuffer pub{pubKeyLength, pubKey};
  const VerityBuffer seal{sealKeyLength, sealKey};
  const VerityBuffer source{LengthOf(templateSource), templateSource};
  return VerityCheckIntegrity2(&pub, &seal, &source, report, flags);
}

// Each method text is a malloc block of its own and must go before the list, through which its
// pointer is reached.
VERITY_EXPORT void VerityFreeReport(VerityReport* list) {
  if (!list) return;
  for (std::uint32_t i = 0; i < list->count; ++i) std::free(const_cast<char*>(list->items[i].method));
  std::free(list);
}

VERITY_EXPORT int VerityGenRsaKey(unsigned modulusBits, void** keyBlock, unsigned* privKeyLength, void** pubKey,
                                  unsigned* pubKeyLength) {
  return CallFrame([&] {
    if (!keyBlock || !privKeyLength || !pubKey || !pubKeyLength) throw std::invalid_argument("No output given");
    const verity::CKeyPair pair = verity::GenerateKeyPair(modulusBits);
    // One block holds both keys, the private one first: with 600 and 160 bytes, *pubKey is block +
    // 600 and must not be freed separately. The outputs are written after the allocation has
    // succeeded, so a failure leaves them untouched.
    auto* block = static_cast<std::uint8_t*>(std::malloc(pair.privateKey.size() + pair.publicKey.size()));
    if (!block) throw std::bad_alloc();
    std::memcpy(block, pair.privateKey.data(), pair.privateKey.size());
    std::memcpy(block + pair.privateKey.size(), pair.publicKey.data(), pair.publicKey.size());
    *keyBlock = block;
    *privKeyLength = static_cast<unsigned>(pair.privateKey.size());
    *pubKey = block + pair.privateKey.size();
    *pubKeyLength = static_cast<unsigned>(pair.publicKey.size());
    return VERITY_OK;
  });
}

// This ends the public key's life too, as it lies in the same block; null does nothing.
VERITY_EXPORT void VerityFreeRsaKey(void* keyBlock) { std::free(keyBlock); }
