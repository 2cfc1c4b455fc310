// The tool's console. Wide text goes out as UTF-8 whatever the locale; the
// translation modes of the console only switch a state the guards keep, since a
// POSIX stream has no text/wide-text translation. Every line ends with a line feed
// that flushes the stream.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <sstream>
#include <string>

#include "commonlib/shredder.h"

namespace admcli {

// The modes the tool switches standard output and standard error to.
inline constexpr int kTextMode = 0x4000;
inline constexpr int kWideTextMode = 0x10000;

// The mode both streams are in now.
int ConsoleMode();

// Sets both streams to a mode for its scope and gives back the one they had.
class CConsoleModeGuard {
 public:
  explicit CConsoleModeGuard(int mode);
  ~CConsoleModeGuard();
  CConsoleModeGuard(const CConsoleModeGuard&) = delete;
  CConsoleModeGuard& operator=(const CConsoleModeGuard&) = delete;

 private:
  int m_previous;
};

// Ends a line and flushes.
struct SEndl {};
inline constexpr SEndl Endl{};

// A line builder over one C stream: values are formatted as wide text and written
// as UTF-8 (narrow texts are taken as UTF-8) when the line ends or on Flush.
class CConsoleStream {
 public:
  explicit CConsoleStream(std::FILE* file) : m_file(file) {}

  CConsoleStream& operator<<(const std::wstring& text);
  CConsoleStream& operator<<(const wchar_t* text);
  CConsoleStream& operator<<(const std::string& utf8);
  CConsoleStream& operator<<(const char* utf8);
  CConsoleStream& operator<<(char c) { return *this << std::string(1, c); }
  CConsoleStream& operator<<(wchar_t c) { return *this << std::wstring(1, c); }
  CConsoleStream& operator<<(SEndl);
  template <typename T>
  CConsoleStream& operator<<(const T& value) {
    m_buffer << value;
    return *this;
  }
  // Writes what was built so far.
  void Flush();
  std::wostringstream& Buffer() { return m_buffer; }

 private:
  std::FILE* m_file;
  std::wostringstream m_buffer;
};

CConsoleStream& Out();
CConsoleStream& Err();

// Wide text as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(const std::wstring& text);
// UTF-8 as wide text (invalid bytes taken in the ANSI code page).
std::wstring Wide(const std::string& utf8);

// label + ": " + the message (a CObError's without code and location, else what()
// read as UTF-8) + a line end, on standard error.
void PrintError(const std::wstring& label, const std::exception& e);

// Writes the prompt, reads a password without echo up to Enter and appends it,
// answering each key with "*"; Backspace takes back the last character, Escape
// everything typed. From standard input when it is no terminal (a line, no echo of
// stars). Ends with a line feed on standard output.
void ReadPassword(const std::wstring& prompt, ob_str::shredded_wstring& password);

// Reads one whitespace-delimited word from standard input (empty at its end).
std::wstring ReadWord();

}  // namespace admcli
