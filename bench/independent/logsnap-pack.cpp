// Independent check of the log collector's packing: a tree of many small and a
// few large log files packed into a ZIP archive by the collector's packer, as a
// run of the collector packs its output folder (the run's configuration parsed
// from a command line naming the folder and the archive, the packer collector
// from the object factory, its CollectInformation), and beside it, in the same
// repetition, `zip -r -6 -q` of the same tree into an archive of its own; which
// goes first alternates. Both archives are written anew each time (the earlier
// one removed first, or zip would update it). Before the timing each archive is
// tested whole with `unzip -tq` and its list of files compared with the tree's.
// Glibc's allocator as it comes.
//
//   indep-logsnap-pack [small (3000)] [large (3)] [large MiB (32)] [repetitions (5)]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commonlib/utf8.h"
#include "indep.h"
#include "logsnap/configuration.h"
#include "logsnap/factory.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "indep-logsnap-pack [small (3000)] [large (3)] [large MiB (32)] [repetitions (5)]\n"
    "  The log collector's packer (ZIP, Deflate level 6) over a tree of <small> log files\n"
    "  of 256 B to 32 KiB in 40 folders and <large> files of <large MiB> each, against\n"
    "  `zip -r -6 -q` of the same tree in the same repetition (which goes first\n"
    "  alternating); prints the median (min, max) of each, the ratio of the medians\n"
    "  (packer / zip, above 1 the packer is slower) and of each repetition, the sizes.";

using indep::Arg;
using indep::Fail;

// Runs a program in `folder` with the default signal mask; its exit status, or -1.
int Run(const std::vector<std::string>& args, const fs::path& folder, bool quiet = true) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  indep::ChildSignals(&attributes);
  const pid_t pid = indep::StartChild([&] {
    pid_t started = -1;
    return posix_spawnp(&started, argv[0], &actions, &attributes, argv.data(), environ) == 0 ? started : -1;
  });
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  indep::DropChild(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The files an archive lists (directories left out), through `unzip -Z1`.
std::set<std::string> Listed(const fs::path& archive) {
  std::set<std::string> names;
  const std::string command = "unzip -Z1 '" + archive.string() + "'";
  FILE* in = ::popen(command.c_str(), "r");
  if (in == nullptr) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty() && name.back() != '/') names.insert(name);
  }
  ::pclose(in);
  return names;
}

// Log lines as the product's logs have them: a time stamp, a thread, a level, a
// component and a message of words, numbers and identifiers.
class CLogText {
 public:
  explicit CLogText(unsigned seed) : m_random(seed) {}

  std::string Bytes(std::size_t size) {
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) Line(out);
    out.resize(size);
    return out;
  }

 private:
  void Line(std::string& out) {
    static const char* const kLevels[] = {"INFO ", "DEBUG", "WARN ", "ERROR", "TRACE"};
    static const char* const kParts[] = {"authsvc", "session", "cmid", "registry", "ndis", "tray", "kdc", "gss",
                                         "policy", "verity", "netfilter", "audit"};
    static const char* const kWords[] = {
        "connection", "established", "closed",   "request",  "answer",   "timeout", "retry",     "user",
        "principal",  "ticket",      "renewed",  "expired",  "rule",     "applied", "denied",    "allowed",
        "packet",     "queue",       "verdict",  "server",   "client",   "key",     "value",     "read",
        "written",    "failed",      "started",  "stopped",  "level",    "changed", "handshake", "context",
        "realm",      "address",     "port",     "interval", "snapshot", "record",  "entry",     "found"};
    m_ms += m_random() % 900;
    char stamp[64];
    const unsigned long s = m_ms / 1000;
    std::snprintf(stamp, sizeof stamp, "2026-12-%02lu %02lu:%02lu:%02lu.%03lu [%5u] ", 1 + s / 86400 % 28,
                  s / 3600 % 24, s / 60 % 60, s % 60, m_ms % 1000, 1000 + static_cast<unsigned>(m_random() % 40));
    out += stamp;
    out += kLevels[m_random() % 5];
    out += ' ';
    out += kParts[m_random() % 12];
    out += ": ";
    const unsigned words = 4 + m_random() % 10;
    for (unsigned i = 0; i < words; ++i) {
      const unsigned kind = m_random() % 8;
      char piece[48];
      if (kind == 0)
        std::snprintf(piece, sizeof piece, "id=0x%08x", static_cast<unsigned>(m_random()));
      else if (kind == 1)
        std::snprintf(piece, sizeof piece, "%u", static_cast<unsigned>(m_random() % 100000));
      else if (kind == 2)
        std::snprintf(piece, sizeof piece, "10.%u.%u.%u:%u", static_cast<unsigned>(m_random() % 256),
                      static_cast<unsigned>(m_random() % 256), static_cast<unsigned>(m_random() % 256),
                      static_cast<unsigned>(1024 + m_random() % 60000));
      else
        std::snprintf(piece, sizeof piece, "%s", kWords[m_random() % 40]);
      if (i) out += ' ';
      out += piece;
    }
    out += '\n';
  }

  std::mt19937 m_random;
  unsigned long m_ms = 0;
};

