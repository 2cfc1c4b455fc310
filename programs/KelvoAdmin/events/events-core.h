// What the console's events page does apart from its window: fetching events
// page by page, naming codes through the event traits, the list's time texts,
// the filter built from the filter pane's values, the refresh timer's count,
// the anchor kept over a refill, the details navigation's wrap, suppression and
// the events export file. Everything here runs on the caller's thread and talks
// to the daemon only through cmid.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>
#include <thread>
#include <vector>

#include "console-pages/export-writer.h"
#include "rarod/records-access.h"

namespace admin_events {

using EventBatch = std::vector<rarod::record_t>;
using EventSink = std::function<void(const EventBatch&)>;

// Fetches every event the filter admits, fetchCount at a time from paging
// offset 0, handing each batch to `sink` as it arrives; stops after the first
// batch shorter than fetchCount (a full batch is followed by another request).
// cmid's exceptions leave to the caller; batches already handed over stay.
void RetrieveEvents(rarod::filter_t filter, unsigned fetchCount, const EventSink& sink);

// The filter of "every event": no bounds, no masks, no texts. Its records limit
// is the largest the field holds, since cmid cuts every page at that limit and
// a limit of 0 would answer no event at all.
rarod::filter_t AllEventsFilter();

// The three trait lists by id: severities (code bits 24-31), categories (code
// bits 10-23), components (the record's application field).
class CEventTraitsTable {
 public:
  CEventTraitsTable() = default;
  CEventTraitsTable(std::vector<rarod::evt_attr_t> components, std::vector<rarod::evt_attr_t> categories,
                    std::vector<rarod::evt_attr_t> severities, std::wstring defaultText);
  // Read through cmidGetEventTraits (components, categories, severities).
  static CEventTraitsTable Load(std::wstring defaultText);

  std::wstring GetSeverityName(std::uint32_t code) const;
  // The names as the table holds them (the default text when unknown).
  const std::wstring& CategoryNameOf(std::uint32_t code) const;
  const std::wstring& ComponentNameOf(std::int32_t component) const;
  // The severity's place in its list (the image of the severity bitmap), 3
  // when the severity is unknown.
  int GetSeverityImage(std::uint32_t code) const;
  std::wstring GetCategoryName(std::uint32_t code) const;
  std::wstring GetComponentName(std::int32_t component) const;
  const std::wstring& GetDefaultText() const { return m_defaultText; }
  const std::vector<rarod::evt_attr_t>& Components() const { return m_components; }
  const std::vector<rarod::evt_attr_t>& Categories() const { return m_categories; }
  const std::vector<rarod::evt_attr_t>& Severities() const { return m_severities; }

 private:
  const std::wstring& NameIn(const std::vector<rarod::evt_attr_t>& list, std::int64_t id) const;
  std::vector<rarod::evt_attr_t> m_components, m_categories, m_severities;
  std::wstring m_defaultText;
};

// An event time (seconds since 1970 UTC) in local time with a wcsftime format;
// empty when the time is out of the C library's range or the text would not
// fit in 128 characters with its terminator.
std::wstring FormatEventTime(std::int64_t time, const std::wstring& format);

// FormatEventTime for many times with one format: the same texts, with the
// day, month, year (1000 to 9999), hour, minute and second fields and "%%"
// written here, and the local time read once a minute where the minute's
// seconds are seen to count on evenly; a format with any other field is
// wcsftime's throughout.
class CEventTimeFormat {
 public:
  explicit CEventTimeFormat(std::wstring format);
  // Appends what FormatEventTime(time, format) gives.
  void Append(std::wstring& out, std::int64_t time);
  // When Append would write `time` as the text it wrote last with only its
  // seconds put in (a second of the same minute, whose seconds count on
  // evenly): that second; else -1.
  int SecondOfLastText(std::int64_t time) {
    // A second of a minute whose seconds are known to count on evenly, the
    // minute of the last text: as LocalTime would find it.
    if (m_window == 1 && m_haveText && m_haveBase && m_textMinute == m_minute && time >= m_minute &&
        time - m_minute < 60)
      return static_cast<int>(time - m_minute);
    return SecondOfLastTextChecked(time);
  }
  // That text, a number that changes whenever Append writes another, and the
  // places of the seconds' two digits in it.
  const std::wstring& LastText() const { return m_text; }
  std::uint64_t LastTextNumber() const { return m_textNumber; }
  const std::vector<std::size_t>& SecondsAt() const { return m_secondsAt; }

