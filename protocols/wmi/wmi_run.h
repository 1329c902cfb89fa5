// The WMI sensor logic: one "wmi" job turned into readings, an explanation
// and a collection note over an IWmiCollectBackend — the query text, the
// credentials and connection key, the WMI wait inside the poll interval,
// the one reconnect of a broken cached connection, rows as readings (one
// value, one per instance, percentages, counts, value maps) and the
// sentence for every failure. Runs on the calling thread; the batch runs
// (wmi_batch.h) step several of these in turn. Not the live backend.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "collect/nv_reading.h"
#include "protocols/wmi/wmi_collector_context.h"
#include "protocols/wmi/wmi_thread_outcome.h"

class IWmiCollectBackend;
class IWmiCollectRow;
struct CollectJob;
struct CollectNote;

// Per batch: a connection key's generation, raised when a run drops the
// key's shared connection, so only the first run to see it broken drops it.
using WmiConnectionGenerations = std::map<std::string, int32_t>;

// The thread's serial of the collection in which a WMI wait last reached
// its deadline before any row; 0 at thread start.
int64_t& WmiTimedOutSerial();

// Texts without leading and trailing blanks, tabs, CR and LF.
std::string WmiTrimText(const std::string& text);
// The sensor settings the logic reads, trimmed.
std::string WmiKeyOption(const std::string& settings);
std::string WmiPctOfOption(const std::string& settings);
bool WmiCountOption(const std::string& settings);
// The job's WQL, the setting "wql", or SELECT <list> FROM <class> [WHERE ..];
// "" when the job names neither class nor query.
std::string BuildWmiQuery(const CollectJob& job);
// The trimmed namespace, or root\cimv2.
std::string WmiNamespaceOf(const CollectJob& job);
// host "\" namespace.
std::string WmiHostNamespacePath(const std::string& host, const std::string& wmiNamespace);
// The account (the job's credential, else the defaults; none for this
// machine, with *localDropped set), the namespace and the connection key
// (WmiHostNamespacePath + "|" + user).
void WmiConnectionParams(const CollectJob& job, const WmiCollectorContext& defaults, std::string* user,
                         std::string* password, bool* localDropped, std::string* wmiNamespace, std::string* cacheKey);
// The time-out sentence of a run; rows: rows seen; counting: count mode.
std::string WmiTimeoutText(const std::string& what, const WmiQueryTiming& timing, int64_t rows, bool counting);
// "Not asked: only <left> ms of this sensor's poll interval was left ...".
std::string WmiNotAskedTooLittleText(int64_t left);

// One job run to its end over backend: the thread's WMI outcome reset and
// then filled from the run, its note published when it has something to
// say; the run's result (0, -1, -2, -3).
int RunWmiJob(IWmiCollectBackend* backend, const WmiCollectorContext* context, const CollectJob& job,
              std::vector<nv_reading_t>* out);

// One job's run. The caller sets backend, context, job and out (and, in a
// batch, the own deadline and the generations), then Prepare, Step while
// state is 1, Finish unless state is 3, and BuildNote.
struct WmiRun {
  static constexpr int32_t kNew = 0;
  static constexpr int32_t kReading = 1;
  static constexpr int32_t kEnded = 2;
  static constexpr int32_t kDone = 3;

  IWmiCollectBackend* backend = nullptr;
  const WmiCollectorContext* context = nullptr;  // null: the defaults below
  WmiCollectorContext defaults;
  const CollectJob* job = nullptr;
  std::vector<nv_reading_t>* out = nullptr;
  std::string text;
  bool local_creds_dropped = false;
  WmiQueryTiming timing;
  int64_t serial = 0;
  std::string query, user, password, wmi_namespace, cache_key;
  std::string key_prop, value_map, pct_of, label, what;
  bool count_mode = false;
  bool reused = false;
  int32_t wait_ms = 0;
  int32_t slice_ms = 500;
  int64_t start_ms = 0;
  int64_t deadline_ms = 0;
  int64_t counted = 0;
  int64_t rows_seen = 0;
  int32_t readings = 0;
  int32_t next_hr = 0;
  int32_t exec_hr = 0;
  int32_t state = kNew;
  int32_t result = -1;
  bool has_own_deadline = false;
  int64_t own_deadline = 0;
  int64_t own_remaining = -1;
  WmiConnectionGenerations* generations = nullptr;
  int32_t generation = 0;
  bool dropped_connection = false;
  std::vector<std::string> failed_keys;
  std::vector<std::string> row_messages;
  bool not_asked = false;
  bool grace_polled = false;  // the one NextRow(0) after the deadline was made

  // true when the query runs (state 1); else state 2 or 3.
  bool Prepare();
  // Reads rows for at most slice ms (0: the row slice) or, blocking, until
  // the rows end or the deadline passes; true while more rows may come.
  bool Step(int32_t slice, bool blocking);
  // The run's result; the caller stores it with state 3.
  int Finish();
  // Fills note from the run; true when it is to be published.
  bool BuildNote(int result, CollectNote* note) const;
  // Batch: the thread's collection deadline becomes this run's own.
  void ApplyDeadline() const;
  bool Exec();
  bool ShouldReconnect(int32_t hr) const;
  bool Reconnect(int32_t hr);
  void ForgetConnection();
  bool ProcessRow(IWmiCollectRow* row);
  // The two bounded forms of NextRow; *ownWaitRanOut (slice form): the
  // slice's wait ran out with time left before the deadline.
  int32_t WmiNextRowSlice(int32_t wait, int64_t deadline, IWmiCollectRow** row, bool* ownWaitRanOut);
  int32_t WmiNextRowUntilDeadline(int32_t wait, int64_t deadline, IWmiCollectRow** row);

 private:
  const WmiCollectorContext& Context() const { return context ? *context : defaults; }
  void NoteGeneration();
  int FailAfterReconnect();
};
