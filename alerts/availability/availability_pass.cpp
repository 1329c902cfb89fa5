// The availability pass and the start-up reconciliation.
#include "alerts/availability/availability_pass.h"

#include <cstdio>
#include <ctime>
#include <set>
#include <vector>

#include "inventory/devices/builtin_devices.h"
#include "inventory/status/availability_counts.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "telemetry/telemetry_receiver.h"

namespace {

constexpr int kWriteDidNotLand = -21;
// The state's mark of a pass that ran since the service started: a device
// first judged after it was not found down at the start.
constexpr int64_t kPassedKey = 0;

const char kOpenDownSql[] =
    "SELECT DISTINCT did FROM nrvn_s_alert WHERE dpid = 0 AND triggered_value = 'norvane:device.down' AND state IN "
    "('active','acknowledged') AND did > 0";

std::string EvaluationSql() {
  return "SELECT dp.did, " + AvailSqlErrorCount("dp") + " AS errs, d.display_name, d.primary_address, " +
         AvailSqlOkCount("dp") + ", " + AvailSqlSuppressedCount("dp") + ", " + AvailSqlReachCount("dp") + ", " +
         AvailSqlReachFailCount("dp") + " FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did " +
         AvailSqlJoins("dp") + "WHERE dp.enabled = 1 AND COALESCE(d.is_monitored,0) = 1 AND " +
         BuiltinDeviceFilterSql("d") + " AND " + AvailabilitySourceSql("dp") +
         " GROUP BY dp.did, d.display_name, d.primary_address";
}

int CollectRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 8) return 0;
  AvailabilityRow r;
  r.did = CDBU::ColumnInt64(row, 0);
  const int64_t errs = CDBU::ColumnInt64(row, 1);
  r.display_name = CDBU::ColumnText(row, lengths, 2);
  r.primary_address = CDBU::ColumnText(row, lengths, 3);
  const int64_t ok = CDBU::ColumnInt64(row, 4);
  const int64_t suppressed = CDBU::ColumnInt64(row, 5);
  const int64_t reach = CDBU::ColumnInt64(row, 6);
  const int64_t reachFail = CDBU::ColumnInt64(row, 7);
  r.down = AvailabilityIsDown(errs, ok, suppressed, reach, reachFail);
  r.has_reach = reach > 0;
  static_cast<std::vector<AvailabilityRow>*>(user)->push_back(r);
  return 0;
}

void ForgetRows(void* user) { static_cast<std::vector<AvailabilityRow>*>(user)->clear(); }

int Evaluate(CDBU* db, std::vector<AvailabilityRow>* rows) {
  const std::string sql = EvaluationSql();
  return CDBU::SelectWithRetry(db, sql.c_str(), -1, CollectRow, rows, ForgetRows) < 0 ? -1 : 0;
}

int OpenDownDevices(CDBU* db, std::set<int64_t>* out) {
  std::vector<int64_t> ids;
  if (CDBU::SelectInt64List(db, kOpenDownSql, &ids) < 0) return -1;
  out->insert(ids.begin(), ids.end());
  return 0;
}

std::string Named(const AvailabilityRow& r) { return r.display_name.empty() ? r.primary_address : r.display_name; }

TelemetryEvent AvailabilityEvent(const AvailabilityRow& r, bool down, int64_t now, const std::string& message) {
  TelemetryEvent e;
  e.kind = 4;
  e.ts_unix = now;
  e.did = r.did;
  e.source_ip = r.primary_address;
  e.severity = down ? 3 : 6;
  e.host = r.display_name;
  e.app = "norvane";
  e.msgid = down ? "device.down" : "device.up";
  e.message = message;
  return e;
}

std::string ChangeText(const AvailabilityRow& r, bool firstPass, bool afterStart) {
  const char* suffix;
  if (firstPass && afterStart && r.down)
    suffix = " down (detected when monitoring began)";
  else if (firstPass)
    suffix = r.down ? " down (detected at service start -- the outage may have begun while monitoring was stopped)"
                    : " up (recovered while monitoring was stopped -- the recovery instant is unknown)";
  else if (r.has_reach)
    suffix = r.down ? " down (its availability source is not responding)"
                    : " up (its availability source is responding again)";
  else
    suffix = r.down ? " down (no sensor is answering)" : " up (a sensor is answering again)";
  return "device " + Named(r) + suffix;
}

// The sink's answer, 0 without a sink.
int Offer(ITelemetrySink* sink, const TelemetryEvent& e) { return sink ? sink->Consume(e) : 0; }

}  // namespace

