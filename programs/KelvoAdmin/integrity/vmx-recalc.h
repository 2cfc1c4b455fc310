// The background recalculation of accepted machines' checksums. The worker
// holds copies of what it needs (uid, name, host, configuration file path),
// never pointers into the page's rows: the page may reload its rows while it
// runs. When it is done it posts kMsgRecalcDone to the page's window; the
// window thread takes the results (the new state of each uid, the collected
// error text) and applies them to whatever rows hold those uids then.
// WaitFor bounds the wait of a page that goes away (WM_DESTROY); a worker still
// running then ends on its own, touching nothing of the page.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/user/winuser.h"

namespace vmx_diff_ui {

constexpr UINT kMsgRecalcStarted = WM_USER + 20;
constexpr UINT kMsgRecalcDone = WM_USER + 21;

struct SRecalcJob {
  std::wstring uid;
  std::wstring name;  // empty: the uid names the machine in messages
  std::wstring host;
  std::wstring vmxPath;
};

struct SRecalcResults {
  std::map<std::wstring, wchar_t> states;  // uid -> new state letter
  std::wstring errors;                     // "name" : "text" lines, each with a rule under it
};

class CRecalculation {
 public:
  // The daemon's recalculation of one machine; throws on failure.
  using Recalculate = std::function<void(const SRecalcJob&)>;

  // Default: call 131 through the client library.
  CRecalculation();
  explicit CRecalculation(Recalculate recalculate);
  ~CRecalculation();
  CRecalculation(const CRecalculation&) = delete;
  CRecalculation& operator=(const CRecalculation&) = delete;

  // False (nothing started) while a run is busy.
  bool Start(HWND notify, std::vector<SRecalcJob> jobs);
  bool Busy() const;
  // The results of the finished run (once); empty while none.
  SRecalcResults TakeResults();
  // True when no run is busy any more within `bound`.
  bool WaitFor(std::chrono::milliseconds bound);

  // The error lines of a run: in name order, each "name" : "text" then 72 '-'.
  static std::wstring FormatErrors(const std::map<std::wstring, std::wstring>& errors);

 private:
  struct SShared;
  std::shared_ptr<SShared> m_shared;
  Recalculate m_recalculate;
};

// The window thread's side: each row whose uid has a new state gets it; rows
// of uids the run did not hold, and uids no row holds any more, are left.
template <typename Row, typename UidOf, typename SetState>
std::size_t ApplyRecalcStates(std::vector<Row>& rows, const SRecalcResults& results, UidOf uidOf, SetState setState) {
  std::size_t applied = 0;
  for (Row& row : rows) {
    const auto found = results.states.find(uidOf(row));
    if (found == results.states.end()) continue;
    setState(row, found->second);
    ++applied;
  }
  return applied;
}

}  // namespace vmx_diff_ui
