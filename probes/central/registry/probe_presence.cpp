// The presence sweep: status changes with expected old statuses in their
// WHERE clauses, an event only for a row that changed, and the status put
// back when the event's incident could not be written.
#include "probes/central/registry/probe_presence.h"

#include <cstdio>
#include <string>
#include <vector>

#include "inventory/devices/builtin_devices.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "telemetry/telemetry_event.h"
#include "telemetry/telemetry_receiver.h"

namespace {

// The sink's answer when the incident of an event could not be written.
constexpr int kIncidentNotWritten = -21;

struct ProbeSilenceRow {
  int64_t pbid = 0;
  std::string name;
  int64_t silentS = 0;
};

int CollectSilence(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  ProbeSilenceRow r;
  r.pbid = CDBU::ColumnInt64(row, 0);
  r.name = CDBU::ColumnText(row, lengths, 1);
  r.silentS = CDBU::ColumnInt64(row, 2);
  static_cast<std::vector<ProbeSilenceRow>*>(user)->push_back(std::move(r));
  return 0;
}

std::vector<ProbeSilenceRow> Rows(CDBU* db, const char* status, const char* comparison, int64_t now, int64_t cutoff) {
  char sql[300];
  snprintf(sql, sizeof sql,
           "SELECT pbid, pbname, %lld - last_seen_at FROM nrvn_s_probe WHERE is_local=0 AND pbid>1 AND status='%s' "
           "%sAND last_seen_at %s %lld",
           static_cast<long long>(now), status, comparison[0] == '<' ? "AND last_seen_at>0 " : "", comparison,
           static_cast<long long>(cutoff));
  std::vector<ProbeSilenceRow> rows;
  if (db->Select(sql, -1, CollectSilence, &rows) < 0) rows.clear();
  return rows;
}

// A probe's name as the log shows it: it came from the probe, so a control
// byte could start a line of its own.
std::string LogName(const std::string& name) {
  std::string out = name.substr(0, 256);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return out;
}

int SetStatus(CDBU* db, int64_t pbid, const char* to, const char* from) {
  char sql[160];
  snprintf(sql, sizeof sql, "UPDATE nrvn_s_probe SET status='%s' WHERE pbid=%lld AND status='%s'", to,
           static_cast<long long>(pbid), from);
  return db->Update(sql, -1);
}

TelemetryEvent ProbeEvent(int64_t now, int64_t did, int32_t severity, const std::string& name, const char* msgid,
                          const std::string& message) {
  TelemetryEvent e;
  e.kind = 4;
  e.ts_unix = now;
  e.did = did;
  e.severity = severity;
  e.host = name;
  e.app = "norvane-probe";
  e.msgid = msgid;
  e.message = message;
  return e;
}

}  // namespace

int ProbeOfflineSweep(CDBU* db, int64_t offlineAfterS, int64_t now, ITelemetrySink* sink, bool hostNetworkDown,
                      int64_t restoredAt) {
  if (!db || now <= 0 || offlineAfterS < 1) return 1;
  if (hostNetworkDown) return 0;
  const int64_t cutoff = now - offlineAfterS;
  if (!(restoredAt > 0 && restoredAt >= cutoff)) {
    for (const ProbeSilenceRow& r : Rows(db, "enrolled", "<", now, cutoff)) {
      int64_t did = 0;
      if (ProbeHealthDeviceId(db, &did, r.pbid) < 0) continue;
      if (SetStatus(db, r.pbid, "offline", "enrolled") != 1 || !sink) continue;
      const std::string message = "Remote probe '" + r.name + "' offline: no contact for " +
                                  std::to_string(static_cast<long long>(r.silentS)) +
                                  "s; its sensors are not judged while it is silent (their charts show Norvane not "
                                  "observing)";
      if (sink->Consume(ProbeEvent(now, did, 3, r.name, "probe.offline", message)) != kIncidentNotWritten) continue;
      const bool back = SetStatus(db, r.pbid, "enrolled", "offline") >= 0;
      LogPrintf("[db] probe '%s' offline: its alert could not be written -- %s\n", LogName(r.name).c_str(),
                back ? "raised again at the next sweep" : "and the probe's status could not be put back (database)");
    }
  }
  for (const ProbeSilenceRow& r : Rows(db, "offline", ">=", now, cutoff)) {
    int64_t did = 0;
    if (ProbeHealthDeviceId(db, &did, r.pbid) < 0) continue;
    if (SetStatus(db, r.pbid, "enrolled", "offline") != 1 || !sink) continue;
    const std::string message = "Remote probe '" + r.name + "' back online";
    if (sink->Consume(ProbeEvent(now, did, 6, r.name, "probe.online", message)) != kIncidentNotWritten) continue;
    const bool back = SetStatus(db, r.pbid, "offline", "enrolled") >= 0;
    LogPrintf("[db] probe '%s' back online: its offline alert could not be cleared -- %s\n", LogName(r.name).c_str(),
              back ? "cleared again at the next sweep" : "and the probe's status could not be put back (database)");
  }
  return 0;
}
