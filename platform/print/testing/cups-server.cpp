/*
 * Runs a private CUPS scheduler for tests and reads back what its PDF printers wrote. The
 * constructor lays out a temporary folder with settings, spool and output, forks cupsd into a
 * mount namespace of its own, points CUPS_SERVER at its socket and returns once lpstat reports it
 * running. Printers are then added through the command line tools, jobs arrive through libcups,
 * and WaitForOutput hands over the finished files for the page text and picture helpers. The tools
 * are started through RunTool, which turns a failed command into an exception unless the caller
 * asks for its status. Stop ends the scheduler's process group, and the destructor also restores
 * CUPS_SERVER and removes the folder.
 */
#include "platform/print/testing/cups-server.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ob_test {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kPdfBackend = "/usr/lib/cups/backend/cups-pdf";
constexpr const char* kPdfDriver = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
// The folder the PDF back end reads its settings from, whatever its queue.
constexpr const char* kBackendSettings = "/etc/cups";

void Write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cups fixture: cannot write " + path.string());
}

// A file that cannot be opened reads as empty text rather than an error, so a log not yet written
// can still be quoted in a failure message.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The job number at the end of a cups-pdf file name ("...-job_12.pdf").
long JobOf(const fs::path& path) {
  // The last "job_" counts, so a document title holding the same letters does not mislead; 4 is
  // the length of that mark. A name without it gives 0 and sorts first.
  const std::string stem = path.stem().string();
  const auto at = stem.rfind("job_");
  return at == std::string::npos ? 0 : std::strtol(stem.c_str() + at + 4, nullptr, 10);
}

}  // namespace

// Runs the program found on PATH, without a shell, and returns its output and error text mixed in
// one string. With status given, a failure is reported there and the text is still returned;
// without it, any code but 0 throws with the text in the message.
std::string RunTool(const std::vector<std::string>& argv, int* status) {
  int pipeFds[2];
  // Close-on-exec keeps the pipe's original ends out of the tool; the copies made by dup2 on 1 and
  // 2 stay open. The read below ends only when the last write end is closed.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("cups fixture: pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cups fixture: fork");
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  // The pipe is drained before waitpid, since a tool with more output than the pipe holds would
  // otherwise block and never exit.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137. A program
  // that could not be started gives the child's 127.
  const int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (status) {
    *status = code;
  } else if (code != 0) {
    throw std::runtime_error("cups fixture: " + argv[0] + " failed (" + std::to_string(code) + "): " + output);
  }
  return output;
}

std::vector<std::string> PdfPageTexts(const fs::path& pdf) {
  const std::string text = RunTool({"pdftotext", "-layout", pdf.string(), "-"});
  std::vector<std::string> pages;
  std::string page;
  // pdftotext ends each page with a form feed, so a page is stored when its feed arrives, and a
  // blank page still keeps its place as an empty string.
  for (char c : text) {
    if (c == '\f') {
      pages.push_back(page);
      page.clear();
    } else {
      page += c;
    }
  }
  for (auto& p : pages) {
    const auto first = p.find_first_not_of(" \n\t");
    const auto last = p.find_last_not_of(" \n\t");
    // Only the edges are trimmed: "  Page 1\n\n" becomes "Page 1", while spacing inside the page
    // stays as laid out.
    p = first == std::string::npos ? std::string() : p.substr(first, last - first + 1);
  }
  return pages;
}

std::vector<std::vector<std::uint8_t>> PdfPagePictures(const fs::path& pdf) {
  const fs::path folder = pdf.parent_path() / (pdf.stem().string() + "-pictures");
  fs::remove_all(folder);
  fs::create_directories(folder);
  // At 36 dots an inch a 595 by 842 point page is about 298 by 421 grey pixels, small enough to
  // compare byte by byte.
  RunTool({"pdftoppm", "-gray", "-r", "36", pdf.string(), (folder / "page").string()});
  // pdftoppm numbers the pages with as many digits as the last one needs.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  // Equal digit counts make the order by name the page order: page-02 comes before page-10.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::uint8_t>> pages;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(folder);
  return pages;
}

