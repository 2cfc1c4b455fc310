// Independent check of the integrity check of many small files: a template of
// 5,000 files of 4 KiB signed through the library's own exports, then checked
// whole with VerityCheckIntegrity2, the files in the page cache (warm); beside it
// the plain way in the same process: each file read, its SHA-256 taken and one
// RSA (PKCS #1 v1.5) signature of it verified with OpenSSL, with a key of the
// same size. Keys of 1024 and 2048 bits. Glibc's allocator as it comes.
//
//   indep-verity-check [files (5000)] [repetitions (5)]
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "indep.h"
#include "verity/verity.h"

namespace {

// Times two ways of checking the same files under each key size and prints their medians and
// ratio. The main function writes random files and a JSON input listing them, then for each key
// size signs that input into one template and times two lambdas over the result. One hands the
// template to the library in a single call; the other walks the paths and verifies signatures made
// beforehand. Signing must come before either lambda runs, and both end the process on a failed
// verification, so no failed run is timed. The buffers built here only point at the caller's
// memory, which must outlive them.
VerityBuffer Buf(const void* data, std::size_t size) { return {static_cast<std::uint32_t>(size), data}; }
VerityBuffer Buf(const std::string& text) { return Buf(text.data(), text.size()); }

// Owns one OpenSSL key pair, used both to sign and to verify. It lives for one pass of the
// key-size loop, so each size gets a fresh pair.
struct CPlainKey {
  EVP_PKEY* key = nullptr;
  explicit CPlainKey(int bits) { key = EVP_RSA_gen(static_cast<unsigned>(bits)); }
  ~CPlainKey() { EVP_PKEY_free(key); }
};

std::vector<unsigned char> Sha256(const unsigned char* data, std::size_t size) {
  // A SHA-256 digest is always 32 bytes, so the vector is sized up front and the length written
  // back is not needed.
  std::vector<unsigned char> digest(32);
  unsigned length = 0;
  EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv, "indep-verity-check [files (5000)] [repetitions (5)]");
  const long files = indep::Arg(argc, argv, 1, 5000);
  const long repetitions = indep::Arg(argc, argv, 2, 5);
  std::printf("allocator: glibc's defaults\n");
  indep::CMachineRoot root;
  const auto folder = root.Path() / "files";
  std::filesystem::create_directories(folder);

  // The fixed seed gives the files the same bytes on every run.
  std::mt19937 random(7);
  std::vector<std::string> paths;
  std::string input = "{\"version\": 3, \"components\": [{\"name\": \"c\", \"files\": [";
  for (long i = 0; i < files; ++i) {
    std::string content(4096, '\0');
    for (char& c : content) c = static_cast<char>(random());
    const std::string path = (folder / ("f" + std::to_string(i) + ".bin")).string();
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before anything reads it.
    std::ofstream(path, std::ios::binary) << content;
    paths.push_back(path);
    // A comma goes before each entry but the first, which keeps the array valid JSON.
    if (i) input += ",";
    input += "{\"fid\": \"f" + std::to_string(i) + "\", \"src\": \"" + path + "\", \"path\": \"" + path + "\"}";
  }
  input += "]}]}";
  const std::string inputPath = (root.Path() / "input.json").string();
  const std::string signedPath = (root.Path() / "signed.json").string();
  std::ofstream(inputPath, std::ios::binary) << input;

  std::vector<unsigned char> seal(32);
  // The cast keeps the low byte: i = 1 gives 54, and i = 6 gives 299, stored as 43.
  for (int i = 0; i < 32; ++i) seal[i] = static_cast<unsigned char>(0x31 * i + 5);
  // As large as one file, so a single read can take it whole; the signing loop and the anchor
  // share it.
  std::vector<unsigned char> buffer(4096);

