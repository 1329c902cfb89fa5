// The host network canary: verdict transitions, events and the all-clear.
#include "alerts/canary/network_canary.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "inventory/devices/builtin_devices.h"
#include "platform/net/interface_list.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "telemetry/telemetry_receiver.h"
#include "web/format/value_format.h"

namespace {

constexpr int kWriteDidNotLand = -21;

struct StandingOffline {
  bool found = false;
  int64_t raised_at = 0;
  std::string severity;
};

int TakeStanding(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  StandingOffline* s = static_cast<StandingOffline*>(user);
  s->found = true;
  s->raised_at = CDBU::ColumnInt64(row, 0);
  s->severity = CDBU::ColumnText(row, lengths, 1);
  return 0;
}

void ForgetStanding(void* user) { *static_cast<StandingOffline*>(user) = StandingOffline(); }

TelemetryEvent CanaryEvent(bool down, int64_t did, int64_t now) {
  TelemetryEvent e;
  e.kind = 4;
  e.ts_unix = now;
  e.did = did;
  e.app = "norvane";
  e.severity = down ? 2 : 6;
  e.msgid = down ? "monitor.offline" : "monitor.online";
  e.message = down ? "monitoring host network offline -- no operational non-loopback interface; remote device polling "
                     "is frozen until it returns"
                   : "monitoring host network restored -- device polling and alerting resumed";
  return e;
}

// 0 written, -1 not.
// The message tells the outage from raisedAt to restoredAt.
int WriteAllClear(CDBU* db, int64_t did, int64_t raisedAt, int64_t restoredAt, const std::string& storedSeverity,
                  int64_t now) {
  const std::string severity = storedSeverity.empty() ? "critical" : storedSeverity;
  char message[256];
  snprintf(message, sizeof message,
           "monitoring host network restored -- remote monitoring was blind for %s (from %lld to %lld, unix); frozen "
           "sensors have resumed",
           BlindDurationText(restoredAt - raisedAt).c_str(), static_cast<long long>(raisedAt),
           static_cast<long long>(restoredAt));
  const std::string key = "norvane:monitor.online";
  CDBUBindList b;
  b.AddText(severity.c_str(), -1);
  b.AddText(message, -1);
  b.AddInt64(now);
  b.AddInt64(did);
  b.AddText(key.c_str(), -1);
  const int n = db->UpdatePrepared(
      "UPDATE nrvn_s_alert SET severity=?, message=?, state='active', notify_pending=1, last_seen=?, "
      "occurrences=COALESCE(occurrences,1)+1 WHERE did=? AND dpid=0 AND triggered_value=? AND state IN "
      "('active','acknowledged')",
      -1, &b);
  if (n < 0) {
    printf(
        "[netcanary] the monitor-online alert could not be updated (database); no second all-clear row is "
        "written\n");
    return -1;
  }
  if (n > 0) return 0;
  CDBUBindList ins;
  ins.AddInt64(did);
  ins.AddText(severity.c_str(), -1);
  ins.AddText(key.c_str(), -1);
  ins.AddText(message, -1);
  ins.AddInt64(now);
  ins.AddInt64(now);
  ins.AddInt64(4);
  int64_t aid = 0;
  return db->InsertPrepared(
             "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, "
             "notify_pending, last_seen, occurrences, source_label, ev_kind) VALUES (?, 0, ?, 'active', ?, ?, ?, 1, ?, "
             "1, 'norvane', ?)",
             -1, &ins, &aid) < 0
             ? -1
             : 0;
}

}  // namespace

bool HostNetworkDown() {
  std::vector<nv_interface_t> list;
  std::string reason;
  if (ListInterfaces(&list, &reason) < 0) return false;
  for (const nv_interface_t& i : list)
    if (!i.loopback && i.up && i.running) return false;
  return true;
}

bool IsLocalAddress(const std::string& address) {
  if (address.empty()) return true;
  std::string a;
  for (char c : address)
    if (c != '[' && c != ']') a += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return a == "localhost" || a.rfind("127.", 0) == 0 || a == "::1" || a == "0:0:0:0:0:0:0:1";
}

bool NeedsNoNetwork(const std::string& address, const std::string& method) {
  if (method == "composite") return false;
  if (IsLocalAddress(address)) return true;
  if (method.empty()) return false;
  return method == "self" || method == "events" || method == "probehealth";
}

std::string BlindDurationText(int64_t d) { return FormatDuration(static_cast<double>(d < 0 ? 0 : d)); }

int NetworkCanaryCheck(CDBU* db, ITelemetrySink* sink, bool down, CanaryState* state, int64_t now) {
  if (!state) return 0;
  const int32_t given = down ? 1 : 0;
  int e = 0;
  bool onlyTheAllClear = false;
  if (state->verdict == given) {
    if (state->pending == 0 && !state->clearPending) return 0;
    onlyTheAllClear = state->pending == 0;
    e = state->pending == 2 ? -1 : 1 - state->verdict;
  } else {
    e = state->verdict;
    state->verdict = given;
    state->since = down ? now : 0;
    state->pending = 0;
  }
  const int32_t failValue = e < 0 ? 2 : 1;
  auto fail = [&](const char* reason) {
    if (state->pending == 0)
      printf("[db] netcanary: the %s event could not be recorded (%s) -- offered again every cycle\n",
             down ? "monitor.offline" : "monitor.online", reason);
    state->pending = failValue;
  };

  int64_t did = 0;
  if (db) {
    const int found = SelfDeviceId(db, &did);
    if (found < 0) {
      fail("the Norvane server device could not be read");
      return 0;
    }
    if (found == 0) did = 0;
  }

  int result = 0;
  if (state->clearPending && db &&
      WriteAllClear(db, did, state->clearRaisedAt, state->clearRestoredAt, state->clearSeverity, now) == 0) {
    state->clearPending = false;
    result = 1;
  }
  if (onlyTheAllClear) return result;

  if (down) {
    if (!sink) {
      state->pending = 0;
      return result;
    }
    if (sink->Consume(CanaryEvent(true, did, now)) == kWriteDidNotLand)
      fail("the monitor.offline alert could not be written");
    else
      state->pending = 0;
    return 1;
  }

  StandingOffline standing;
  if (db) {
    const std::string sql =
        "SELECT raised_at, COALESCE(severity,'') FROM nrvn_s_alert WHERE dpid=0 AND did=" + std::to_string(did) +
        " AND triggered_value='norvane:monitor.offline' AND state IN ('active','acknowledged')";
    if (CDBU::SelectWithRetry(db, sql.c_str(), -1, TakeStanding, &standing, ForgetStanding) < 0) {
      fail("the standing incident could not be read");
      return result;
    }
  }
  if (e >= 0 || standing.found) {
    if (sink && sink->Consume(CanaryEvent(false, did, now)) == kWriteDidNotLand) {
      fail("the monitor.offline alert could not be cleared");
      return 1;
    }
    if (standing.found && db && WriteAllClear(db, did, standing.raised_at, now, standing.severity, now) < 0) {
      state->clearPending = true;
      state->clearRaisedAt = standing.raised_at;
      state->clearRestoredAt = now;
      state->clearSeverity = standing.severity;
    }
    state->pending = 0;
    return 1;
  }
  state->pending = 0;
  return result;
}
