/*
 * Produces real faults for tests: a small tmpfs that can be filled, a child process killed while
 * it writes, and files cut, garbled or aged in place. The CSmallDisk constructor settles whether
 * there is a disk at all; Fill and Unfill then resize and remove a single filler file on it.
 * RunAndKill joins child and parent by a pipe, so the numbers the child acknowledged outlive it.
 * RandomDelay draws from one generator shared by the whole program.
 */
#include "platform/base/testing/fault-kit.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace ob_test {

namespace fs = std::filesystem;

namespace {

const char kFiller[] = ".filler";

std::mt19937_64& Generator() {
  static std::mt19937_64 generator = [] {
    std::uint64_t seed = std::random_device{}();
    // The variable is read as decimal, the form the seed is printed in, so a printed seed can be
    // given back unchanged.
    if (const char* v = std::getenv("KELVO_FAULT_SEED")) seed = std::strtoull(v, nullptr, 10);
    std::fprintf(stderr, "fault kit: KELVO_FAULT_SEED=%llu\n", static_cast<unsigned long long>(seed));
    return std::mt19937_64(seed);
  }();
  return generator;
}

}  // namespace

CSmallDisk::CSmallDisk(std::uint64_t sizeBytes) {
  if (::geteuid() != 0) return;
  std::string pattern = (fs::temp_directory_path() / "kelvo-disk-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a mount point");
  m_path = pattern;
  // The namespace is the calling thread's: the mount is seen by it and by what it starts.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // An empty m_path tells the destructor that nothing is left to take down.
    fs::remove(m_path);
    m_path.clear();
    return;
  }
  const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
  // Mounts were made private from the root down just before; otherwise this one could spread back
  // to the namespace the thread came from.
  if (::mount("kelvo-small-disk", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    fs::remove(m_path);
    m_path.clear();
    return;
  }
  m_mounted = true;
}

CSmallDisk::~CSmallDisk() {
  if (m_path.empty()) return;
  // Detaching works even while a file on the disk is still open, and it comes first so that the
  // mount point itself can be deleted.
  if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

std::uint64_t CSmallDisk::FreeBytes() const {
  struct statvfs s{};
  if (::statvfs(m_path.c_str(), &s) != 0) return 0;
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

void CSmallDisk::Fill(std::uint64_t freeBytes) {
  const fs::path filler = m_path / kFiller;
  // There is no O_TRUNC, so a second Fill starts from the filler's present size and adjusts it.
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot make the filler file");
  struct stat st{};
  ::fstat(fd, &st);
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t free = FreeBytes();
  // With a filler of 1 MiB, 3 MiB free and 1 MiB wanted, the filler grows to 3 MiB. With a filler
  // of 3 MiB, nothing free and 1 MiB wanted, it shrinks to 2 MiB. The minimum below keeps the
  // unsigned size from wrapping under 0.
  if (free > freeBytes) {
    size += free - freeBytes;
  } else {
    size -= std::min(size, freeBytes - free);
    ::ftruncate(fd, static_cast<off_t>(size));
  }
  // Page by page, so the last page that still fits is taken as well.
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::uint64_t have = static_cast<std::uint64_t>(st.st_size);
  // fallocate takes real pages, where a file merely extended by ftruncate would be a hole that
  // uses no room.
  if (size > have && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
    while (FreeBytes() > freeBytes && ::fallocate(fd, 0, static_cast<off_t>(have), static_cast<off_t>(page)) == 0) {
      have += page;
    }
  }
  ::close(fd);
}

void CSmallDisk::Unfill() {
  std::error_code ec;
  fs::remove(m_path / kFiller, ec);
}

CKilledRun RunAndKill(const std::function<void(const std::function<void(std::uint64_t)>& ack)>& writer,
                      std::chrono::microseconds after, EKillAfter from) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(fds[0]);
    const int out = fds[1];
    writer([out](std::uint64_t n) {
      // One write of 8 bytes to a pipe is whole; the parent sees it once it is made.
      (void)!::write(out, &n, sizeof n);
    });
    ::_exit(0);
  }
  ::close(fds[1]);
  CKilledRun run;
  if (from == EKillAfter::kFirstAck) {
    // After a minute without an acknowledgement, or when the child ends first, the run goes on to
    // the kill with nothing gathered yet.
    pollfd ready{fds[0], POLLIN, 0};
    std::uint64_t n = 0;
    if (::poll(&ready, 1, 60'000) == 1 && ::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n))
      run.acknowledged.push_back(n);
  }
  // Nothing is read during this wait, so a writer that fills the pipe stays blocked in `ack` until
  // the kill.
  std::this_thread::sleep_for(after);
  run.killed = ::kill(child, SIGKILL) == 0;
  ::waitpid(child, &run.status, 0);
  // kill also succeeds on a child that has ended but was not yet waited for, so the wait status
  // has the last word.
  run.killed = run.killed && WIFSIGNALED(run.status);
  // The parent closed its writing end after the fork, so with the child dead these reads empty the
  // pipe and then meet its end instead of blocking.
  std::uint64_t n = 0;
  while (::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) run.acknowledged.push_back(n);
  ::close(fds[0]);
  return run;
}

std::chrono::microseconds RandomDelay(std::chrono::microseconds low, std::chrono::microseconds high) {
  // Both ends are included, and `low` must not be above `high`.
  std::uniform_int_distribution<std::int64_t> d(low.count(), high.count());
  return std::chrono::microseconds(d(Generator()));
}

void CutFile(const fs::path& path, std::uint64_t size) { fs::resize_file(path, size); }

void GarbleFile(const fs::path& path, std::uint64_t offset, std::uint64_t count) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path.string());
  for (std::uint64_t i = 0; i < count; ++i) {
    // A file stream has one position for reading and writing, so it is set again before each.
    // Reaching the end stops the loop, so the file never grows.
    f.seekg(static_cast<std::streamoff>(offset + i));
    const int c = f.get();
    if (c == EOF) break;
    f.seekp(static_cast<std::streamoff>(offset + i));
    // XOR with a constant that is not 0 changes every byte: 0x00 becomes 0xA5 and 0xA5 becomes
    // 0x00. Garbling the same range twice restores it.
    f.put(static_cast<char>(c ^ 0xA5));
  }
}

void AgeFile(const fs::path& path, std::chrono::seconds seconds) {
  // Counted from the file's present time, not from now, so repeated calls add up.
  const auto when = fs::last_write_time(path) - seconds;
  fs::last_write_time(path, when);
}

}  // namespace ob_test
