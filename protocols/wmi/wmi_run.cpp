// The WMI sensor logic over the backend seam.
#include "protocols/wmi/wmi_run.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collect_stop.h"
#include "collect/settings/settings_text.h"
#include "platform/wmi/wmi_client.h"
#include "protocols/http/value_map.h"
#include "protocols/wmi/wmi_collect_backend.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_rpc_errors.h"
#include "service/net/local_host.h"

namespace {

constexpr int32_t kTooLittleMs = 750;
constexpr int32_t kIntervalReserveMs = 500;
constexpr int32_t kShortenedWaitMs = 2000;
constexpr int32_t kRowsPerStep = 512;

std::string Num(long long v) {
  char text[32];
  snprintf(text, sizeof text, "%lld", v);
  return text;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string FreshConnectionClause(const WmiQueryTiming& timing) {
  if (!timing.reconnected) return std::string();
  return " (on a fresh connection, after the cached one failed: " +
         WmiHresultText(static_cast<uint32_t>(timing.reconnect_hr)) + ")";
}

}  // namespace

int64_t& WmiTimedOutSerial() {
  thread_local int64_t serial = 0;
  return serial;
}

std::string WmiTrimText(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

std::string WmiKeyOption(const std::string& settings) { return WmiTrimText(SettingGet(settings, "wmi_key", "")); }
std::string WmiPctOfOption(const std::string& settings) { return WmiTrimText(SettingGet(settings, "wmi_pct_of", "")); }
bool WmiCountOption(const std::string& settings) { return WmiTrimText(SettingGet(settings, "wmi_count", "")) == "1"; }

std::string BuildWmiQuery(const CollectJob& job) {
  std::string wql = WmiTrimText(job.wql);
  if (!wql.empty()) return wql;
  wql = WmiTrimText(SettingGet(job.cfg, "wql", ""));
  if (!wql.empty()) return wql;
  const std::string cls = WmiTrimText(job.wmi_class);
  if (cls.empty()) return std::string();
  const std::string prop = WmiTrimText(job.wmi_prop);
  std::string list = prop;
  if (prop.empty()) {
    list = "*";
  } else {
    const std::string key = WmiKeyOption(job.cfg);
    const std::string pct = WmiPctOfOption(job.cfg);
    if (!key.empty() && key != prop) list += "," + key;
    if (!pct.empty() && pct != prop && pct != key) list += "," + pct;
  }
  std::string query = "SELECT " + list + " FROM " + cls;
  const std::string filter = WmiTrimText(job.wmi_filter);
  if (!filter.empty()) query += " WHERE " + filter;
  return query;
}

std::string WmiNamespaceOf(const CollectJob& job) {
  const std::string ns = WmiTrimText(job.wmi_ns);
  return ns.empty() ? "root\\cimv2" : ns;
}

std::string WmiHostNamespacePath(const std::string& host, const std::string& wmiNamespace) {
  return host + "\\" + wmiNamespace;
}

void WmiConnectionParams(const CollectJob& job, const WmiCollectorContext& defaults, std::string* user,
                         std::string* password, bool* localDropped, std::string* wmiNamespace, std::string* cacheKey) {
  bool tlsVerify = true;
  if (!job.wmi_user.empty()) {
    *user = job.wmi_user;
    *password = job.wmi_pass;
    tlsVerify = job.wmi_tls_verify;
  } else {
    *user = defaults.user;
    *password = defaults.password;
    tlsVerify = defaults.tls_verify;
  }
  *localDropped = false;
  if (!user->empty() && IsLocalHost(job.address)) {
    // Windows refuses explicit credentials for its own machine.
    user->clear();
    password->clear();
    *localDropped = true;
  }
  *wmiNamespace = WmiNamespaceOf(job);
  *cacheKey = WmiHostNamespacePath(job.address, *wmiNamespace) + "|" + *user;
  // A connection that does not check the certificate is one of its own.
  if (!tlsVerify) *cacheKey += kWmiNoTlsCheckKeySuffix;
}

std::string WmiTimeoutText(const std::string& what, const WmiQueryTiming& timing, int64_t rows, bool counting) {
  std::string text = "Timed out after " + Num(timing.elapsed_ms) + " ms ";
  if (rows > 0 && counting)
    text += "counting " + what + " (" + Num(rows) + " counted before the deadline, so the count is incomplete)";
  else if (rows > 0)
    text += "reading " + what + " (" + Num(rows) + " row(s) read before the deadline)";
  else
    text += "waiting for the first row of " + what;
  text += " (WMI wait " + Num(timing.wait_ms) + " ms";
  if (timing.shortened) text += ", shortened: an earlier WMI query to this device already timed out this cycle";
  if (timing.cut_to_interval) text += ", cut to what was left of this sensor's poll interval";
  if (timing.reconnected) text += ", including one reconnect";
  if (timing.cut_to_interval)
    text += ") - lengthen the interval if this repeats";
  else
    text += ") - " + WmiHresultText(static_cast<uint32_t>(WBEM_S_TIMEDOUT));
  return text;
}

std::string WmiNotAskedTooLittleText(int64_t left) {
  return "Not asked: only " + Num(left > 0 ? left : 0) +
         " ms of this sensor's poll interval was left when its turn came (the device's other sensors or the wait for "
         "a free collection worker used the rest) - too little to start a WMI query; lengthen the interval or raise "
         "pollworkers if this repeats";
}

void WmiRun::NoteGeneration() {
  if (generations) generation = (*generations)[cache_key];
}

void WmiRun::ApplyDeadline() const {
  if (has_own_deadline) SetCollectDeadline(own_deadline, own_remaining);
}

bool WmiRun::Prepare() {
  query = BuildWmiQuery(*job);
  if (query.empty()) {
    text = "This WMI sensor names no class and no query, so there is nothing to ask";
    result = -1;
    state = kDone;
    return false;
  }
  const WmiCollectorContext& ctx = Context();
  WmiConnectionParams(*job, ctx, &user, &password, &local_creds_dropped, &wmi_namespace, &cache_key);
  key_prop = WmiKeyOption(job->cfg);
  value_map = SettingGet(job->cfg, "map", "");
  pct_of = WmiPctOfOption(job->cfg);
  label = SettingGet(job->cfg, "wmi_label", "");
  count_mode = WmiCountOption(job->cfg);
  what = job->wmi_class.empty() ? query : job->wmi_class;
  if (!backend->ComReady()) {
    text = "COM initialisation failed on the poll thread";
    result = -1;
    state = kDone;
    return false;
  }
  serial = static_cast<int64_t>(CollectSerial());
  if (CollectStopRequested()) {
    timing.stopped = true;
    text = "Not asked: the service is stopping, so no WMI query was started";
    result = -3;
    state = kDone;
    return false;
  }
  int64_t left = CollectRemainingMs();
  if (left >= 0 && left < kTooLittleMs) {
    text = WmiNotAskedTooLittleText(left);
    result = -3;
    state = kDone;
    return false;
  }
  reused = false;
  const int32_t hr = backend->Connect(job->address, wmi_namespace, user, password, cache_key, ctx.force, &reused);
  NoteGeneration();
  if (hr < 0) {
    timing.final_hr = hr;
    text = backend->LastErrorText();
    if (text.empty()) text = WmiHresultText(static_cast<uint32_t>(hr));
    result = -1;
    if (hr == WMIHS_E_STOPPED) {
      timing.stopped = true;
      result = -3;
    } else if (IsWmiNotAskedCode(static_cast<uint32_t>(hr))) {
      not_asked = true;
      result = -3;
    }
    state = kDone;
    return false;
  }
  int32_t w = ctx.timeout_ms;
  if (w <= 0) w = 10000;
  if (w < 2000) w = 2000;
  if (w > 30000) w = 30000;
  if (w < 5000 && Lower(query).find("win32_perfformatteddata") != std::string::npos) w = 5000;
  if (serial != 0 && serial == WmiTimedOutSerial() && w > kShortenedWaitMs) {
    w = kShortenedWaitMs;
    timing.shortened = true;
  }
  left = CollectRemainingMs();
  if (left >= 0) {
    if (left < kTooLittleMs) {
      text = WmiNotAskedTooLittleText(left);
      result = -3;
      state = kDone;
      return false;
    }
    if (left - kIntervalReserveMs < w) {
      w = static_cast<int32_t>(left - kIntervalReserveMs);
      timing.cut_to_interval = true;
    }
  }
  slice_ms = ctx.slice_ms < 1 ? 500 : ctx.slice_ms < 10 ? 10 : ctx.slice_ms;
  timing.wait_ms = wait_ms = w;
  start_ms = backend->NowTicks();
  deadline_ms = start_ms + w;
  return Exec();
}

int WmiRun::FailAfterReconnect() {
  timing.elapsed_ms = backend->NowTicks() - start_ms;
  result = timing.stopped || not_asked ? -3 : -1;
  state = kDone;
  return result;
}

bool WmiRun::Exec() {
  exec_hr = 0;
  int32_t hr = backend->ExecQuery(query);
  while (hr < 0) {
    exec_hr = hr;
    backend->EndQuery();
    ForgetConnection();  // any refused query drops the key's connection
    if (!ShouldReconnect(hr)) {
      state = kEnded;
      return false;
    }
    if (!Reconnect(hr)) {
      FailAfterReconnect();
      return false;
    }
    exec_hr = 0;
    hr = backend->ExecQuery(query);
  }
  state = kReading;
  return true;
}

bool WmiRun::ShouldReconnect(int32_t hr) const {
  if (timing.reconnected || !reused || !IsRpcDisconnectError(static_cast<uint32_t>(hr))) return false;
  if (deadline_ms - backend->NowTicks() < 1000) return false;
  const int64_t left = CollectRemainingMs();
  if (left < 0) return true;
  const int64_t budget = CollectRemainingAtStart();
  const int64_t need = budget >= 1 && budget <= 39999 ? budget / 2 : 20000;
  return left >= need;
}

bool WmiRun::Reconnect(int32_t hr) {
  const std::string why = WmiHresultText(static_cast<uint32_t>(hr));
  if (CollectStopRequested()) {
    timing.stopped = true;
    text = "Not answered: the cached WMI connection failed (" + why +
           ") and the service is stopping, so it was not reconnected";
    return false;
  }
  timing.reconnected = true;
  timing.reconnect_hr = hr;
  timing.first_answer_ms = -1;
  const bool force = generations ? dropped_connection : true;
  bool again = false;
  const int32_t hr2 = backend->Connect(job->address, wmi_namespace, user, password, cache_key, force, &again);
  NoteGeneration();
  if (hr2 >= 0) return true;
  timing.final_hr = hr2;
  if (hr2 == WMIHS_E_STOPPED) timing.stopped = true;
  if (IsWmiNotAskedCode(static_cast<uint32_t>(hr2))) not_asked = true;
  std::string layer = backend->LastErrorText();
  if (layer.empty()) layer = WmiHresultText(static_cast<uint32_t>(hr2));
  text = "The cached WMI connection failed (" + why + ") and reconnecting failed too: " + layer;
  return false;
}

void WmiRun::ForgetConnection() {
  if (!generations) {
    backend->Forget(cache_key);
    dropped_connection = true;
    return;
  }
  int32_t& current = (*generations)[cache_key];
  if (current != generation) {
    dropped_connection = false;  // another run of the batch already dropped it
    return;
  }
  backend->Forget(cache_key);
  generation = ++current;
  dropped_connection = true;
}

int32_t WmiRun::WmiNextRowSlice(int32_t wait, int64_t deadline, IWmiCollectRow** row, bool* ownWaitRanOut) {
  *row = nullptr;
  *ownWaitRanOut = false;
  if (CollectStopRequested()) {
    timing.stopped = true;
    return WBEM_S_TIMEDOUT;
  }
  const int64_t left = deadline - backend->NowTicks();
  if (left <= 0 && (timing.rows_returned == 0 || grace_polled)) {
    timing.deadline_hit = true;
    return WBEM_S_TIMEDOUT;
  }
  const bool grace = left <= 0;
  if (grace) {
    timing.deadline_hit = true;
    grace_polled = true;
  }
  const int32_t w = grace ? 0 : static_cast<int32_t>(std::min<int64_t>(std::max(wait, 0), left));
  const int64_t t0 = backend->NowTicks();
  const int32_t hr = backend->NextRow(w, row);
  ++timing.nextrow_calls;
  timing.nextrow_ms += backend->NowTicks() - t0;
  if (*row) {
    ++timing.rows_returned;
  } else if (hr == WBEM_S_TIMEDOUT) {
    ++timing.wait_timeouts;
    if (!grace) *ownWaitRanOut = true;
  } else if (grace) {
    timing.deadline_hit = false;  // the rows ended in time
  }
  return hr;
}

int32_t WmiRun::WmiNextRowUntilDeadline(int32_t wait, int64_t deadline, IWmiCollectRow** row) {
  for (;;) {
    bool ranOut = false;
    const int32_t hr = WmiNextRowSlice(wait, deadline, row, &ranOut);
    if (!ranOut) return hr;
  }
}

bool WmiRun::Step(int32_t slice, bool blocking) {
  if (slice <= 0 || slice >= slice_ms) slice = slice_ms;
  const int64_t stepEnd = blocking ? 0 : backend->NowTicks() + slice;
  for (int rows = 0; blocking || rows < kRowsPerStep; ++rows) {
    IWmiCollectRow* row = nullptr;
    if (blocking) {
      next_hr = WmiNextRowUntilDeadline(slice_ms, deadline_ms, &row);
    } else {
      const int64_t wait = std::min<int64_t>(std::max<int64_t>(stepEnd - backend->NowTicks(), 0), slice);
      bool ranOut = false;
      next_hr = WmiNextRowSlice(static_cast<int32_t>(wait), deadline_ms, &row, &ranOut);
      if (ranOut) return true;
    }
    if (timing.first_answer_ms == -1) timing.first_answer_ms = backend->NowTicks() - start_ms;
    if (row && ProcessRow(row)) continue;
    backend->EndQuery();
    if (IsRpcDisconnectError(static_cast<uint32_t>(next_hr))) {
      ForgetConnection();
      if (rows_seen == 0 && ShouldReconnect(next_hr)) {
        if (Reconnect(next_hr)) return Exec();
        FailAfterReconnect();
        return false;
      }
    }
    state = kEnded;
    return false;
  }
  return true;
}

bool WmiRun::ProcessRow(IWmiCollectRow* row) {
  ++rows_seen;
  if (count_mode) {
    ++counted;
    return true;
  }
  double value = 0;
  bool have = row->GetNumber(job->wmi_prop, &value);
  if (!have && !value_map.empty()) {
    std::string t;
    if (row->GetText(job->wmi_prop, &t)) have = LookupValueMap(value_map, t, &value);
  }
  bool divisorCase = false;
  if (have && !pct_of.empty()) {
    double divisor = 0;
    if (row->GetNumber(pct_of, &divisor) && divisor > 0) {
      value = value / divisor * 100;
    } else {
      have = false;
      divisorCase = true;
    }
  }
  std::string instance;
  const bool keyed = !key_prop.empty() && row->GetText(key_prop, &instance);
  if (have) {
    nv_reading_t r;
    r.instance = r.label = keyed ? instance : label;
    r.value = value;
    out->push_back(std::move(r));
    ++readings;
  } else if (!instance.empty()) {
    failed_keys.push_back(instance);
    const std::string head = job->wmi_class.empty() ? "The query" : job->wmi_class;
    row_messages.push_back(ClipUtf8Text(head + " returned " + instance +
                                        (divisorCase ? " with no usable " + pct_of + " to divide by (empty or 0)"
                                                     : " with no number in " + job->wmi_prop)));
  }
  return !key_prop.empty();
}

int WmiRun::Finish() {
  timing.elapsed_ms = backend->NowTicks() - start_ms;
  if (exec_hr != 0)
    timing.final_hr = exec_hr;
  else if (next_hr < 0)
    timing.final_hr = next_hr;
  if (timing.deadline_hit && rows_seen == 0 && serial != 0) WmiTimedOutSerial() = serial;
  if (exec_hr != 0) {
    text = WmiHresultText(static_cast<uint32_t>(exec_hr)) + FreshConnectionClause(timing);
    return -1;
  }
  if (timing.stopped) {
    text = "Not answered: the WMI wait was abandoned because the service is stopping";
    return -3;
  }
  if (count_mode) {
    if (timing.deadline_hit) {
      text = WmiTimeoutText(what, timing, rows_seen, true);
    } else if (next_hr >= 0) {
      nv_reading_t r;
      r.value = static_cast<double>(counted);
      out->push_back(std::move(r));
      ++readings;
      timing.answered_after_reconnect = timing.reconnected;
      return 0;
    } else {
      text = WmiHresultText(static_cast<uint32_t>(next_hr));
      if (rows_seen > 0) text += " (after " + Num(rows_seen) + " row(s); an incomplete count is not reported)";
    }
  } else if (readings > 0) {
    timing.answered_after_reconnect = timing.reconnected;
    return 0;
  } else if (text.empty()) {
    if (timing.deadline_hit) {
      text = WmiTimeoutText(what, timing, rows_seen, false);
    } else if (next_hr < 0) {
      text = WmiHresultText(static_cast<uint32_t>(next_hr)) + FreshConnectionClause(timing);
    } else if (rows_seen == 0) {
      text = "The query ran and matched no rows: " + what + " has no instances in " + wmi_namespace +
             " on this host - the credential and the class are fine.";
      if (what == "Win32_TemperatureProbe" || what == "Win32_Fan")
        text += " This is normal for " + what + ", which most machines do not populate.";
      timing.answered_after_reconnect = timing.reconnected;
      return -2;
    } else {
      text = "The query ran and matched " + Num(rows_seen) + " row(s) of " + what + " in " + wmi_namespace + ", but " +
             (job->wmi_prop.empty() ? std::string("the first non-system property")
                                    : "property '" + job->wmi_prop + "'") +
             " held no number that could be read.";
      return -1;
    }
  }
  return timing.deadline_hit && timing.cut_to_interval ? -3 : -1;
}

bool WmiRun::BuildNote(int res, CollectNote* note) const {
  note->reconnected = timing.reconnected ? 1 : 0;
  note->answered_after_reconnect = timing.answered_after_reconnect ? 1 : 0;
  note->wmi_wait_ms = timing.wait_ms;
  note->first_answer_ms =
      timing.first_answer_ms < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(timing.first_answer_ms, INT_MAX));
  note->missing_instances = failed_keys;
  note->missing_labels = failed_keys;
  note->missing_reasons = row_messages;
  if (res < 0) {
    const uint32_t hr = static_cast<uint32_t>(timing.final_hr);
    if (timing.deadline_hit)
      note->code = 1;
    else if (timing.final_hr == WMIHS_E_NOT_ASKED)
      note->code = 5;
    else if (IsRpcDisconnectError(hr) || timing.final_hr == WMIHS_E_TCP135_UNREACHABLE ||
             timing.final_hr == WMIHS_E_NO_ANSWER)
      note->code = 2;
    else
      note->code = CollectNote::kFailed;
    note->reason = text;
    return true;
  }
  if (timing.reconnected) {
    note->reason = "Answered only after one reconnect: the cached WMI connection had failed (" +
                   WmiHresultText(static_cast<uint32_t>(timing.reconnect_hr)) + ")";
    return true;
  }
  return !failed_keys.empty();
}

int RunWmiJob(IWmiCollectBackend* backend, const WmiCollectorContext* context, const CollectJob& job,
              std::vector<nv_reading_t>* out) {
  WmiThreadOutcomeReset();
  WmiRun run;
  run.backend = backend;
  run.context = context;
  run.job = &job;
  run.out = out;
  run.Prepare();
  while (run.state == WmiRun::kReading) run.Step(0, true);
  if (run.state != WmiRun::kDone) {
    run.result = run.Finish();
    run.state = WmiRun::kDone;
  }
  WmiThreadOutcome& outcome = ThreadWmiOutcome();
  outcome.text = run.text;
  outcome.localCredentialsDropped = run.local_creds_dropped;
  outcome.timing = run.timing;
  CollectNote note;
  if (run.BuildNote(run.result, &note)) note.Publish();
  return run.result;
}
