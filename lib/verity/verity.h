// The integrity checker library's plain C interface: nine functions that make,
// sign and check integrity templates (JSON lists of files with an RSA signature
// of each file's content, a seal of each path and a seal of the whole list).
//
// Layout on 64-bit builds, fixed once and tested: VerityBuffer is {length (4),
// padding (4), data (8)}, 16 bytes; VerityReport is {count (4), padding (4),
// items}, so a list of n entries is 8 + 48 * n bytes; VerityReportItem is
// {reserved (4), padding (4), method, path, fid, kind, detail (8 each)}, 48 bytes.
// These are the natural C layouts of the declarations below.
//
// Report lists and key blocks are allocated by the library and released only by
// VerityFreeReport / VerityFreeRsaKey. The text of code 6 is kept per thread: it
// is the last failure text of the calling thread ("Custom" before the first).
// Every other function may run on several threads at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VerityBuffer {
  uint32_t length;
  const void* data;
} VerityBuffer;

typedef struct VerityReportItem {
  uint32_t reserved;
  const char* method;
  const char* path;
  const char* fid;
  const char* kind;
  const char* detail;
} VerityReportItem;

typedef struct VerityReport {
  uint32_t count;
  VerityReportItem items[1];  // `count` items; the block is sized for them
} VerityReport;

#define VERITY_KIND_FILE 0u
#define VERITY_KIND_BUFFER 0x8000u

#define VERITY_OK 0
#define VERITY_INVALID_ERROR 1
#define VERITY_NOT_IMPLEMENTED 2
#define VERITY_UNKNOWN_METHOD 3
#define VERITY_DIFFERENCES 4
#define VERITY_BAD_VERSION 5
#define VERITY_FAILURE 6

const char* VerityGetVersion(void);
const char* VerityGetErrMsg(int code);
int VeritySign(const VerityBuffer* privKey, const VerityBuffer* sealKey, const char* selection,
               const VerityBuffer* sources, unsigned count, const VerityBuffer* output, unsigned flags,
               const char* componentName);
int VerityMakeTemplate(const void* privKey, unsigned privKeyLength, const void* sealKey, unsigned sealKeyLength,
                       const char* selection, const char* sourceName, const char* outputName, unsigned flags);
int VerityCheckIntegrity2(const VerityBuffer* pubKey, const VerityBuffer* sealKey,
                          const VerityBuffer* templateSource, VerityReport** report, unsigned flags);
int VerityCheckIntegrity(const void* pubKey, unsigned pubKeyLength, const void* sealKey, unsigned sealKeyLength,
                         const char* templateSource, VerityReport** report, unsigned flags);
void VerityFreeReport(VerityReport* list);
int VerityGenRsaKey(unsigned modulusBits, void** keyBlock, unsigned* privKeyLength, void** pubKey,
                    unsigned* pubKeyLength);
void VerityFreeRsaKey(void* keyBlock);

#ifdef __cplusplus
}
#endif
