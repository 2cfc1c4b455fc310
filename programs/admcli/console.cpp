/*
 * Builds messages as wide text in a buffer for each stream, turns them into UTF-8 and writes them
 * through stdio, and reads logins and passwords from standard input. Text reaches the screen
 * through Flush, except the stars and erasures of a password, which go straight to stdout once the
 * prompt is flushed. ReadWord and the piped branch of ReadPassword share stdin's buffer, so one
 * can follow the other without losing input.
 */
#include "admcli/console.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "platform/base/codepage.h"

namespace admcli {

namespace {
int g_mode = kTextMode;
}  // namespace

int ConsoleMode() { return g_mode; }

// Flushing first sends the text built so far under the old mode. Guards must end in reverse order,
// as nested scopes do, since each gives back the mode it found.
CConsoleModeGuard::CConsoleModeGuard(int mode) : m_previous(g_mode) {
  Out().Flush();
  Err().Flush();
  g_mode = mode;
}

CConsoleModeGuard::~CConsoleModeGuard() {
  Out().Flush();
  Err().Flush();
  g_mode = m_previous;
}

std::string Utf8(const std::wstring& text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace); }

std::wstring Wide(const std::string& utf8) { return FromUtf8(utf8); }

CConsoleStream& CConsoleStream::operator<<(const std::wstring& text) {
  m_buffer << text;
  return *this;
}
CConsoleStream& CConsoleStream::operator<<(const wchar_t* text) {
  m_buffer << (text == nullptr ? L"" : text);
  return *this;
}
CConsoleStream& CConsoleStream::operator<<(const std::string& utf8) {
  m_buffer << Wide(utf8);
  return *this;
}
CConsoleStream& CConsoleStream::operator<<(const char* utf8) { return *this << std::string(utf8 == nullptr ? "" : utf8); }

CConsoleStream& CConsoleStream::operator<<(SEndl) {
  m_buffer << L'\n';
  Flush();
  return *this;
}

void CConsoleStream::Flush() {
  const std::wstring text = m_buffer.str();
  // Emptied before writing, so a later Flush cannot repeat the text. The fflush below runs even
  // when nothing was built, for bytes written to the FILE directly.
  m_buffer.str(std::wstring());
  if (!text.empty()) {
    const std::string bytes = Utf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), m_file);
  }
  std::fflush(m_file);
}

CConsoleStream& Out() {
  static CConsoleStream stream(stdout);
  return stream;
}

CConsoleStream& Err() {
  static CConsoleStream stream(stderr);
  return stream;
}

void PrintError(const std::wstring& label, const std::exception& e) {
  CConsoleModeGuard mode(kWideTextMode);
  Out().Flush();
  Err() << label << L": " << Wide(ob::GetExceptionText(e)) << Endl;
}

namespace {

// Reads bytes without echo from a terminal; restores its settings on every path.
class CRawTerminal {
 public:
  explicit CRawTerminal(int fd) : m_fd(fd) {
    // When the settings cannot be read, m_ok stays false and the destructor does not apply a
    // zeroed termios.
    m_ok = tcgetattr(fd, &m_saved) == 0;
    if (m_ok) {
      termios raw = m_saved;
      // Without ICANON, read returns single bytes instead of finished lines, so ReadPassword can
      // act on Backspace and Escape itself.
      raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      // What was typed ahead stays: it is the password.
      tcsetattr(fd, TCSADRAIN, &raw);
    }
  }
  ~CRawTerminal() {
    if (m_ok) tcsetattr(m_fd, TCSADRAIN, &m_saved);
  }
  CRawTerminal(const CRawTerminal&) = delete;
  CRawTerminal& operator=(const CRawTerminal&) = delete;

 private:
  int m_fd;
  bool m_ok = false;
  termios m_saved{};
};

}  // namespace

void ReadPassword(const std::wstring& prompt, ob_str::shredded_wstring& password) {
  ob_str::shredded_string bytes;
  if (isatty(STDIN_FILENO) == 1) {
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    CRawTerminal raw(STDIN_FILENO);
    Out() << prompt;
    Out().Flush();
    for (;;) {
      unsigned char c = 0;
      if (read(STDIN_FILENO, &c, 1) != 1) break;
      if (c == '\r' || c == '\n') break;
      if (c == 0x08 || c == 0x7F) {  // Backspace: takes back one character
        // Continuation bytes go first, then the lead byte: for D0 B6, one letter, B6 and D0 are
        // dropped and the single star shown for them is erased.
        if (!bytes.empty()) {
          // Drop a whole UTF-8 sequence.
          while (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 0xC0) == 0x80) bytes.pop_back();
          if (!bytes.empty()) bytes.pop_back();
          std::fputs("\b \b", stdout);
          std::fflush(stdout);
        }
        continue;
      }
      if (c == 0x1B) {  // Escape: starts over
        for (std::size_t i = 0; i < bytes.size(); ++i) std::fputs("\b \b", stdout);
        ob_str::Shred(bytes);
        bytes.clear();
        std::fflush(stdout);
        continue;
      }
      bytes.push_back(static_cast<char>(c));
      if ((c & 0xC0) != 0x80) {
        std::fputc('*', stdout);
        std::fflush(stdout);
      }
    }
  } else {
    Out() << prompt;
    Out().Flush();
    for (;;) {
      const int c = std::fgetc(stdin);
      if (c == EOF || c == '\n') break;
      if (c == '\r') continue;
      bytes.push_back(static_cast<char>(c));
    }
  }
  std::string plain(bytes.begin(), bytes.end());
  std::wstring wide = FromUtf8(plain);
  password.append(wide.begin(), wide.end());
  ob_str::Shred(plain);
  ob_str::Shred(wide);
  ob_str::Shred(bytes);
  Out() << Endl;
}

std::wstring ReadWord() {
  Out().Flush();
  std::string word;
  int c = 0;
  // Skips line ends too. The delimiter after the word is consumed, so after "bob\n" the next read
  // starts on the following line.
  while ((c = std::fgetc(stdin)) != EOF && std::isspace(c)) {
  }
  while (c != EOF && !std::isspace(c)) {
    word.push_back(static_cast<char>(c));
    c = std::fgetc(stdin);
  }
  return Wide(word);
}

}  // namespace admcli