int RunAvailabilityPass(CDBU* db, ITelemetrySink* sink, AvailabilityState* state, int hostNetworkDown, int64_t now) {
  if (!db || !state) return -1;
  if (hostNetworkDown > 0) return 0;
  if (now <= 0) now = static_cast<int64_t>(time(nullptr));
  std::vector<AvailabilityRow> rows;
  if (Evaluate(db, &rows) < 0) return -1;
  const bool afterStart = state->count(kPassedKey) != 0;
  const bool firstPass = state->size() == (afterStart ? 1u : 0u);  // no device remembered
  std::set<int64_t> openDown;
  if (firstPass && OpenDownDevices(db, &openDown) < 0) return -1;

  AvailabilityState next;
  int reported = 0, failed = 0, raises = 0, recoveries = 0;
  for (const AvailabilityRow& r : rows) {
    next[r.did] = r.down;
    bool offer = false;
    if (firstPass) {
      const bool open = openDown.count(r.did) != 0;
      if (r.down && !open) {
        offer = true;
        ++raises;
      } else if (!r.down && open && sink) {
        offer = true;
        ++recoveries;
      }
    } else {
      auto it = state->find(r.did);
      offer = it != state->end() && it->second != r.down;
    }
    if (!offer) continue;
    ++reported;
    if (Offer(sink, AvailabilityEvent(r, r.down, now, ChangeText(r, firstPass, afterStart))) == kWriteDidNotLand) {
      ++failed;
      if (!firstPass) next[r.did] = !r.down;
    }
  }
  if (!firstPass && sink) {
    for (const auto& [did, down] : *state) {
      if (did == kPassedKey || !down || next.count(did)) continue;
      AvailabilityRow gone;
      gone.did = did;
      TelemetryEvent e =
          AvailabilityEvent(gone, false, now, "device up (monitoring stopped -- outage no longer measured)");
      ++reported;
      if (Offer(sink, e) == kWriteDidNotLand) {
        ++failed;
        next[did] = true;
      }
    }
  }
  if (failed > 0) {
    printf("[db] availability: %d device up/down alert write(s) did not land -- offered again at the next cycle\n",
           failed);
    if (firstPass) return -1;
  } else if (firstPass && afterStart) {
    if (recoveries > 0)
      printf("[avail] %d device(s) up with a standing down alert when their monitoring began -- recovery recorded\n",
             recoveries);
    if (raises > 0)
      printf("[avail] %d device(s) down with no standing alert when their monitoring began -- outage raised\n", raises);
  } else if (firstPass) {
    if (recoveries > 0)
      printf(
          "[avail] %d device(s) up at service start with a standing down alert -- recovery recorded (the device came "
          "back while monitoring was stopped)\n",
          recoveries);
    if (raises > 0)
      printf(
          "[avail] %d device(s) already down with no standing alert at service start -- outage raised (a failure "
          "during the stop is still a failure)\n",
          raises);
  }
  next[kPassedKey] = false;
  *state = std::move(next);
  return reported;
}

int ReconcileAvailabilityAt(CDBU* db, ITelemetrySink* sink, int64_t now) {
  if (!db) return -1;
  std::set<int64_t> openDown;
  if (OpenDownDevices(db, &openDown) < 0) return -1;
  if (openDown.empty()) return 0;
  std::vector<AvailabilityRow> rows;
  if (Evaluate(db, &rows) < 0) return -1;
  std::map<int64_t, AvailabilityRow> byDid;
  for (const AvailabilityRow& r : rows) byDid[r.did] = r;
  int cleared = 0;
  for (int64_t did : openDown) {
    auto it = byDid.find(did);
    if (it != byDid.end() && it->second.down) continue;
    AvailabilityRow r;
    if (it != byDid.end()) r = it->second;
    r.did = did;
    if (sink) {
      const std::string who =
          !r.display_name.empty() ? r.display_name : (!r.primary_address.empty() ? r.primary_address : "?");
      Offer(sink,
            AvailabilityEvent(
                r, false, now,
                "device " + who + " up (upgrade reconciliation: it is not down under the current availability rule)"));
    }
    CDBUBindList b;
    b.AddInt64(now);
    b.AddInt64(did);
    if (db->UpdatePrepared("UPDATE nrvn_s_alert SET state='cleared', cleared_at=?, notify_pending=0 WHERE did=? AND "
                           "dpid=0 AND triggered_value='norvane:device.down' AND state IN ('active','acknowledged')",
                           -1, &b) < 0) {
      printf("[db] availability: the stale device-down alert of device %lld could not be cleared (database)\n",
             static_cast<long long>(did));
      continue;
    }
    ++cleared;
  }
  if (cleared > 0)
    printf("[avail] %d stale device-down alert(s) reconciled against the current availability rule\n", cleared);
  return cleared;
}

int ReconcileAvailabilityAtStart(CDBU* db, ITelemetrySink* sink) {
  return ReconcileAvailabilityAt(db, sink, static_cast<int64_t>(time(nullptr)));
}
