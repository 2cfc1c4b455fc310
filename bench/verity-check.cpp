// The integrity check (VerityCheckIntegrity2 over a signed template) against its
// anchor, the plain in-process way of the same job: each file read, its SHA-256
// taken with OpenSSL's EVP digest and one RSA (PKCS #1 v1.5) signature of it
// verified with OpenSSL, the same 1024-bit key, one verification context (and
// beside it the same with a context set up per file). Two
// corpora: a few large files and many small ones, warm cache (each is read once
// before timing). Runs the pair interleaved several times; prints the median
// (min, max) of each and the ratio. Glibc's allocator as it comes.
//   bench-verity-check [large MiB (512)] [small files (10000)] [repetitions (5)]
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench-run.h"
#include "verity/verity.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

struct Keys {
  Bytes priv, pub, seal = Bytes(32, 0x5A);
};

Keys MakeKeys() {
  Keys k;
  void* block = nullptr;
  unsigned privLength = 0, pubLength = 0;
  void* pub = nullptr;
  if (VerityGenRsaKey(1024, &block, &privLength, &pub, &pubLength) != 0) std::abort();
  k.priv.assign(static_cast<std::uint8_t*>(block), static_cast<std::uint8_t*>(block) + privLength);
  k.pub.assign(static_cast<std::uint8_t*>(pub), static_cast<std::uint8_t*>(pub) + pubLength);
  VerityFreeRsaKey(block);
  return k;
}

std::vector<std::string> MakeFiles(const fs::path& dir, int count, std::size_t size) {
  fs::create_directories(dir);
  std::vector<std::string> files;
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 7));
  for (int i = 0; i < count; ++i) {
    const fs::path p = dir / ("f" + std::to_string(i));
    content[0] = static_cast<char>(i);
    std::ofstream(p, std::ios::binary) << content;
    files.push_back(p.string());
  }
  return files;
}

std::string Sign(const Keys& k, const std::vector<std::string>& files, const fs::path& out) {
  std::string doc = R"({"version": 3, "components": [{"files": [)";
  for (std::size_t i = 0; i < files.size(); ++i)
    doc += (i ? "," : "") + std::string(R"({"fid": ")") + std::to_string(i) + R"(", "src": ")" + files[i] +
           R"(", "path": ")" + files[i] + R"("})";
  doc += "]}]}";
  const VerityBuffer priv{static_cast<std::uint32_t>(k.priv.size()), k.priv.data()};
  const VerityBuffer seal{static_cast<std::uint32_t>(k.seal.size()), k.seal.data()};
  const VerityBuffer source{static_cast<std::uint32_t>(doc.size()), doc.data()};
  const std::string name = out.string();
  const VerityBuffer output{static_cast<std::uint32_t>(name.size()), name.data()};
  if (VeritySign(&priv, &seal, nullptr, &source, 1, &output, VERITY_KIND_BUFFER, "bench") != 0) {
    std::fprintf(stderr, "signing failed: %s\n", VerityGetErrMsg(6));
    std::exit(1);
  }
  return name;
}

