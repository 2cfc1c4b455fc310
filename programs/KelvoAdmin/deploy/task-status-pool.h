// The deployment page's table of task statuses: the latest status of every
// server by name, filled on the task-status subscriber's listener thread and
// read on the window thread (by task id when a posted message arrives, by row
// when a list draws its status cells).
//
// Threads: Update runs on the listener thread; everything else on the window
// thread. One lock guards the tables and is held for the table access alone: no
// message is sent or posted and no window text read under it, so the listener
// never waits for the window thread.
//
// A final status (failed, or 100 per cent) is also kept by its task id until
// the window thread has taken it with TakeTask. A newer task of the same server
// replaces the older task's entry in the table of latest statuses, but the older
// task's end is never lost: its row is still brought up to date.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "cmid/local/task-status.h"

namespace kelvo_deploy {

// What a list's status cell asks about its row while it is drawn.
class ITaskProgressSource {
 public:
  virtual bool IsRowInProgress(int tab, int row, int column) = 0;
  virtual std::wstring GetRowStatusText(int tab, int row, int column) = 0;
  virtual int GetRowProgress(int tab, int row, int column) = 0;
  virtual ~ITaskProgressSource() = default;
};

// Final: failed, or done. Running (drawn as a bar): state 0 and the progress,
// read unsigned, below 100. Active: not final.
bool IsFinal(const rarod::task_status_t& status);
bool IsRunning(const rarod::task_status_t& status);
// Equal for the table: everything but the task id.
bool SameStatus(const rarod::task_status_t& a, const rarod::task_status_t& b);

class CTaskStatusPool : public ITaskProgressSource {
 public:
  // The server name shown in column 0 of row `row` of tab `tab`'s list (empty
  // when there is no such row). Called on the window thread, never under the lock.
  using RowNameReader = std::function<std::wstring(int tab, int row)>;
  // Finals kept for the window thread beyond this are dropped oldest first (the
  // window is gone or not pumping; the latest status of each server stays).
  static constexpr std::size_t kMaxKeptFinals = 4096;

  explicit CTaskStatusPool(RowNameReader rowName);

  // Listener thread. True when the status changed what is stored for its server
  // (the caller then posts the task id to the window thread).
  bool Update(const rarod::task_status_t& status);

  // The record a posted task id stands for, and whether it is a final status the
  // window thread has not applied yet (true once per final status). A kept final
  // comes first; else the latest entry holding that task id. Throws CObError
  // "Unknown task ID %d" when neither exists.
  struct Taken {
    rarod::task_status_t status;
    bool apply_final = false;
  };
  Taken TakeTask(std::uint32_t task_id);
  // The latest record holding the task id (throws as TakeTask).
  rarod::task_status_t GetTask(std::uint32_t task_id) const;

  // True when some entry is active and, when given, of one of `kinds` and for `name`.
  bool HasActiveTask(const std::set<std::uint32_t>& kinds, const std::wstring& name) const;
  // The latest status of a server, if any.
  std::optional<rarod::task_status_t> Find(const std::wstring& name) const;
  std::size_t KeptFinals() const;

  bool IsRowInProgress(int tab, int row, int column) override;
  std::wstring GetRowStatusText(int tab, int row, int column) override;
  int GetRowProgress(int tab, int row, int column) override;

 private:
  std::optional<rarod::task_status_t> ForRow(int tab, int row) const;

  RowNameReader m_rowName;
  mutable std::mutex m_lock;
  std::map<std::wstring, rarod::task_status_t> m_statuses;  // by server name
  std::map<std::uint32_t, rarod::task_status_t> m_finals;   // by task id, not yet applied
  std::map<std::uint64_t, std::uint32_t> m_finalOrder;      // arrival -> task id
  std::uint64_t m_arrivals = 0;
};

}  // namespace kelvo_deploy