 private:
  int SecondOfLastTextChecked(std::int64_t time);
  // The local time of `time`, read again only for another minute.
  bool LocalTime(std::int64_t time, std::tm& local);

  std::wstring m_format;
  bool m_own = true;  // every field is one written here
  // The last time read with localtime_r, and its minute's first second; the
  // minute is checked once for a second time in it: 1 its seconds count on, -1
  // they may not, 0 not checked yet.
  std::tm m_base{};
  std::int64_t m_minute = 0;
  int m_window = 0;
  bool m_haveBase = false;
  // The last text written, of the minute starting at m_textMinute, and where
  // its seconds stand.
  std::wstring m_text;
  std::int64_t m_textMinute = 0;
  std::uint64_t m_textNumber = 0;
  bool m_haveText = false;
  std::vector<std::size_t> m_secondsAt;
};

// The filter pane's values as the filter is built from them.
struct SPaneDate {
  int year = 1970, month = 1, day = 2;  // the date picker
  int hour = 0, minute = 0, second = 0;  // the time picker
};
struct SFilterPaneValues {
  int startMode = 0, endMode = 0;  // item data of the mode lists: 1 = bounded
  // The pickers start at the ends of the range they accept.
  SPaneDate start{1970, 1, 2, 0, 0, 0}, end{2900, 1, 1, 0, 0, 0};
  std::wstring textA = L"*", textB = L"*";
  std::int32_t recordsLimit = 2000;
  std::uint32_t components = 0, categories = 0, severities = 0;  // checked masks
};

// 0 for the unbounded mode; else the date and time read as local time with the
// daylight-saving rule of that date, as seconds since 1970 UTC; a year before
// 1900 gives 0.
std::int64_t GetRangeTime(int modeData, const SPaneDate& at);
rarod::filter_t BuildFilter(const SFilterPaneValues& values);

// The refresh timer's count: the tick that comes after more ticks than the
// full-refresh frequency is a full refresh and starts the count again. Ticks
// skipped while the page is busy do not count; restarting the timer keeps it.
class CRefreshCount {
 public:
  void SetFrequency(unsigned frequency) { m_frequency = frequency; }
  // nullopt while busy (nothing to do); else whether this tick refreshes fully.
  std::optional<bool> Tick(bool busy);
  unsigned Count() const { return m_ticks; }