void Write(const fs::path& path, const std::string& bytes) {
  if (indep::Stopping()) Fail("");  // the run's end has taken the files away
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv, kUsage);
  const long small = Arg(argc, argv, 1, "small", 3000);
  const long large = Arg(argc, argv, 2, "large", 3);
  const long largeMiB = Arg(argc, argv, 3, "large MiB", 32);
  const long repetitions = Arg(argc, argv, 4, "repetitions", 5);
  if (argc > 5) {
    std::fprintf(stderr, "bad argument: \"%s\" (four arguments at most)\n", argv[5]);
    return 2;
  }
  std::printf("allocator: glibc's defaults\n");
  std::fflush(stdout);
  indep::CMachineRoot root;
  // SIGINT and SIGTERM stop a running zip, remove the run's root and end the run.
  indep::StopOnSignals();

  // The tree: the small files spread over folders two deep, the large ones at its top.
  const fs::path tree = root.Path() / "collected";
  CLogText text(11);
  std::mt19937 sizes(3);
  std::set<std::string> files;
  std::uintmax_t treeBytes = 0;
  for (long i = 0; i < small; ++i) {
    // Sizes spread evenly on a log scale from 256 B to 32 KiB.
    const double exponent = 8 + 7 * (sizes() / static_cast<double>(sizes.max()));
    const auto size = static_cast<std::size_t>(std::exp2(exponent));
    const std::string name =
        "part" + std::to_string(i % 8) + "/group" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".log";
    Write(tree / name, text.Bytes(size));
    files.insert(name);
    treeBytes += size;
  }
  for (long i = 0; i < large; ++i) {
    const std::string name = "large" + std::to_string(i) + ".log";
    Write(tree / name, text.Bytes(static_cast<std::size_t>(largeMiB) << 20));
    files.insert(name);
    treeBytes += static_cast<std::uintmax_t>(largeMiB) << 20;
  }

  // The packer as a collector run drives it: silent, the tree as the output
  // folder, the archive outside it.
  const fs::path packed = root.Path() / "packed.zip";
  const fs::path zipped = root.Path() / "zipped.zip";
  const std::vector<std::string> words = {"logsnap", "-S", "-f", tree.string(), packed.string()};
  std::vector<std::wstring> wide;
  for (const auto& w : words) wide.push_back(FromUtf8(w));
  std::vector<const wchar_t*> wargv;
  for (const auto& w : wide) wargv.push_back(w.c_str());
  auto configuration = logsnap::CObjectFactory::GetConfiguration();
  configuration->Parse(static_cast<int>(wargv.size()), wargv.data());
  configuration->GetOutputFolder();
  configuration->GetOutputFile();
  auto packer = logsnap::CObjectFactory::CreateCollector(logsnap::CollectorType::ResultPacker);

  const auto pack = [&] {
    fs::remove(packed);
    const double start = indep::Seconds();
    packer->CollectInformation();
    const double took = indep::Seconds() - start;
    if (!configuration->IsArchiveWritten() || configuration->IsPackingFailed()) Fail("the packer wrote no archive");
    return took;
  };
  const auto zip = [&] {
    fs::remove(zipped);
    const double start = indep::Seconds();
    const int status = Run({"zip", "-r", "-6", "-q", zipped.string(), "."}, tree);
    const double took = indep::Seconds() - start;
    if (status != 0) Fail("zip ended with " + std::to_string(status));
    return took;
  };

  // Warm-up (the tree in the page cache), and both archives checked whole.
  pack();
  zip();
  for (const auto& archive : {packed, zipped}) {
    if (Run({"unzip", "-tq", archive.string()}, root.Path()) != 0) Fail(archive.string() + " does not test whole");
    if (Listed(archive) != files)
      Fail(archive.string() + " does not list the tree's " + std::to_string(files.size()) + " files");
  }
  std::printf("tree: %ld small files and %ld of %ld MiB, %.1f MiB; both archives test whole and list its %zu files\n",
              small, large, largeMiB, static_cast<double>(treeBytes) / (1 << 20), files.size());
  std::fflush(stdout);

  std::vector<double> packerTimes, zipTimes, ratios;
  for (long r = 0; r < repetitions; ++r) {
    double p = 0, z = 0;
    if (r % 2 == 0) {
      p = pack();
      z = zip();
    } else {
      z = zip();
      p = pack();
    }
    packerTimes.push_back(p);
    zipTimes.push_back(z);
    ratios.push_back(p / z);
  }
  indep::Print("the collector's packer (ZIP, Deflate 6)", packerTimes, "s");
  indep::Print("zip -r -6 -q of the same tree", zipTimes, "s");
  const indep::Spread each = indep::Of(ratios);
  std::printf("packer / zip: %.2fx of the medians; each repetition's %.2fx (%.2f, %.2f)\n",
              indep::Of(packerTimes).median / indep::Of(zipTimes).median, each.median, each.min, each.max);
  std::printf("archives: the packer's %ju bytes, zip's %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(packed)),
              static_cast<std::uintmax_t>(fs::file_size(zipped)));
  return 0;
}