std::size_t PictureDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Pages of unequal size count as wholly different, so they never pass a small tolerance.
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t differ = 0;
  // A step of up to 64 grey levels is ignored, which absorbs small changes in edge smoothing: 200
  // against 136 is equal, 200 against 135 differs.
  for (std::size_t i = 0; i < a.size(); ++i) differ += std::abs(int(a[i]) - int(b[i])) > 64 ? 1 : 0;
  return differ;
}

// Reports the first requirement that fails; *why is overwritten in either case and is empty when
// all are met.
bool CCupsServer::Available(std::string* why) {
  std::string missing;
  if (::geteuid() != 0) missing = "the CUPS fixture needs root (a mount namespace for the PDF back end)";
  else if (::access(kCupsd, X_OK) != 0) missing = std::string(kCupsd) + " is missing (package cups)";
  else if (::access(kPdfBackend, F_OK) != 0) missing = "cups-pdf is missing (package printer-driver-cups-pdf)";
  else if (::access(kPdfDriver, R_OK) != 0) missing = std::string(kPdfDriver) + " is missing";
  if (why) *why = missing;
  return missing.empty();
}

CCupsServer::CCupsServer() {
  std::string why;
  if (!Available(&why)) throw std::runtime_error("cups fixture: " + why);
  std::string tmpl = (fs::temp_directory_path() / "kelvo-cups-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards. It makes the folder
  // for its owner only, hence the wider permissions set next.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cups fixture: mkdtemp");
  m_folder = tmpl;
  // The filters run as the server's unprivileged account: they pass through
  // the folder and write in its temporary folder.
  fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  for (const char* sub : {"conf", "spool", "cache", "state", "logs", "tmp", "out", "pdf-spool", "backend"}) {
    fs::create_directory(m_folder / sub);
  }
  fs::permissions(m_folder / "tmp", fs::perms::all | fs::perms::sticky_bit);
  const std::string f = m_folder.string();
  // All the scheduler's working folders lie under this fixture's own, so a second server can run
  // beside the first.
  Write(m_folder / "conf/cups-files.conf",
        "ServerRoot " + f + "/conf\nRequestRoot " + f + "/spool\nCacheDir " + f + "/cache\nStateDir " + f +
            "/state\nTempDir " + f + "/tmp\nErrorLog " + f + "/logs/error_log\nAccessLog " + f +
            "/logs/access_log\nPageLog " + f + "/logs/page_log\nSandboxing Relaxed\n");
  // The socket is the same one given to CUPS_SERVER and to each tool's -h. The policy asks for no
  // login, so the tools never wait for a password.
  Write(m_folder / "conf/cupsd.conf",
        "Listen " + Socket().string() +
            "\nBrowsing No\nWebInterface No\nLogLevel info\nMaxJobs 100\n"
            "<Location />\n  Order allow,deny\n  Allow localhost\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  // The PDF back end's settings: every file it writes stays in the folder.
  Write(m_folder / "backend/cups-pdf.conf", "Out " + f + "/out\nAnonDirName " + f + "/out\nSpool " + f +
                                                "/pdf-spool\nLog " + f + "/logs\nGrp root\nLogType 1\n");

  const std::string log = (m_folder / "logs/cupsd.out").string();
  const std::string conf = (m_folder / "conf/cupsd.conf").string();
  const std::string files = (m_folder / "conf/cups-files.conf").string();
  const std::string settings = (m_folder / "backend").string();
  // Taken before the fork so that the child can compare it with its parent.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cups fixture: fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // shows that case.
    if (::getppid() != parent) ::_exit(1);
    ::setpgid(0, 0);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    // The mounts are made private first, so that binding the fixture's settings over the system
    // folder is seen by this child and its descendants only.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(settings.c_str(), kBackendSettings, nullptr, MS_BIND, nullptr) != 0) {
      ::dprintf(2, "cups fixture: mount namespace: %s\n", std::strerror(errno));
      ::_exit(126);
    }
    ::execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  m_pid = pid;
  if (const char* before = std::getenv("CUPS_SERVER")) m_previousServer = before;
  ::setenv("CUPS_SERVER", Socket().c_str(), 1);
  // libcups keeps the server it read first (and its connection) per thread.
  cupsSetServer(nullptr);
  try {
    // A constructor that throws gets no destructor call, so the scheduler and the folder are
    // cleared away here.
    WaitReady();
  } catch (...) {
    Stop();
    std::error_code ec;
    fs::remove_all(m_folder, ec);
    throw;
  }
}

// Servers that overlap must be destroyed in the reverse order of their making, as each one puts
// back the name it found.
CCupsServer::~CCupsServer() {
  Stop();
  // The server named before this one is the process's again.
  if (m_previousServer.empty()) ::unsetenv("CUPS_SERVER");
  else ::setenv("CUPS_SERVER", m_previousServer.c_str(), 1);
  cupsSetServer(nullptr);
  std::error_code ec;
  // The error code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(m_folder, ec);
}

void CCupsServer::WaitReady() {
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      // waitpid has already collected the process, so its number may be reused; -1 keeps Stop from
      // signalling it.
      m_pid = -1;
      throw std::runtime_error("cups fixture: cupsd ended: " + Read(m_folder / "logs/cupsd.out") +
                               Read(m_folder / "logs/error_log"));
    }
    // lpstat answers 0 either way; its text tells.
    int rc = 0;
    const std::string answer = RunTool({"lpstat", "-h", Socket().string(), "-r"}, &rc);
    if (rc == 0 && answer.rfind("scheduler is running", 0) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("cups fixture: cupsd did not answer: " + Read(m_folder / "logs/error_log"));
}

// Asks for an orderly end, then waits up to 100 pauses of 50 ms, about 5 seconds, before killing
// the whole group. A second call does nothing, so a test may stop the server ahead of the
// destructor.
void CCupsServer::Stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  for (int i = 0; ::waitpid(m_pid, &status, WNOHANG) != m_pid; ++i) {
    if (i == 100) {
      ::kill(-m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Filters and back ends of an unfinished job went with the group.
  ::kill(-m_pid, SIGKILL);
  m_pid = -1;
}

void CCupsServer::AddPdfPrinter(const std::string& name, const std::string& info, bool makeDefault) {
  // The driver with the filters making the copies.
  std::string driver = Read(kPdfDriver);
  const auto at = driver.find("*PCFileName:");
  if (at == std::string::npos) throw std::runtime_error("cups fixture: unexpected PDF driver file");
  driver.insert(driver.find('\n', at) + 1, "*cupsManualCopies: True\n");
  // The changed driver goes to a file of its own for each queue, leaving the installed one as it
  // was.
  const fs::path ppd = m_folder / (name + ".ppd");
  Write(ppd, driver);
  const std::string host = Socket().string();
  // Poppler turns the documents into PostScript for the back end: it keeps the
  // fonts' text, so the PDF written can be read back as text.
  RunTool({"lpadmin", "-h", host, "-p", name, "-v", "cups-pdf:/", "-P", ppd.string(), "-D", info, "-o",
           "pdftops-renderer-default=pdftops", "-E"});
  if (makeDefault) RunTool({"lpadmin", "-h", host, "-d", name});
}

void CCupsServer::RejectJobs(const std::string& name) {
  RunTool({"cupsreject", "-h", Socket().string(), name});
}

std::vector<fs::path> CCupsServer::WaitForOutput(std::size_t count, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The queue is asked before the folder is listed: once no job is left, the files found are
    // complete, whereas the other order could miss one written in between.
    const bool idle = RunTool({"lpstat", "-h", Socket().string(), "-o"}).empty();
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(OutputFolder())) {
      if (e.path().extension() == ".pdf") files.push_back(e.path());
    }
    if (idle && files.size() >= count) {
      // Sorting by number puts job_9 before job_10, which plain name order would reverse.
      std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return JobOf(a) < JobOf(b); });
      return files;
    }
    // Checked after the files, so even a zero timeout gets one look.
    if (std::chrono::steady_clock::now() > until) {
      throw std::runtime_error("cups fixture: " + std::to_string(files.size()) + " of " + std::to_string(count) +
                               " documents printed; log: " + Read(m_folder / "logs/error_log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Call it while no job is running, since a late file would be counted as the next job's output.
void CCupsServer::ClearOutput() {
  for (const auto& e : fs::directory_iterator(OutputFolder())) fs::remove(e.path());
}

}  // namespace ob_test