 private:
  unsigned m_ticks = 0;
  unsigned m_frequency = 0;
};

// The row whose id a refill keeps in view: the last row of the visible page when
// the list holds more rows than fit on it, else the top row; -1 for none.
int AnchorRow(int topIndex, int perPage, int rows);

// Where the details dialog's previous/next step goes: `question` is 0 when the
// step lands on a row, else the text (132 before the first, 153 after the last)
// of the wrap question, whose Yes goes to `wrapTo`.
struct SNavigateStep {
  int target = -1;
  unsigned question = 0;
  int wrapTo = -1;
};
SNavigateStep NavigateStep(int current, int rows, int step);

// The row a find in the list lands on: the rows after `from` in the direction
// of `step` (+1 down the list, -1 up), past the last round to the first (or
// past the first round to the last), `from` itself last; the first row that
// `matches` accepts. From -1 (no row): the first row down, the last up. -1
// when no row is accepted. Only the rows up to the one found are asked.
int FindEventRow(int rows, int from, int step, const std::function<bool(int row)>& matches);

// The codes of the selected rows' events, in row order, each as often as its
// rows; rows whose event is not held are passed over.
std::vector<std::uint32_t> SelectedCodes(const std::vector<std::uint32_t>& selectedIds,
                                         const std::map<std::uint32_t, rarod::record_t>& events);
// Suppresses the codes on the server; answers how many it did not suppress.
std::size_t SuppressCodes(const std::vector<std::uint32_t>& codes);
void UnsuppressCodes(const std::vector<std::uint32_t>& codes);

// The export's field separator: a tab for the first file type, else a comma.
std::wstring ExportSeparator(int filterIndex);
// One field of an export line: "\r\n" becomes one blank; with the tab
// separator a tab, CR or LF left becomes a blank too; with any other separator
// the console's CSV quoting applies.
std::wstring ExportField(const std::wstring& field, const std::wstring& separator);
// The UTF-16LE bytes of a text (surrogate pairs above U+FFFF).
std::string Utf16LeBytes(const std::wstring& text);
// The byte order mark of the export file.
void WriteExportBom(std::FILE* file);
// The save's failure to write its file, the system's error number telling
// which: a disk without room (or a user past a quota) says so, any other error
// the general text.
[[noreturn]] void ThrowEventsNotWritten(int error);

struct SExportContext {
  const CEventTraitsTable* traits = nullptr;
  std::wstring timeFormat;
  unsigned batchSize = 512;  // ids per body request
};
// Appends the export lines of `records` to `out` as UTF-16LE bytes, the
// description of records[i] being bodies[i] (empty past the bodies' end).
void AppendExportLines(std::string& out, std::span<const rarod::record_t> records,
                       std::span<const std::wstring> bodies, const std::wstring& separator,
                       const SExportContext& context, CEventTimeFormat& times);

// Bytes that grow without the room they add being zeroed: the export
// library's.
using console::CExportBuffer;

// How the export file's lines are made: `workers` threads format `chunk`
// records at a time, at most `ahead` records ahead of the lines written (but
// two chunks a worker and two more at least); with no workers every line is
// made on the caller's thread.
struct SExportThreads {
  unsigned workers = 0;
  std::size_t chunk = 512;
  // A few megabytes of lines: enough that the workers seldom wait for the
  // file, few enough that a large save does not hold its file in memory.
  std::size_t ahead = 32768;
};
// The workers for this machine: the processors this process may run on but
// one, which the thread writing the file keeps, at most four; none on a single
// processor.
unsigned ExportWorkers();

// Writes the export file's lines: the lines of a chunk of records are made on a
// worker thread while the chunks before it are written, and every chunk is
// written on the caller's thread, in order, as soon as it is ready (with every
// chunk ready after it, in one call); while it waits for one, that thread makes
// a later one, or that one itself when its worker is held up (the first lines
// made are written). The bytes are those AppendExportLines gives for all the
// records in order, whatever the workers and chunks. They go to the stream's
// descriptor after what the stream holds, and the stream is put where they
// end. A failed write throws; the lines not written by then are dropped, and
// no worker reads the records or the file any more.
//
// The workers are the process's, shared by every writer: started by the first
// writer that needs them, they wait for the next once it is done, keeping the
// block the chunks' buffers were cut from, and end (the block given back) when
// no writer has had lines for them for some seconds. A writer so leaves
// without waiting for a worker to be given a processor to end on (on a busy
// machine, milliseconds), and a save soon after another neither starts
// threads nor touches fresh memory for its lines.
class CExportFileWriter {
 public:
  CExportFileWriter(std::FILE* file, const std::wstring& separator, const SExportContext& context,
                    SExportThreads threads = {ExportWorkers(), 512, 32768});
  ~CExportFileWriter();
  CExportFileWriter(const CExportFileWriter&) = delete;
  CExportFileWriter& operator=(const CExportFileWriter&) = delete;

  // Queues the lines of `records`, the description of records[i] being
  // bodies[i] (empty past the bodies' end), and writes those that are ready.
  // The records are read until Flush returns (or anything here throws).
  void Add(std::span<const rarod::record_t> records, std::vector<std::wstring> bodies);
  // The same with bodies that the caller keeps (as the records) until Flush
  // returns or anything here throws.
  void AddKept(std::span<const rarod::record_t> records, std::span<const std::wstring> bodies);
  // Writes every line queued, in order.
  void Flush();
  // One line per record, in order: time, computer, code, component, category,
  // description. The descriptions come from cmidGetEventBodyEx, batchSize ids a
  // call, on the caller's thread; a reply short of ids gives empty
  // descriptions for the rest (logged). Every line is written when it returns;
  // when a body request fails, the lines of the records before it are written
  // first, then its exception leaves.
  void WriteEvents(const EventBatch& records);

