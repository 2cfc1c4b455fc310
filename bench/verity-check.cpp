// The integrity check (VerityCheckIntegrity2 over a signed template) against its
// anchor: `openssl dgst -sha256` of the same files in one process plus one RSA
// public-key verification per file (OpenSSL, the same 1024-bit key). Two
// corpora: a few large files and many small ones, warm cache (each is read once
// before timing). Runs the pair interleaved several times; prints the median
// (min, max) of each and the ratio.
//   bench-verity-check [large MiB (512)] [small files (10000)] [repetitions (5)]
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>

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

extern char** environ;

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
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double OpensslDgst(const std::vector<std::string>& files) {
  std::vector<char*> argv = {const_cast<char*>("openssl"), const_cast<char*>("dgst"), const_cast<char*>("-sha256")};
  for (const std::string& f : files) argv.push_back(const_cast<char*>(f.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0x1 /* O_WRONLY */, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds per RSA verification of a SHA-256 digest with OpenSSL.
double OpensslVerifySeconds(const Keys& k) {
  const unsigned char* p = k.priv.data();
  EVP_PKEY* priv = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(k.priv.size()));
  const unsigned char* q = k.pub.data();
  EVP_PKEY* pub = d2i_PUBKEY(nullptr, &q, static_cast<long>(k.pub.size()));
  unsigned char digest[32] = {1};
  unsigned char sig[512];
  size_t sigLength = sizeof sig;
  EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new(priv, nullptr);
  EVP_PKEY_sign_init(sctx);
  EVP_PKEY_CTX_set_rsa_padding(sctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(sctx, EVP_sha256());
  EVP_PKEY_sign(sctx, sig, &sigLength, digest, sizeof digest);
  EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pub, nullptr);
  EVP_PKEY_verify_init(vctx);
  EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(vctx, EVP_sha256());
  const int rounds = 5000;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i)
    if (EVP_PKEY_verify(vctx, sig, sigLength, digest, sizeof digest) != 1) std::abort();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / rounds;
  EVP_PKEY_CTX_free(sctx);
  EVP_PKEY_CTX_free(vctx);
  EVP_PKEY_free(priv);
  EVP_PKEY_free(pub);
  return seconds;
}

struct Stats {
  double median, min, max;
};
Stats Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void Run(const char* name, const Keys& k, const std::vector<std::string>& files, const std::string& tmpl, int reps,
         double verify) {
  OpensslDgst(files);  // warm the cache
  Check(k, tmpl);
  std::vector<double> project, anchor;
  for (int r = 0; r < reps; ++r) {
    project.push_back(Check(k, tmpl));
    anchor.push_back(OpensslDgst(files) + verify * files.size());
  }
  const Stats p = Of(project), a = Of(anchor);
  std::printf("%-28s check %.3f s (%.3f, %.3f)  openssl dgst + RSA verify %.3f s (%.3f, %.3f)  ratio %.2f\n", name,
              p.median, p.min, p.max, a.median, a.min, a.max, p.median / a.median);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The integrity check (VerityCheckIntegrity2 over a signed template) against its anchor: `openssl dgst -sha256` of the same files in one process plus one RSA public-key verification per file (OpenSSL, the same 1024-bit key). Two corpora: a few large files and many small ones, warm cache (each is read once before timing). Runs the pair interleaved several times; prints the median (min, max) of each and the ratio. bench-verity-check [large MiB (512)] [small files (10000)] [repetitions (5)]", {{"large MiB", 512}, {"small files", 10000}, {"repetitions", 5}}, {.callersRoot = true});
  const int largeMiB = benchRun.Int(0);
  const int small = benchRun.Int(1);
  const int reps = benchRun.Int(2);
  char pattern[] = "/tmp/kelvo-bench-verity-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const Keys keys = MakeKeys();
  const double verify = OpensslVerifySeconds(keys);
  std::printf("OpenSSL RSA-1024 verify: %.1f us\n", verify * 1e6);

  const auto large = MakeFiles(dir / "large", 4, static_cast<std::size_t>(largeMiB) * (1u << 20) / 4);
  const auto many = MakeFiles(dir / "small", small, 4096);
  const std::string largeTmpl = Sign(keys, large, dir / "large.json");
  const std::string smallTmpl = Sign(keys, many, dir / "small.json");
  Run(("4 files, " + std::to_string(largeMiB) + " MiB").c_str(), keys, large, largeTmpl, reps, verify);
  Run((std::to_string(small) + " files of 4 KiB").c_str(), keys, many, smallTmpl, reps, verify);
  fs::remove_all(dir);
  return 0;
}
