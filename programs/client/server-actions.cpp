/*
 * Runs the client program as a second process and reduces what happened to one integer and one
 * text. Adding and removing meet in run, which starts a task; run_now then makes the log, starts
 * the program, waits and, on most failing exit codes, reads the log back. Standard exceptions
 * thrown on the way become the result in one catch. The last result and text are shared with
 * callers under m_lock.
 */
#include "client/server-actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "client/command-line.h"
#include "client/pages.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "commonlib/sys/crash-dump.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/process/process-handle.h"

namespace app {

std::filesystem::path make_error_log(const std::filesystem::path& folder) {
  // One level is made, so the parent must exist; a folder already there is accepted as it is.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    ob::ThrowError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "The folder of the error logs cannot be made", OB_WHERE);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // RandomAlnum(n) gives n - 1 characters: 16 here.
    const std::filesystem::path path = folder / (ob_str::RandomAlnum(17) + "_add_new_server_error.log");
    // O_EXCL fails on a taken name, even a dangling link, so the file is new. Only that clash is
    // retried with another name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  ob::ThrowError(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "The error log cannot be made", OB_WHERE);
}

std::wstring action_parameters(bool add, const std::wstring& server, const std::filesystem::path& log) {
  return std::wstring(add ? L"-n " : L"-d ") + quote_argument(server) + L" -e " + quote_argument(log.wstring());
}

server_actions::server_actions(server_action_parts parts) : m_parts(std::move(parts)) {
  // Filled in here because run_now calls both without a test; program and text are tested where
  // used.
  if (!m_parts.is_admin) m_parts.is_admin = [] { return IsUserAnAdmin() != FALSE; };
  if (!m_parts.execute) m_parts.execute = &ShellExecuteExW;
}

std::string server_actions::error_text() const {
  std::lock_guard guard(m_lock);
  return m_lastError;
}

int server_actions::last_result() const {
  std::lock_guard guard(m_lock);
  return m_lastResult;
}

std::future<int> server_actions::run(const std::string& server, bool add) {
  if (server.empty()) return {};
  ob_log::DebugFormat(add ? "Trying to add server: '%1%'" : "Trying to delete server: '%1%'", server);
  std::lock_guard guard(m_lock);
  // The task holds a bare this, so the object must outlive it. Destroying the returned future
  // blocks until the run ends.
  return std::async(std::launch::async, [this, name = FromUtf8(server), add] { return run_now(name, add); });
}

int server_actions::run_now(const std::wstring& server, bool add) {
  ob::InstallSeTranslator();
  {
    std::lock_guard guard(m_lock);
    m_lastResult = 0;
    m_lastError.clear();
  }
  int result = 0;
  std::string text;
  // Outside the try so that the cleanup sees it; it stays empty when no log was made.
  std::filesystem::path log;
  // The window's own language where it has the text, else English.
  const auto say = [this](const std::string& id, std::string english, const std::string& value = {}) {
    std::string shown = m_parts.text ? m_parts.text(id) : std::string();
    if (shown.empty()) shown = std::move(english);
    if (const auto at = shown.find("%1%"); at != std::string::npos) shown.replace(at, 3, value);
    return shown;
  };
  try {
    const std::filesystem::path program = m_parts.program.empty() ? program_path() : m_parts.program;
    if (program.empty()) ob::ThrowError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The program's path cannot be read", OB_WHERE);
    log = make_error_log(m_parts.log_folder);
    // info keeps bare pointers into parameters and file, so both must outlive the start.
    const std::wstring parameters = action_parameters(add, server, log);
    const std::wstring file = program.wstring();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Asks for the process handle, which the wait needs and this function must close.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = m_parts.is_admin() ? L"open" : L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!m_parts.execute(&info)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_CANCELLED) {
        // Stored as plain 1223; thrown like the other start errors it would become 0x800704C7.
        result = ERROR_CANCELLED;
        text = say("ELEVATION_REFUSED", "The administrator's rights were refused");
      } else {
        ob::ThrowError(HRESULT_FROM_WIN32(error), "The program cannot be started", OB_WHERE);
      }
    } else {
      DWORD exitCode = 0;
      const DWORD waited = ::WaitForSingleObject(info.hProcess, INFINITE);
      const BOOL read = waited == WAIT_OBJECT_0 && ::GetExitCodeProcess(info.hProcess, &exitCode);
      // Saved before CloseHandle can overwrite it.
      const DWORD lastError = ::GetLastError();
      ::CloseHandle(info.hProcess);
      if (waited != WAIT_OBJECT_0) ob::ThrowError(static_cast<HRESULT>(waited), "The run cannot be waited for", OB_WHERE);
      if (!read) ob::ThrowError(HRESULT_FROM_WIN32(lastError), "The run's exit code cannot be read", OB_WHERE);
      // The run's prompt cancelled: the run's exit status keeps the low byte of
      // its code.
      if (exitCode == (ERROR_CANCELLED & 0xFF)) {
        // 1223 is 0x4C7 and its low byte 0xC7, so exit code 199 is turned back into 1223.
        result = ERROR_CANCELLED;
        text = say("ADMIN_CREDENTIALS_NOT_GIVEN", "The administrator's credentials were not given");
      } else if (exitCode != 0) {
        std::ifstream in(log, std::ios::binary);
        std::string written((std::istreambuf_iterator<char>(in)), {});
        while (!written.empty() && (written.back() == '\n' || written.back() == '\r')) written.pop_back();
        // A text wins over the code: exit code 5 with a text gives E_FAIL, while 7 with an empty
        // log gives 7.
        if (!written.empty()) ob::ThrowError(E_FAIL, written, OB_WHERE);
        ob::ThrowError(static_cast<HRESULT>(exitCode),
                       say("REGISTRATION_ENDED_WITH_CODE", "The registration ended with code %1%", std::to_string(exitCode)),
                       OB_WHERE);
      }
    }
  } catch (const std::exception& e) {
    result = ob::AsObError(e) ? static_cast<int>(ob::GetExceptionCode(e)) : static_cast<int>(E_UNEXPECTED);
    text = ob::GetExceptionText(e);
  }
  if (!log.empty()) {
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
  }
  std::lock_guard guard(m_lock);
  // Stored before the future is ready, so error_text() after get() belongs to this run unless
  // another one overlaps or follows.
  m_lastResult = result;
  m_lastError = text;
  return result;
}

}  // namespace app
