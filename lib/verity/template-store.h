// Integrity templates in memory and their two JSON forms: the input template
// (files with where to read them while signing, "src", and where they lie when
// checked, "path") and the signed template (files with their signature and path
// seal, the list's seal "sign" and the list's RSA signature "lsign").
//
// The store kinds read and write these documents from a named file (kind 0) or
// from the document text itself (kind 0x8000, reading only). Every failure
// inside a store operation leaves as std::runtime_error with the file named
// ("%s in file %s") or the buffer ("%s in file esign buffer").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "verity/factory-registry.h"
#include "verity/hash-methods.h"
#include "verity/selection.h"
#include "verity/verity.h"

namespace verity {

struct CFileItem {
  std::string fid;
  std::string src;
  std::string path;
  TBytes sign;
  TBytes psign;
};

struct CComponent {
  std::vector<CFileItem> files;
  std::string name;
};

struct CTemplate {
  std::vector<CComponent> components;
  // The seal over the list of files.
  TBytes sign;
  // The maker's RSA signature over the same list and its counts (ListMessage);
  // empty when the document has none.
  TBytes lsign;
};

// Two upper-case digits per byte, no separator.
std::string ToHex(const TBytes& bytes);
// Digits of either case; Crypto++'s decoder (an odd last digit is dropped).
TBytes FromHex(std::string_view text);

class IPropTree {
 public:
  virtual ~IPropTree() = default;
  virtual void WriteTemplate(const CTemplate& from, const VerityBuffer& destination) = 0;
  virtual void ParseTemplate(const VerityBuffer& source, const TSelection& selection, CTemplate& into) = 0;
  virtual void WriteSign(const CTemplate& from, const std::string& destination) = 0;
  virtual void ParseSign(const std::string& source, CTemplate& into) = 0;
};

class CFilePropTree final : public IPropTree {
 public:
  void WriteTemplate(const CTemplate& from, const VerityBuffer& destination) override;
  void ParseTemplate(const VerityBuffer& source, const TSelection& selection, CTemplate& into) override;
  void WriteSign(const CTemplate& from, const std::string& destination) override;
  void ParseSign(const std::string& source, CTemplate& into) override;
};

class CBufferPropTree final : public IPropTree {
 public:
  void WriteTemplate(const CTemplate& from, const VerityBuffer& destination) override;
  void ParseTemplate(const VerityBuffer& source, const TSelection& selection, CTemplate& into) override;
  void WriteSign(const CTemplate& from, const std::string& destination) override;
  void ParseSign(const std::string& source, CTemplate& into) override;
};

class CPropTreeFactory : public TFactoryRegistry<unsigned, IPropTree> {
 public:
  static CPropTreeFactory& Instance() { return InstanceOf<CPropTreeFactory>(); }
};

// The text of a buffer's bytes.
inline std::string TextOf(const VerityBuffer& buffer) {
  if (!buffer.data) return {};
  return std::string(static_cast<const char*>(buffer.data), buffer.length);
}

}  // namespace verity