 private:
  struct SChunk;
  // The process's workers, their lock and the writers they serve.
  struct SCrew;
  static SCrew& Crew();
  // A worker of the crew: makes the chunks of the writers that have some for
  // it, until none has had any for some seconds.
  static void CrewWorker();
  // Starts one more worker, `lock` (the crew's, held) released meanwhile;
  // whether it started.
  static bool StartWorker(std::unique_lock<std::mutex>& lock);
  // Whether a worker may take this writer's next chunk (the crew's lock held).
  bool Takeable() const;
  void Queue(std::span<const rarod::record_t> records, std::span<const std::wstring> bodies,
             const std::shared_ptr<const std::vector<std::wstring>>& owned);
  // Joins the crew, starting its workers if it has too few: the workers take
  // this writer's chunks from now on. Whether it has any.
  bool JoinCrew();
  // Leaves it (no worker making a chunk of this writer), the block given to
  // the crew to keep.
  void LeaveCrew();
  // Cuts the chunks' first buffers from one block (m_slots: the one the crew
  // kept, or a new one), as spares.
  void MakeSlots();
  void TakeSpare(CExportBuffer& bytes);
  // Takes the next chunk no thread has taken and makes its lines on this
  // thread with `times`, `lock` (held on entry and return) released meanwhile.
  SChunk* MakeNext(std::unique_lock<std::mutex>& lock, CEventTimeFormat& times);
  // Whether WriteReady(false) would write (the crew's lock held).
  bool WriteDue() const;
  // The workers to wake for chunks handed to them.
  struct SWake {
    std::size_t count = 0;
    bool all = false;  // every waiting worker
  };
  // Hands the chunks queued by the adds to the workers (the crew's lock held).
  SWake HandOver();
  static void Wake(SWake wake);
  // Writes the chunks ready at the front of the queue; with `all`, every chunk
  // queued, waiting for those not ready.
  void WriteReady(bool all);
  // Writes the lines made on this thread and not written yet.
  void WriteInline();
  // Writes every byte of `parts` (moved on as they are written) or throws.
  void WriteParts(std::vector<iovec>& parts);
  // Gives back the room taken in the file past its end (after a failure).
  void GiveBackRoom();
  // Puts the stream where the lines written to its descriptor end.
  void EndDirect();
  // Drops what is queued and waits until no worker formats.
  void Abandon();

  std::FILE* m_file;
  int m_fd = -1;  // the stream's descriptor while lines go to it directly
  off_t m_at = -1;  // where the next lines go in the file, while they go to m_fd (-1: not known)
  bool m_reserve = true;  // the file's room is taken before the lines are written
  const std::wstring m_separator;
  const SExportContext m_context;
  const SExportThreads m_threads;
  CEventTimeFormat m_times;  // the caller's thread's
  // At most this many chunks taken by the workers and not written.
  const std::size_t m_mostAhead;
  // The block the chunks' first buffers are cut from: it outlives them, and
  // goes to the crew to keep when the writer is done.
  struct SFree {
    void operator()(char* block) const { std::free(block); }
  };
  std::unique_ptr<char, SFree> m_slots;
  std::size_t m_slotsSize = 0;
  // The crew's lock: the queue's too.
  std::mutex& m_lock;
  std::condition_variable m_ready;  // the writer waits on it, the workers tell it
  // Not written yet, in the file's order; the first m_taken are taken (made
  // or being made).
  std::deque<std::unique_ptr<SChunk>> m_queued;
  std::size_t m_taken = 0;
  // Chunks of the adds not yet handed to the workers (this thread's alone),
  // and how many handed over were not taken when this thread last looked.
  std::vector<std::unique_ptr<SChunk>> m_pending;
  std::size_t m_untakenSeen = 0;
  // Chunks made, counted as each is done, and the count this thread last
  // saw under the lock: none made since, none can be due for writing.
  std::atomic<std::uint64_t> m_made{0};
  std::uint64_t m_madeSeen = 0;
  std::size_t m_formatting = 0;  // chunks being made, by the workers or the writer
  std::size_t m_crewMaking = 0;  // of those, by the workers (at most m_threads.workers)
  std::uint64_t m_serial = 0;    // this writer's number among those the crew served
  bool m_inCrew = false;
  // Chunks the writer made itself while their workers were held up, until
  // those workers are done.
  std::vector<std::unique_ptr<SChunk>> m_replaced;
  SChunk* m_awaited = nullptr;    // the chunk the writer waits for
  // A worker was found held up (the machine is busy): the writer waits for no
  // chunk until it finds the next one to write ready.
  bool m_heldUp = false;
  bool m_awaitIdle = false;       // whether the writer waits until none formats
  std::vector<CExportBuffer> m_spare;  // written chunks' buffers, to be used again
  std::atomic<std::size_t> m_lineBytes{0};  // the bytes a line took in the chunk made last
  std::vector<iovec> m_parts;
  CExportBuffer m_inline;             // the lines made with no workers: [0, m_inlineUsed)
  std::size_t m_inlineUsed = 0;
  bool m_startTried = false;
  bool m_wrote = false;     // chunks were written
  bool m_threaded = false;  // the crew has workers: the lines are made by them
};

// CExportFileWriter::WriteEvents with the machine's workers.
void WriteEvents(std::FILE* file, const EventBatch& records, const std::wstring& separator,
                 const SExportContext& context);

}  // namespace admin_events