  for (const int bits : {1024, 2048}) {
    void* block = nullptr;
    void* pub = nullptr;
    unsigned privLength = 0, pubLength = 0;
    if (VerityGenRsaKey(static_cast<unsigned>(bits), &block, &privLength, &pub, &pubLength) != VERITY_OK) return 1;
    const VerityBuffer priv = Buf(block, privLength), sealKey = Buf(seal.data(), seal.size());
    const VerityBuffer source = Buf(inputPath), output = Buf(signedPath);
    if (int code = VeritySign(&priv, &sealKey, nullptr, &source, 1, &output, VERITY_KIND_FILE, "files");
        code != VERITY_OK) {
      std::fprintf(stderr, "sign: %d %s\n", code, VerityGetErrMsg(code));
      return 1;
    }
    const VerityBuffer pubKey = Buf(pub, pubLength), templateSource = Buf(signedPath);
    auto check = [&] {
      VerityReport* report = nullptr;
      const int code = VerityCheckIntegrity2(&pubKey, &sealKey, &templateSource, &report, VERITY_KIND_FILE);
      if (code != VERITY_OK) {
        std::fprintf(stderr, "check: %d %s (%u items)\n", code, VerityGetErrMsg(code), report ? report->count : 0);
        std::exit(1);
      }
      if (report) VerityFreeReport(report);
    };

    // The plain way's key and one signature per file, made before the runs.
    CPlainKey plain(bits);
    // Kept in the order of paths, since the anchor pairs them by index.
    std::vector<std::vector<unsigned char>> signatures;
    for (const auto& path : paths) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      ::close(fd);
      const auto digest = Sha256(buffer.data(), static_cast<std::size_t>(n));
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(plain.key, nullptr);
      EVP_PKEY_sign_init(ctx);
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
      std::size_t length = 0;
      // With a null output this call only reports the size needed: 128 bytes for a 1024-bit key,
      // 256 for 2048.
      EVP_PKEY_sign(ctx, nullptr, &length, digest.data(), digest.size());
      std::vector<unsigned char> signature(length);
      EVP_PKEY_sign(ctx, signature.data(), &length, digest.data(), digest.size());
      EVP_PKEY_CTX_free(ctx);
      signatures.push_back(std::move(signature));
    }
    // Opening, reading, hashing and a new context for each file all count in its time; signing
    // does not.
    auto anchor = [&] {
      for (std::size_t i = 0; i < paths.size(); ++i) {
        const int fd = ::open(paths[i].c_str(), O_RDONLY);
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        ::close(fd);
        const auto digest = Sha256(buffer.data(), static_cast<std::size_t>(n));
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(plain.key, nullptr);
        EVP_PKEY_verify_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
        const int ok = EVP_PKEY_verify(ctx, signatures[i].data(), signatures[i].size(), digest.data(), digest.size());
        EVP_PKEY_CTX_free(ctx);
        // OpenSSL returns 1 only for a valid signature; zero and negative values are both
        // failures.
        if (ok != 1) std::exit(1);
      }
    };

    check();  // Warm-up: the files and the template in the page cache.
    anchor();
    std::vector<double> path, plainTimes;
    for (long r = 0; r < repetitions; ++r) {
      double start = indep::Seconds();
      check();
      path.push_back(indep::Seconds() - start);
      start = indep::Seconds();
      anchor();
      plainTimes.push_back(indep::Seconds() - start);
    }
    VerityFreeRsaKey(block);
    char what[96];
    std::snprintf(what, sizeof what, "VerityCheckIntegrity2, %ld files, %d-bit key", files, bits);
    indep::Print(what, path, "s");
    std::snprintf(what, sizeof what, "  SHA-256 + RSA verify with OpenSSL, %d-bit", bits);
    indep::Print(what, plainTimes, "s");
    // Above 1 the library is the slower: medians of 0.6 s and 0.3 s print 2.00x.
    std::printf("  ratio %.2fx\n", indep::Of(path).median / indep::Of(plainTimes).median);
  }
  return 0;
}
