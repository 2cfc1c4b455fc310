// The log collector's packer (the ZIP writer over the output folder) against
// `zip -r -6 -q` on the same tree: many small files and a few large ones.
// Runs the pairs interleaved, several times, and prints the median (min, max)
// of each and the ratio.
//   bench-logsnap-pack [small files (3000)] [large files (3)] [large MiB (32)] [repetitions (5)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench-run.h"
#include "logsnap/configuration.h"
#include "logsnap/factory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Log-like text: compressible, not trivially so.
std::string Text(std::size_t size, std::mt19937& gen) {
  // The table holds 16 entries, the same number as the modulus that picks from it below, so the
  // two have to change together.
  static const char* words[] = {"session", "user", "logon", "failed", "driver", "packet", "signed", "0x80070005",
                                "authsvc", "ticket", "renewed", "2024-01-01", "10:00:00", "INFO", "WARN", "ERROR"};
  std::string out;
  // The last word may run past the requested size; the resize after the loop cuts it, possibly
  // mid-word, so the length is exact.
  while (out.size() < size) {
    out += words[gen() % 16];
    out += (gen() % 12 == 0) ? "\r\n" : " ";
  }
  out.resize(size);
  return out;
}

// Small files go round 20 folders by index, so file 23 lands in folder3. Nothing here makes root
// itself: it appears as the parent of those folders, so the small files have to be written before
// the large ones.
void MakeTree(const fs::path& root, int small, int large, int largeMiB) {
  // A fixed seed gives the same tree for the same counts, which keeps separate runs comparable.
  std::mt19937 gen(1);
  for (int i = 0; i < small; ++i) {
    const fs::path p = root / ("folder" + std::to_string(i % 20)) / ("file" + std::to_string(i) + ".log");
    fs::create_directories(p.parent_path());
    // Sizes run from 512 to 8703 bytes.
    std::ofstream(p, std::ios::binary) << Text(512 + gen() % 8192, gen);
  }
  for (int i = 0; i < large; ++i) {
    std::ofstream out(root / ("large" + std::to_string(i) + ".dmp"), std::ios::binary);
    for (int m = 0; m < largeMiB; ++m) {
      // Built one MiB at a time, so memory use doesn't grow with the size of the file.
      std::string block = Text(1 << 20, gen);
      for (std::size_t b = 0; b < block.size(); b += 7) block[b] = static_cast<char>(gen());  // some noise
      out << block;
    }
  }
}

// Times only the making of the collector and its packing; the reset and the parsing of the
// arguments happen before the clock starts. A failure is reported on stderr, but its time is still
// returned and counted.
double PackWithLogsnap(const fs::path& tree, const fs::path& archive) {
  logsnap::CObjectFactory::Reset();
  const std::wstring folder = fs::path(tree).wstring(), file = fs::path(archive).wstring();
  const wchar_t* argv[] = {L"logsnap", L"-S", L"-C", L"-f", folder.c_str(), file.c_str()};
  auto config = logsnap::CObjectFactory::GetConfiguration();
  config->Parse(6, argv);
  const auto start = Clock::now();
  logsnap::CObjectFactory::CreateCollector(logsnap::CollectorType::ResultPacker)->CollectInformation();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!config->IsArchiveWritten()) std::fprintf(stderr, "packing failed\n");
  return seconds;
}

// The time includes starting the shell and the zip process. The archive path is resolved after the
// cd, so a relative one would end up inside the tree.
double PackWithZip(const fs::path& tree, const fs::path& archive) {
  const std::string command = "cd '" + tree.string() + "' && zip -r -6 -q '" + archive.string() + "' .";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "zip failed\n");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; with an
// even count the upper middle value is the median, the third of four.
void Print(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-22s median %.3f s (min %.3f, max %.3f)\n", name, v[v.size() / 2], v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The log collector's packer (the ZIP writer over the output folder) against `zip -r -6 -q` on the same tree: many small files and a few large ones. Runs the pairs interleaved, several times, and prints the median (min, max) of each and the ratio. bench-logsnap-pack [small files (3000)] [large files (3)] [large MiB (32)] [repetitions (5)]", {{"small", 3000}, {"large", 3}, {"largeMiB", 32}, {"runs", 5}});
  const int small = benchRun.Int(0);
  const int large = benchRun.Int(1);
  const int largeMiB = benchRun.Int(2);
  const int runs = benchRun.Int(3);
  // Inside the run's own folder, which a stop signal removes too (the tree is
  // some 115 MB).
  const fs::path work = benchRun.Folder() / "pack";
  // The archives are written beside the tree, not in it, so neither packer picks up an archive as
  // input.
  const fs::path tree = work / "tree";
  MakeTree(tree, small, large, largeMiB);
  std::vector<double> ours, zip;
  for (int r = 0; r < runs; ++r) {
    // zip updates an archive that already exists, so a leftover would change the work measured. On
    // the first round there is nothing to remove, which is no error.
    fs::remove(work / "a.zip");
    fs::remove(work / "b.zip");
    ours.push_back(PackWithLogsnap(tree, work / "a.zip"));
    zip.push_back(PackWithZip(tree, work / "b.zip"));
  }
  std::printf("%d small files, %d files of %d MiB\n", small, large, largeMiB);
  Print("logsnap packer", ours);
  Print("zip -r -6", zip);
  // Print sorted only its own copies, and the medians below are read by position.
  std::sort(ours.begin(), ours.end());
  std::sort(zip.begin(), zip.end());
  // Above 1 the packer is the slower: medians of 3 s and 2 s give 1.50. The sizes are those of the
  // last round's archives.
  std::printf("ratio %.2f; archives %ju and %ju bytes\n", ours[ours.size() / 2] / zip[zip.size() / 2],
              static_cast<std::uintmax_t>(fs::file_size(work / "a.zip")),
              static_cast<std::uintmax_t>(fs::file_size(work / "b.zip")));
  fs::remove_all(work);
}