double Check(const Keys& k, const std::string& tmpl) {
  const VerityBuffer pub{static_cast<std::uint32_t>(k.pub.size()), k.pub.data()};
  const VerityBuffer seal{static_cast<std::uint32_t>(k.seal.size()), k.seal.data()};
  const VerityBuffer source{static_cast<std::uint32_t>(tmpl.size()), tmpl.data()};
  const auto start = Clock::now();
  VerityReport* report = nullptr;
  if (VerityCheckIntegrity2(&pub, &seal, &source, &report, 0) != 0) {
    std::fprintf(stderr, "check failed\n");
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (report != nullptr) VerityFreeReport(report);
  return seconds;
}

// The plain in-process way of the same job: each file opened and read in
// chunks, its SHA-256 taken with OpenSSL's EVP digest, and one RSA (PKCS #1
// v1.5) signature of that digest verified with the same public key, through one
// verification context made beforehand, as a program checking many files with
// one key does. The signatures are made before the runs, one per file.
class CPlainCheck {
 public:
  CPlainCheck(const Keys& k, const std::vector<std::string>& files) : m_files(files), m_buffer(1 << 20) {
    const unsigned char* p = k.priv.data();
    EVP_PKEY* priv = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(k.priv.size()));
    const unsigned char* q = k.pub.data();
    m_pub = d2i_PUBKEY(nullptr, &q, static_cast<long>(k.pub.size()));
    m_md = EVP_MD_CTX_new();
    if (priv == nullptr || m_pub == nullptr || m_md == nullptr) std::abort();
    EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new(priv, nullptr);
    if (EVP_PKEY_sign_init(sign) != 1 || EVP_PKEY_CTX_set_rsa_padding(sign, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(sign, EVP_sha256()) != 1)
      std::abort();
    for (const std::string& file : m_files) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      if (!Digest(file, digest)) std::abort();
      std::size_t length = 0;
      EVP_PKEY_sign(sign, nullptr, &length, digest, 32);
      Bytes signature(length);
      if (EVP_PKEY_sign(sign, signature.data(), &length, digest, 32) != 1) std::abort();
      signature.resize(length);
      m_signatures.push_back(std::move(signature));
    }
    EVP_PKEY_CTX_free(sign);
    EVP_PKEY_free(priv);
    m_verify = EVP_PKEY_CTX_new(m_pub, nullptr);
    if (EVP_PKEY_verify_init(m_verify) != 1 || EVP_PKEY_CTX_set_rsa_padding(m_verify, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(m_verify, EVP_sha256()) != 1)
      std::abort();
  }
  ~CPlainCheck() {
    EVP_PKEY_CTX_free(m_verify);
    EVP_MD_CTX_free(m_md);
    EVP_PKEY_free(m_pub);
  }
  CPlainCheck(const CPlainCheck&) = delete;
  CPlainCheck& operator=(const CPlainCheck&) = delete;

  // Seconds to check every file: through the one verification context, or
  // with `contextPerFile` through a context made and set up for each file (as a
  // caller that checks each file on its own does; OpenSSL's set-up is a
  // noticeable share of a 4 KiB file's check).
  double Run(bool contextPerFile = false) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < m_files.size(); ++i) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      EVP_PKEY_CTX* verify = m_verify;
      if (contextPerFile) {
        verify = EVP_PKEY_CTX_new(m_pub, nullptr);
        if (verify == nullptr || EVP_PKEY_verify_init(verify) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(verify, EVP_sha256()) != 1)
          std::abort();
      }
      const bool ok = Digest(m_files[i], digest) &&
                      EVP_PKEY_verify(verify, m_signatures[i].data(), m_signatures[i].size(), digest, 32) == 1;
      if (contextPerFile) EVP_PKEY_CTX_free(verify);
      if (!ok) {
        std::fprintf(stderr, "the plain check failed on %s\n", m_files[i].c_str());
        std::exit(1);
      }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  bool Digest(const std::string& file, unsigned char* digest) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = EVP_DigestInit_ex(m_md, EVP_sha256(), nullptr) == 1;
    for (;;) {
      const ssize_t n = ::read(fd, m_buffer.data(), m_buffer.size());
      if (n <= 0) {
        ok = ok && n == 0;
        break;
      }
      ok = ok && EVP_DigestUpdate(m_md, m_buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned length = 0;
    return ok && EVP_DigestFinal_ex(m_md, digest, &length) == 1 && length == 32;
  }

  const std::vector<std::string>& m_files;
  Bytes m_buffer;
  EVP_PKEY* m_pub = nullptr;
  EVP_MD_CTX* m_md = nullptr;
  EVP_PKEY_CTX* m_verify = nullptr;
  std::vector<Bytes> m_signatures;
};

struct Stats {
  double median, min, max;
};
Stats Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void Run(const char* name, const Keys& k, const std::vector<std::string>& files, const std::string& tmpl, int reps) {
  CPlainCheck plain(k, files);
  plain.Run();  // warm the cache
  Check(k, tmpl);
  std::vector<double> project, anchor, perFile, ratio;
  for (int r = 0; r < reps; ++r) {
    project.push_back(Check(k, tmpl));
    anchor.push_back(plain.Run());
    perFile.push_back(plain.Run(true));
    ratio.push_back(project.back() / anchor.back());
  }
  const Stats p = Of(project), a = Of(anchor), c = Of(perFile), q = Of(ratio);
  std::printf("%s\n  check (VerityCheckIntegrity2)                 %.3f s (%.3f, %.3f)\n"
              "  SHA-256 + RSA verify in process, one context  %.3f s (%.3f, %.3f)  ratio %.2fx (pairs %.2fx, %.2f to %.2f)\n"
              "  the same, a context set up per file           %.3f s (%.3f, %.3f)  ratio %.2fx\n",
              name, p.median, p.min, p.max, a.median, a.min, a.max, p.median / a.median, q.median, q.min, q.max, c.median, c.min,
              c.max, p.median / c.median);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The integrity check (VerityCheckIntegrity2 over a signed template) against its anchor, the plain in-process way of the same job: each file read, its SHA-256 taken with OpenSSL's EVP digest and one RSA (PKCS #1 v1.5) signature of it verified with OpenSSL (the same 1024-bit key, one verification context). Two corpora: a few large files and many small ones, warm cache (each is read once before timing). Runs the pair interleaved several times; prints the median (min, max) of each and the ratio. bench-verity-check [large MiB (512)] [small files (10000)] [repetitions (5)]", {{"large MiB", 512}, {"small files", 10000}, {"repetitions", 5}}, {.callersRoot = true});
  const int largeMiB = benchRun.Int(0);
  const int small = benchRun.Int(1);
  const int reps = benchRun.Int(2);
  char pattern[] = "/tmp/kelvo-bench-verity-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const Keys keys = MakeKeys();

  const auto large = MakeFiles(dir / "large", 4, static_cast<std::size_t>(largeMiB) * (1u << 20) / 4);
  const auto many = MakeFiles(dir / "small", small, 4096);
  const std::string largeTmpl = Sign(keys, large, dir / "large.json");
  const std::string smallTmpl = Sign(keys, many, dir / "small.json");
  Run(("4 files, " + std::to_string(largeMiB) + " MiB").c_str(), keys, large, largeTmpl, reps);
  Run((std::to_string(small) + " files of 4 KiB").c_str(), keys, many, smallTmpl, reps);
  fs::remove_all(dir);
  return 0;
}
