// The program's main routine: the session log, the command line, one running
// copy per instance, the connection to the source, then the silent mode or the
// wizard. Everything outside (windows, standard input, the pause between
// attempts, the clock) comes through CRunServices, so tests run it in process.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "KelvoForest/connection.h"
#include "rarod/records.h"

namespace forest {

class CCfgImpl;
class CReportHelperImpl;

inline constexpr const wchar_t* kInstanceEventPrefix = L"{55183D6D-2783-46C8-85B0-22B7DA775E0E}";
// Attempts of a connection that no dialog can repeat, and the pause between them.
inline constexpr int kConnectAttempts = 3;
inline constexpr std::chrono::milliseconds kConnectPause{2000};

// What the wizard gets from the run.
struct CWizardContext {
  CCfgImpl& cfg;
  CConnectionImpl& connection;
  CReportHelperImpl& report;
  HANDLE instanceEvent;  // signalled by a second start
};

struct CRunServices {
  // The connection's dialogs; null: none can be shown.
  IConnectionUi* ui = nullptr;
  // One line of standard input (a password); false when there is none.
  std::function<bool(rarod::Password&)> readLine;
  std::function<void(std::chrono::milliseconds)> pause;
  std::function<std::tm()> now;
  // Shows a message when the run fails before any connection (interactive).
  std::function<void(const std::wstring&)> showError;
  // The interactive wizard: runs until it is finished or cancelled, returns the
  // exit code. Null: the program has no wizard to show (an ERROR line, E_NOTIMPL).
  std::function<int(CWizardContext&)> runWizard;
};

// The exit code (a command-line error's code, -1 for a second copy, 0 after a
// stopped connection or the wizard, the silent mode's status).
std::int32_t Run(std::vector<std::wstring> words, CRunServices& services);

// The real services: standard input, a sleeping pause, the local clock.
CRunServices ProcessServices();

}  // namespace forest
