// Independent check of a large answer: cmidGetEvents2 of 100,000 and 1,000,000
// event records (97 bytes each on the wire) from the management daemon stand-in
// on loopback, records per second; beside it a raw client of the same stand-in
// receiving the same answer's bytes. Each call fills a vector of its own, as a
// caller that asks once per page would; the call is timed, and the call with the
// records' release after it. The allocator pinned (the program starts itself
// again with glibc's thresholds fixed), and each size in a process of its own
// (the program starts itself again for each): after other work a process's
// heap lies otherwise, and whether the freed records' pages stay in the heap
// or go back to the kernel at each call moves the figure by up to 2x.
//
//   indep-cmid-events [repetitions (5)] [records (0: 100,000 then 1,000,000, each in a process of its own)]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmid/cmid.h"
#include "indep.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using indep::Full;

std::vector<rarod::record_t> Records(std::size_t count) {
  std::vector<rarod::record_t> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& r = records[i];
    r.id = static_cast<std::int32_t>(i + 1);
    r.code = 0x40000000u + static_cast<std::uint32_t>(i % 97);
    r.application = static_cast<std::int32_t>(i % 7);
    r.time = 1767225600LL + static_cast<std::int64_t>(i);
    // 73 characters: 24 bytes of numbers and length, 97 on the wire.
    wchar_t text[80];
    std::swprintf(text, 80, L"Event %08zu: a user signed in at the workstation; session opened, ok.", i);
    r.text = text;
    r.text.resize(73, L'.');
  }
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv,
               "indep-cmid-events [repetitions (5)] [records (0: 100,000 then 1,000,000, each in a process of its own)]");
  const long repetitions = indep::Arg(argc, argv, 1, 5);
  long only = 0;
  if (argc > 2 && std::strcmp(argv[2], "0") != 0) only = indep::Arg(argc, argv, 2, 0);
  if (only != 0 && only != 100000 && only != 1000000) {
    std::fprintf(stderr, "records: 100000 or 1000000, not %ld\n", only);
    return 2;
  }
  indep::PinAllocator(argv);
  if (only == 0) {
    // Each size in a fresh process: the program again with that size.
    for (const long count : {100000L, 1000000L}) {
      std::string reps = std::to_string(repetitions), records = std::to_string(count);
      char* const args[] = {argv[0], reps.data(), records.data(), nullptr};
      std::fflush(stdout);
      const pid_t child = ::fork();
      if (child < 0) return 1;
      if (child == 0) {
        ::execv("/proc/self/exe", args);
        ::_exit(127);
      }
      int status = 0;
      if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "indep-cmid-events: the run of %ld records failed\n", count);
        return 1;
      }
    }
    return 0;
  }
  indep::CMachineRoot root;

  rarod_standin::CRarodModel model;
  model.SetCallLog(false);
  rarod_standin::CRarodStandin standin(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(standin.Port());
  cmidConnectToRarod(host, port, 120);

  const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(standin.Port());
  if (::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  {
    char introduce[12] = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    char unauthenticated[12] = {0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0};
    char status[4];
    if (!Full(raw, introduce, 12, true) || !Full(raw, status, 4, false) || !Full(raw, unauthenticated, 12, true) ||
        !Full(raw, status, 4, false))
      return 1;
  }

  {
    const auto count = static_cast<std::size_t>(only);
    const std::uint32_t matching = static_cast<std::uint32_t>(count);
    const auto records = Records(count);
    const rarod::Bytes answer = rarod_standin::ResultBytes(std::make_tuple(records, matching));
    model.SetResult<rarod::CallId::GetEvents>(std::make_tuple(records, matching));
    std::printf("%zu records, answer %zu bytes (%.1f a record)\n", count, answer.size(),
                static_cast<double>(answer.size()) / count);

    rarod::filter_t filter;
    filter.count = static_cast<std::int32_t>(count);
    filter.first = 0;
    // The raw request: the header, then the filter's fields as the library sends them.
    rarod::Bytes request = rarod::Encode(std::int32_t{4});
    const rarod::Bytes id = rarod::Encode(std::int32_t{static_cast<std::int32_t>(rarod::CallId::GetEvents)});
    const rarod::Bytes fields = rarod::Encode(filter);
    request.insert(request.end(), id.begin(), id.end());
    request.insert(request.end(), fields.begin(), fields.end());
    std::vector<char> received(answer.size());

    auto call = [&](std::vector<rarod::record_t>& out) {
      const unsigned n = cmidGetEvents2(filter, static_cast<unsigned>(count), &out);
      if (n != count || out.size() != count || out.back().id != static_cast<std::int32_t>(count)) {
        std::fprintf(stderr, "answer of %u (%zu records)\n", n, out.size());
        std::exit(1);
      }
    };
    auto rawCall = [&] {
      if (!Full(raw, reinterpret_cast<char*>(request.data()), request.size(), true) ||
          !Full(raw, received.data(), received.size(), false))
        std::exit(1);
    };
    {  // Warm-up.
      std::vector<rarod::record_t> out;
      call(out);
      rawCall();
    }
    std::vector<double> path, pathWithFree, anchor;
    for (long r = 0; r < repetitions; ++r) {
      double start = indep::Seconds();
      double called = 0;
      {
        std::vector<rarod::record_t> out;
        call(out);
        called = indep::Seconds();
      }
      const double freed = indep::Seconds();
      path.push_back(count / (called - start));
      pathWithFree.push_back(count / (freed - start));
      start = indep::Seconds();
      rawCall();
      anchor.push_back(count / (indep::Seconds() - start));
    }
    char what[96];
    std::snprintf(what, sizeof what, "cmidGetEvents2, %zu records", count);
    indep::Print(what, path, "records/s");
    std::snprintf(what, sizeof what, "  the same with the records freed");
    indep::Print(what, pathWithFree, "records/s");
    std::snprintf(what, sizeof what, "  raw client, the same answer");
    indep::Print(what, anchor, "records/s");
  }
  ::close(raw);
  return 0;
}
