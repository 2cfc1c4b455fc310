// The bodies of the check, the signing and the key generation behind the
// exports. They throw; the exports turn failures into code 6.
#pragma once

#include <string>
#include <vector>

#include "platform/base/file-reader.h"
#include "verity/template-store.h"
#include "verity/verity.h"

namespace verity {

struct CReportItem {
  std::string path;
  std::string fid;
  std::string method;
  std::string kind;
  std::string detail;
};

// The message the maker's RSA signature "lsign" covers: the concatenation of
// every sealed file's fid, sign, path and psign, then the number of components
// and the number of files, each as 4 bytes big-endian.
std::string ListMessage(const std::string& concatenation, std::size_t components, std::size_t files);
// The same counts appended to the concatenation where it lies.
void AppendCounts(std::string& concatenation, std::size_t components, std::size_t files);

// One allocation for the list, one per entry for its five texts (method, path,
// fid, kind, detail, each NUL-terminated), all released by VerityFreeReport.
VerityReport* MakeReportList(const std::vector<CReportItem>& entries);

// Opens a file for binary reading; the name ends at its first NUL. Throws
// std::runtime_error "Can not open file "<path>" - <C runtime text>".
void OpenForReading(const std::string& path, std::ifstream& stream);
// The same for the check's reader (its buffer kept from file to file).
void OpenForReading(const std::string& path, platform::CFileReader& reader);

int CheckIntegrity(const VerityBuffer& pubKey, const VerityBuffer& sealKey, const VerityBuffer& templateSource,
                   VerityReport** report, unsigned flags);
int SignTemplates(const VerityBuffer& privKey, const VerityBuffer* sealKey, const char* selection,
                  const VerityBuffer* sources, unsigned count, const VerityBuffer& output, unsigned flags,
                  const std::string& componentName);

struct CKeyPair {
  TBytes privateKey;  // PKCS#8 DER
  TBytes publicKey;   // X.509 DER
};
CKeyPair GenerateKeyPair(unsigned modulusBits);

}  // namespace verity
