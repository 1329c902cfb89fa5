// The probe-health collector over nrvn_s_probe.
#include "inventory/devices/builtin/probe_health_collector.h"

#include <ctime>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/settings_text.h"
#include "inventory/devices/builtin/probe_health_metric.h"
#include "inventory/devices/builtin_devices.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr char kProbeHealthPrefix[] = "norvane-probe-";

struct probe_state_t {
  std::string status;
  int64_t lastSeenAt = 0;
  std::string lastHealth;
  std::string guid;
};

int CollectProbeRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  probe_state_t p;
  p.status = CDBU::ColumnText(row, lengths, 0);
  p.lastSeenAt = CDBU::ColumnInt64(row, 1);
  p.lastHealth = CDBU::ColumnText(row, lengths, 2);
  p.guid = CDBU::ColumnText(row, lengths, 3);
  static_cast<std::vector<probe_state_t>*>(user)->push_back(std::move(p));
  return 0;
}

void ResetProbeRows(void* user) { static_cast<std::vector<probe_state_t>*>(user)->clear(); }

int NotJudged() {
  CollectNote note;
  note.code = CollectNote::kNotJudged;
  note.reason = "Not judged: the probe's state could not be read from the database";
  note.Publish();
  return -3;
}

}  // namespace

int CollectProbeHealth(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  CDBU* db = static_cast<CDBU*>(context);
  if (!readings || job.method != "probehealth" || !db) return -1;
  const std::string metric = SettingGet(job.cfg, "metric", "");
  if (metric.empty() || job.did <= 0) return -1;

  std::string guid;
  if (CDBU::SelectFirstText(db,
                            "SELECT COALESCE(guid,'') FROM nrvn_s_device WHERE did=" +
                                std::to_string(static_cast<long long>(job.did)),
                            &guid) < 0)
    return NotJudged();
  guid = TrimTrailingBlanks(guid);
  if (guid.size() <= sizeof kProbeHealthPrefix - 1 || guid.compare(0, sizeof kProbeHealthPrefix - 1, kProbeHealthPrefix) != 0)
    return -1;

  static const char kProbes[] =
      "SELECT COALESCE(status,''), COALESCE(last_seen_at,0), COALESCE(last_health,'{}'), COALESCE(guid,'') FROM "
      "nrvn_s_probe WHERE is_local = 0 AND pbid > 1";
  std::vector<probe_state_t> probes;
  if (CDBU::SelectWithRetry(db, kProbes, static_cast<int32_t>(sizeof kProbes - 1), CollectProbeRow, &probes,
                            ResetProbeRows) < 0)
    return NotJudged();
  const probe_state_t* match = nullptr;
  for (const probe_state_t& p : probes) {
    const std::string trimmed = TrimTrailingBlanks(p.guid);
    if (!trimmed.empty() && ProbeHealthDeviceGuid(trimmed) == guid) {
      match = &p;
      break;
    }
  }
  if (!match) return -1;

  double value = 0;
  if (!ProbeHealthMetricValue(metric, match->status, match->lastSeenAt, match->lastHealth,
                              static_cast<int64_t>(time(nullptr)), &value))
    return -1;
  nv_reading_t reading = ReadingInit();
  reading.value = value;
  readings->push_back(reading);
  return 0;
}
