// ob_test::CCupsServer: a throw-away CUPS server for print tests. cupsd runs in
// the foreground as a child of the test, with its configuration, spool, logs
// and cache in a temporary folder of its own, listening only on a Unix socket
// inside that folder (CUPS_SERVER is pointed at it, so the print layer and the
// CUPS tools of the test meet this server and never the machine's).
//
// The queues it makes print through the cups-pdf back end into OutputFolder().
// That back end reads its settings from one fixed folder of the machine, so the
// server runs in a mount namespace of its own in which the folder is the test's
// (the machine's own files are never touched); this needs root, which
// Available() checks. The queues let the filters make the copies (a printer
// that cannot copy by itself), so the PDF written holds every copy. Text set in
// fonts that reach the back end without a Unicode map (the report engine's
// Russian) is not read back as text: PdfPagePictures reads it back as pictures.
//
// The destructor stops the server (SIGTERM, then SIGKILL), removes the folder
// and gives CUPS_SERVER back its earlier value; nothing is left behind. Failures throw std::runtime_error with the
// tool's output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ob_test {

class CCupsServer {
 public:
  // Whether this machine can run the server: root, cupsd and the PDF back end
  // present. *why says what is missing.
  static bool Available(std::string* why);

  CCupsServer();
  ~CCupsServer();
  CCupsServer(const CCupsServer&) = delete;
  CCupsServer& operator=(const CCupsServer&) = delete;

  const std::filesystem::path& Folder() const { return m_folder; }
  std::filesystem::path Socket() const { return m_folder / "cups.sock"; }
  std::filesystem::path OutputFolder() const { return m_folder / "out"; }

  // A PDF queue, shared and accepting jobs; the default queue when asked.
  void AddPdfPrinter(const std::string& name, const std::string& info, bool makeDefault);
  // Stops the queue's acceptance of jobs (cupsreject).
  void RejectJobs(const std::string& name);

  // Waits until no job is left in the server's queues and `count` documents
  // stand in the output folder; returns them by job number. Throws on time-out.
  std::vector<std::filesystem::path> WaitForOutput(std::size_t count, std::chrono::seconds timeout);
  // Removes the documents printed so far.
  void ClearOutput();

  // Stops the server (the socket then refuses); nothing when stopped.
  void Stop();

 private:
  void WaitReady();

  std::filesystem::path m_folder;
  pid_t m_pid = -1;
  std::string m_previousServer;
};

// Runs a program with its arguments and returns its standard output and error;
// *status gets the exit status when given, otherwise a failure throws.
std::string RunTool(const std::vector<std::string>& argv, int* status = nullptr);

// The pages of a PDF file as pdftotext reads them, each trimmed.
std::vector<std::string> PdfPageTexts(const std::filesystem::path& pdf);

// The pages of a PDF file drawn in grey at 36 dots an inch (pdftoppm), each
// the bytes of its picture file. The PDF printer's PostScript step keeps no
// Unicode map of the fonts Cairo embeds for text beyond Latin (Russian), so
// such text is read back by comparing how the printed pages look with the
// pages of the document sent.
std::vector<std::vector<std::uint8_t>> PdfPagePictures(const std::filesystem::path& pdf);
// How many bytes of two such pictures differ by more than a quarter of the
// grey scale (pictures of other sizes differ in all of theirs).
std::size_t PictureDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace ob_test
