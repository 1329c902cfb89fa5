// The central ingest of shipped items (see central_ingest.h).
#include "probes/central/ingest/central_ingest.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "alerts/event_alert_sink.h"
#include "collect/remote/remote_readings_journal.h"
#include "collect/remote/remote_results_store.h"
#include "collect/results/series_keys.h"
#include "discovery/discovery_finding.h"
#include "flows/flow_store.h"
#include "inventory/devices/discovered_ingest.h"
#include "inventory/devices/ingest_store.h"
#include "inventory/devices/lifecycle/device_removal.h"
#include "poll/reach/reach_records.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/link/probe_clock.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_wire_convert.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "telemetry/flow_record.h"
#include "telemetry/telemetry_event.h"
#include "telemetry/telemetry_receiver.h"

namespace {

constexpr size_t kGuidMax = 40;

std::atomic<int64_t> g_flowLineAt{0};

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

void JsonEscape(const std::string& s, std::string* out) {
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 32) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      *out += b;
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

struct DeviceRow {
  bool found = false;
  int64_t did = 0, owner = 0, vantages = 0;
};

int ReadDeviceRow(void* user, void* row, const unsigned long*, int columns) {
  auto* r = static_cast<DeviceRow*>(user);
  if (r->found || columns < 3) return 0;
  r->found = true;
  r->did = CDBU::ColumnInt64(row, 0);
  r->owner = CDBU::ColumnInt64(row, 1);
  r->vantages = CDBU::ColumnInt64(row, 2);
  return 0;
}

void ResetDeviceRow(void* user) { *static_cast<DeviceRow*>(user) = DeviceRow(); }

}  // namespace

void ForgetIngestLogMemoryForTest() { g_flowLineAt.store(0); }

std::string ProbeHealthJson(const probe_health_t& h, int64_t at) {
  char head[512];
  snprintf(head, sizeof head,
           "{\"at\":%lld,\"spool\":%llu,\"rate\":%.2f,\"cpu\":%.1f,\"mem\":%llu,\"mem_total\":%llu,\"last_seq\":%llu,",
           static_cast<long long>(at), static_cast<unsigned long long>(h.spool), h.rate, h.cpu,
           static_cast<unsigned long long>(h.mem), static_cast<unsigned long long>(h.mem_total),
           static_cast<unsigned long long>(h.last_seq));
  std::string out = head;
  auto b = [](bool v) { return v ? "true" : "false"; };
  char flow[256];
  snprintf(flow, sizeof flow,
           "\"flow\":{\"on\":%s,\"nf_port\":%u,\"sf_port\":%u,\"nf_bound\":%s,\"sf_bound\":%s,\"raw\":%s,"
           "\"raw_dropped\":%llu,\"exporters\":[",
           b(h.flow_on), h.nf_port, h.sf_port, b(h.nf_bound), b(h.sf_bound), b(h.raw),
           static_cast<unsigned long long>(h.raw_dropped));
  out += flow;
  for (pb_size_t i = 0; h.exporters && i < h.exporters_count; ++i) {
    const probe_exporter_t& x = h.exporters[i];
    if (i) out += ",";
    out += "{\"exporter\":\"";
    JsonEscape(Text(x.exporter), &out);
    out += "\",\"proto\":\"";
    JsonEscape(Text(x.proto), &out);
    char nums[256];
    snprintf(nums, sizeof nums, "\",\"packets\":%llu,\"records\":%llu,\"no_record\":%llu,\"unrecognized\":%llu,"
                                "\"last_seen\":%llu}",
             static_cast<unsigned long long>(x.packets), static_cast<unsigned long long>(x.records),
             static_cast<unsigned long long>(x.no_record), static_cast<unsigned long long>(x.unrecognized),
             static_cast<unsigned long long>(x.last_seen));
    out += nums;
  }
  out += "]}}";
  return out;
}

CCentralIngestCDBU::CCentralIngestCDBU(CDBU* db, CProbeRegistry* registry, RemoteResultsStore* results,
                                       CEventAlertSink* sink, FlowStore* flows)
    : db_(db), registry_(registry), results_(results), sink_(sink), flows_(flows) {}

int CCentralIngestCDBU::TouchLimited(const char* guid, int64_t now, bool force) {
  if (!registry_ || !registry_->Database() || !guid) return 0;
  const std::string g = std::string(guid).substr(0, kGuidMax);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = touched_.find(g);
    if (!force && it != touched_.end() && now >= it->second && now - it->second < kTouchEveryS) return 0;
    touched_[g] = now;
  }
  ++statements_;
  return registry_->TouchProbeLastSeen(g.c_str(), now);
}

void CCentralIngestCDBU::TouchProbe(const char* guid) {
  TouchLimited(guid, static_cast<int64_t>(time(nullptr)), true);
}

int64_t CCentralIngestCDBU::ProbeIdForGuid(const char* guid) {
  if (!guid || !registry_) return 0;
  const std::string g = std::string(guid).substr(0, kGuidMax);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = probeIds_.find(g);
    if (it != probeIds_.end()) return it->second;
  }
  int64_t pbid = 0;
  ++statements_;
  const int rc = registry_->LookupProbeId(g.c_str(), &pbid);
  if (rc < 0) return -1;
  if (rc == 0 || pbid <= 0) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  probeIds_[g] = pbid;
  return pbid;
}

void CCentralIngestCDBU::ForgetProbe(const char* guid) {
  if (!guid) return;
  const std::string g = std::string(guid).substr(0, kGuidMax);
  int64_t pbid = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = probeIds_.find(g);
    if (it != probeIds_.end()) pbid = it->second;
    probeIds_.erase(g);
    touched_.erase(g);
    foreign_.erase(g);
    const std::string prefix = std::to_string(pbid) + ":";
    for (auto d = devices_.begin(); d != devices_.end();)
      d = pbid > 0 && d->first.rfind(prefix, 0) == 0 ? devices_.erase(d) : std::next(d);
  }
  // Its readings stay in the results store: acknowledged before it was
  // deleted, they still go into the series at the next poll pass.
  if (pbid > 0 && results_) results_->NoteBatchFlag(pbid, false, 0);
}

void CCentralIngestCDBU::ForgetDevice(const char* deviceGuid) {
  if (!deviceGuid) return;
  const std::string suffix = ":" + std::string(deviceGuid).substr(0, kGuidMax);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto d = devices_.begin(); d != devices_.end();) {
    const std::string& k = d->first;
    const bool match = k.size() >= suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0;
    d = match ? devices_.erase(d) : std::next(d);
  }
}

void ForgetRemovedDevicesIn(CCentralIngestCDBU* ingest) {
  if (!ingest) {
    SetDeviceRemovedListener(nullptr, nullptr);
    return;
  }
  SetDeviceRemovedListener(
      [](void* user, const char* deviceGuid) { static_cast<CCentralIngestCDBU*>(user)->ForgetDevice(deviceGuid); },
      ingest);
}

int64_t CCentralIngestCDBU::TakeForeignDevices(const char* guid) {
  if (!guid) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = foreign_.find(std::string(guid).substr(0, kGuidMax));
  if (it == foreign_.end()) return 0;
  const int64_t n = it->second;
  foreign_.erase(it);
  return n;
}

int CCentralIngestCDBU::LookupDevice(const std::string& deviceGuid, int64_t pbid, int64_t now, DeviceInfo* out) {
  const std::string g = deviceGuid.substr(0, kGuidMax);
  const std::string key = std::to_string(pbid) + ":" + g;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = devices_.find(key);
    if (it != devices_.end() && now >= it->second.at && now - it->second.at < kDeviceCacheS) {
      *out = it->second;
      return out->did > 0 ? 1 : 0;
    }
  }
  CDBUBindList binds;
  binds.AddInt64(pbid);
  binds.AddText(g.c_str(), static_cast<int32_t>(g.size()));
  DeviceRow r;
  ++statements_;
  if (CDBU::SelectBoundWithRetry(db_,
                                 "SELECT d.did, COALESCE(d.monitored_by_probe_id,0), (SELECT COUNT(*) FROM "
                                 "nrvn_s_device_parameter p WHERE p.did=d.did AND p.vantage_pbid=?) FROM "
                                 "nrvn_s_device d WHERE d.guid=?",
                                 -1, &binds, ReadDeviceRow, &r, ResetDeviceRow) < 0 ||
      (r.found && r.did < 0))
    return -1;
  DeviceInfo info;
  info.did = r.found ? r.did : 0;
  info.owner = r.owner;
  info.vantages = r.vantages;
  info.pbid = pbid;
  info.at = now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    devices_[key] = info;
  }
  *out = info;
  return info.did > 0 ? 1 : 0;
}

int CCentralIngestCDBU::StoreMetricBatch(const char* guid, const metric_batch_t* batch, int64_t now) {
  if (!results_ || !batch) return 0;
  const int64_t pbid = ProbeIdForGuid(guid);
  if (pbid < 0) {
    LogPrintf("[db] probe %.40s metric batch NOT landed: the sending probe could not be looked up (the probe "
              "replays it)\n", guid);
    return -1;
  }
  if (pbid == 0) return 0;
  results_->NoteBatchFlag(pbid, batch->batch_flag, now);
  const int64_t shift = ClockShift(guid);
  // A probe's stamp at this server's time (0, no stamp, stays).
  const auto at = [shift](uint64_t ts) { return ts == 0 ? 0 : static_cast<int64_t>(ts) - shift; };
  int64_t foreign = 0;
  std::vector<RemoteJournalReading> readings;
  std::vector<RemoteJournalState> states;
  for (pb_size_t i = 0; batch->devices && i < batch->devices_count; ++i) {
    const metric_device_t& d = batch->devices[i];
    if (!d.device_guid || !d.device_guid[0]) continue;
    DeviceInfo info;
    const int found = LookupDevice(d.device_guid, pbid, now, &info);
    if (found < 0) {
      LogPrintf("[db] probe %.40s metric batch NOT landed: a device could not be looked up (the probe replays "
                "it)\n", guid);
      if (foreign > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        foreign_[std::string(guid).substr(0, kGuidMax)] += foreign;
      }
      return -1;
    }
    if (found == 0) continue;
    // A probe speaks only for the devices it monitors or polls a vantage of.
    if (info.owner != pbid && info.vantages <= 0) {
      ++foreign;
      continue;
    }
    const int64_t did = info.did;
    for (pb_size_t k = 0; d.states && k < d.states_count; ++k) {
      const metric_state_t& s = d.states[k];
      if (!s.code || !s.code[0] || !s.subject || !s.subject[0]) continue;
      results_->StoreInstanceState(pbid, did, ShippedSensorKey(s.code, s.series_id), s.subject, at(s.ts), s.result,
                                   static_cast<int32_t>(s.note), Text(s.reason));
    }
    bool tried = false, reached = false;
    for (pb_size_t k = 0; d.samples && k < d.samples_count; ++k) {
      const metric_sample_t& s = d.samples[k];
      if (!s.code || !s.code[0]) continue;
      tried = reached = true;
      readings.push_back(RemoteJournalReading{did, ShippedSensorKey(s.code, s.series_id), Text(s.instance),
                                              Text(s.label), at(s.ts),
                                              s.elapsed_ms == 0 ? -1 : static_cast<int64_t>(s.elapsed_ms), s.value});
    }
    std::string detail;
    bool haveDetail = false;
    for (pb_size_t k = 0; d.states && k < d.states_count; ++k) {
      const metric_state_t& s = d.states[k];
      if (!s.code || !s.code[0] || (s.subject && s.subject[0])) continue;
      states.push_back(RemoteJournalState{did, ShippedSensorKey(s.code, s.series_id), at(s.ts), s.result,
                                          static_cast<int32_t>(s.note), Text(s.reason)});
      if (s.result == -3) continue;
      tried = true;
      if (s.result >= 0 || s.result == -2) reached = true;
      if (s.result < 0 && s.result != -2 && !haveDetail) {
        detail = Text(s.reason);
        haveDetail = true;
      }
    }
    if (tried) {
      if (!reached && detail.empty()) detail = "no answer to polling";
      // 0: an unchanged outcome the reach writer kept from the database.
      if (RecordDeviceReach(db_, reached, did, pbid, now, "poll", reached ? std::string() : detail, 0) != 0)
        ++statements_;
    }
  }
  if (foreign > 0) {
    std::lock_guard<std::mutex> lock(mu_);
    foreign_[std::string(guid).substr(0, kGuidMax)] += foreign;
  }
  // The states and readings as one record of the journal (the readings
  // after the states: a reading and a failure of one time keep the
  // reading, as when they come in two batches).
  std::string why;
  if (journal_) {
    if (journal_->StoreBatch(pbid, readings, states, &why) != 0) {
      NoteJournalFailure(guid, why);
      return -1;
    }
  } else {
    for (const RemoteJournalState& x : states)
      results_->StoreSensorState(pbid, x.did, x.code, x.time, x.result, x.note, x.reason);
    for (const RemoteJournalReading& r : readings)
      results_->StoreReading(pbid, r.did, r.code, r.instance, r.label, r.time, r.elapsed, r.value);
  }
  return 0;
}

void CCentralIngestCDBU::NoteJournalFailure(const char* guid, const std::string& why) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  int64_t last = journalLineAt_.load();
  if ((last == 0 || now - last >= 60 || now < last) && journalLineAt_.compare_exchange_strong(last, now))
    LogPrintf("[probes] probe %.40s readings NOT acknowledged: the remote readings journal could not take them (%s) "
              "-- the probe sends them again\n",
              guid, why.c_str());
}

int CCentralIngestCDBU::MakeDurable(const char* guid, uint64_t mark) {
  // The probe's events first: the event store commits what it was given
  // (one that cannot says so in its own log: its loss does not hold up the
  // probe's other items).
  if (sink_ && eventsSinceFlush_.exchange(0) > 0) sink_->Control(kTelemetryControlFlush);
  const std::string g = guid ? std::string(guid).substr(0, kGuidMax) : std::string();
  std::string why;
  if (journal_) {
    journal_->TrimFlows();
    if (!g.empty() && journal_->NoteAcknowledged(g, mark, &why) != 0) {
      NoteJournalFailure(guid, why);
      return -1;
    }
    if (journal_->MakeDurable(&why) == 0) return 0;
    NoteJournalFailure(guid ? guid : "(all)", why);
    return -1;
  }
  // Without a journal the probe's row keeps the mark at once.
  CDBU* db = registry_ ? registry_->Database() : nullptr;
  if (!db || g.empty()) return 0;
  CDBUBindList binds;
  binds.AddInt64(static_cast<int64_t>(mark));
  binds.AddText(g.c_str(), static_cast<int32_t>(g.size()));
  binds.AddInt64(static_cast<int64_t>(mark));
  ++statements_;
  return db->UpdatePrepared("UPDATE nrvn_s_probe SET last_acked_seq=? WHERE guid=? AND COALESCE(last_acked_seq,0) < ?",
                            -1, &binds) < 0
             ? -1
             : 0;
}

uint64_t CCentralIngestCDBU::AcknowledgedMark(const char* guid) {
  if (!journal_ || !guid) return 0;
  return journal_->AcknowledgedMark(std::string(guid).substr(0, kGuidMax));
}

int64_t CCentralIngestCDBU::NoteProbeClock(const char* guid, int64_t skewMs) {
  if (!guid) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  ProbeClockSkew& c = clocks_[std::string(guid).substr(0, kGuidMax)];
  const int64_t before = c.skewMs;
  c.skewMs = skewMs;
  // The stamps move by another second only when the clock did: a second's
  // noise of the measurement does not place one session's readings a
  // second apart from the last one's.
  const int64_t shift = ProbeClockShiftS(skewMs);
  if (shift == 0 || c.shiftS == 0 || std::abs(skewMs - c.shiftS * 1000) >= 1000) c.shiftS = shift;
  c.at = static_cast<int64_t>(time(nullptr));
  return before;
}

bool CCentralIngestCDBU::ProbeClock(const char* guid, int64_t* skewMs, int64_t* at, int64_t* shiftS) {
  if (!guid) return false;
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = clocks_.find(std::string(guid).substr(0, kGuidMax));
  if (it == clocks_.end()) return false;
  if (skewMs) *skewMs = it->second.skewMs;
  if (at) *at = it->second.at;
  if (shiftS) *shiftS = it->second.shiftS;
  return true;
}

int64_t CCentralIngestCDBU::ClockShift(const char* guid) {
  if (!guid) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = clocks_.find(std::string(guid).substr(0, kGuidMax));
  return it == clocks_.end() ? 0 : it->second.shiftS;
}

void CCentralIngestCDBU::DroppedReadings(std::unordered_map<int64_t, uint64_t>* out) {
  if (results_)
    results_->DroppedReadingsByProbe(out);
  else
    out->clear();
}

int CCentralIngestCDBU::StoreEvents(const char* guid, const probe_events_t* events, int64_t now) {
  if (!sink_ || !events) return 0;
  const int64_t shift = ClockShift(guid);
  for (pb_size_t i = 0; events->items && i < events->items_count; ++i) {
    const probe_event_t& item = events->items[i];
    TelemetryEvent e;
    e.ts_unix = item.ts ? static_cast<int64_t>(item.ts) - shift : now;
    e.host = std::string(guid).substr(0, kGuidMax);
    e.app = "norvane-probe";
    if (item.which_detail == probe_event_t_log_line_tag && item.detail.log_line) {
      const uint32_t level = item.detail.log_line->level;
      e.kind = 5;
      e.severity = level == 0 ? 6 : level == 1 ? 4 : level == 2 ? 3 : 2;
      e.msgid = level == 0 ? "log.note" : level == 1 ? "log.warn" : level == 2 ? "log.error" : "log.critical";
      e.message = Text(item.detail.log_line->text);
    } else if (item.which_detail == probe_event_t_device_state_tag && item.detail.device_state) {
      const bool up = item.detail.device_state->up;
      const char* device = item.detail.device_state->device_guid;
      e.kind = 4;
      e.severity = up ? 6 : 3;
      e.msgid = up ? "device.up" : "device.down";
      e.message = "device " + std::string(device && device[0] ? device : "?") + (up ? " up" : " down") +
                  " (observed by probe)";
    } else {
      continue;
    }
    sink_->Consume(e);
    eventsSinceFlush_.fetch_add(1);
  }
  return 0;
}

int CCentralIngestCDBU::StoreFinding(const char* guid, const disc_finding_wire_t* wire, int64_t now) {
  if (!db_ || !wire) return 0;
  disc_finding_t finding;
  DiscFindingFromWire(*wire, &finding);
  std::vector<ingest_host_t> hosts;
  if (RemoteHostsToDiscovered(finding, &hosts) != 0 || hosts.empty()) return 0;
  int64_t pbid = 0;
  ++statements_;
  const int rc = registry_ ? registry_->LookupProbeId(guid, &pbid) : -1;
  if (rc < 0) {
    LogPrintf("[db] probe %.40s finding NOT landed: the probe's id could not be read (the probe replays it)\n", guid);
    return -1;
  }
  if (rc == 0 || pbid <= 0) return 0;
  CIngestStoreCDBU store(db_);
  IngestCounters counters;
  store.IngestDiscoveredHosts(pbid, now, hosts, &counters);
  if (counters.names_replaced > 0 || counters.replacements_refused > 0 || counters.insert_failed > 0) {
    char tail[128] = "";
    if (counters.insert_failed > 0)
      snprintf(tail, sizeof tail, ", %d device(s) could not be created (see the earlier INSERT failed line)",
               counters.insert_failed);
    LogPrintf("[central] probe %.40s finding: %d device(s) renamed by discovery, %d name(s) too long for the "
              "column%s\n", guid, counters.names_replaced, counters.replacements_refused, tail);
  }
  return 0;
}

int CCentralIngestCDBU::StoreHealth(const char* guid, const probe_health_t* health, int64_t now) {
  if (!registry_ || !health) return 0;
  std::vector<std::string> addresses;
  for (pb_size_t i = 0; health->addresses && i < health->addresses_count; ++i)
    if (health->addresses[i] && health->addresses[i][0]) addresses.emplace_back(health->addresses[i]);
  if (!addresses.empty()) {
    ++statements_;
    registry_->ReplaceProbeAddresses(guid, addresses, now);
  }
  const std::string json = ProbeHealthJson(*health, now);
  ++statements_;
  registry_->StoreProbeHealth(guid, json.c_str(), now);
  std::lock_guard<std::mutex> lock(mu_);
  touched_[std::string(guid).substr(0, kGuidMax)] = now;
  return 0;
}

int CCentralIngestCDBU::StoreFlowSummary(const char* guid, const flow_summary_batch_t* batch) {
  if (!flows_ || !batch || !registry_) return 0;
  const int64_t pbid = ProbeIdForGuid(guid);
  if (pbid <= 0) return 0;
  std::vector<FlowSummaryRow> rows;
  for (pb_size_t i = 0; batch->rows && i < batch->rows_count; ++i) {
    const flow_summary_row_t& w = batch->rows[i];
    FlowSummaryRow r;
    r.kind = static_cast<int32_t>(w.dimension);
    r.exporter_ip = Text(w.text_a);
    r.a = Text(w.text_b);
    r.b = Text(w.text_c);
    r.proto = static_cast<uint8_t>(w.protocol);
    r.dst_port = static_cast<uint16_t>(w.port_b);
    r.dscp = static_cast<uint8_t>(w.extra);
    r.if_index = w.port_a;
    r.bytes = static_cast<int64_t>(w.count_a);
    r.packets = static_cast<int64_t>(w.count_b);
    r.out_bytes = static_cast<int64_t>(w.count_c);
    rows.push_back(std::move(r));
  }
  // A skewed probe's period at this server's time, by whole periods so
  // that it stays one of this server's periods.
  const int64_t period = batch->period_s > 0 ? static_cast<int64_t>(batch->period_s) : 0;
  int64_t start = static_cast<int64_t>(batch->period_start);
  if (const int64_t shift = ClockShift(guid); shift != 0 && period > 0)
    start -= (shift >= 0 ? (shift + period / 2) / period : -((-shift + period / 2) / period)) * period;
  // the rows stored, 0 for an empty batch, -1 when nothing was stored
  if (flows_->StoreProbeSummary(pbid, start, static_cast<int32_t>(batch->period_s), rows) < 0) {
    const int64_t now = static_cast<int64_t>(time(nullptr));
    int64_t last = g_flowLineAt.load();
    if ((last == 0 || now - last >= 60 || now < last) && g_flowLineAt.compare_exchange_strong(last, now))
      LogPrintf("[flows] probe %.40s flow summary batch could not be stored in the flow store -- its rows are "
                "dropped (the probe's other data keeps landing)\n", guid);
  }
  return 0;
}

namespace {

FlowRecord ToFlowRecord(const RemoteJournalFlow& f) {
  FlowRecord r;
  r.exporter_ip = f.exporter;
  r.src = f.src;
  r.dst = f.dst;
  r.src_port = f.srcPort;
  r.dst_port = f.dstPort;
  r.proto = f.proto;
  r.tos = f.tos;
  r.in_if = f.inIf;
  r.out_if = f.outIf;
  r.bytes = f.bytes;
  r.packets = f.packets;
  r.ts_unix = f.time;
  return r;
}

}  // namespace

RemoteJournalFlowSink JournalFlowSink(FlowStore* flows) {
  RemoteJournalFlowSink sink;
  if (!flows) return sink;
  sink.context = flows;
  sink.newestWrittenMinute = [](void* c, int64_t pbid) { return static_cast<FlowStore*>(c)->NewestWrittenMinute(pbid); };
  sink.heldFrom = [](void* c) { return static_cast<FlowStore*>(c)->HeldFrom(); };
  sink.written = [](void* c, int64_t pbid, int64_t minute, uint64_t seq) {
    return static_cast<FlowStore*>(c)->FlowItemWritten(pbid, minute, static_cast<int64_t>(seq));
  };
  sink.add = [](void* c, int64_t pbid, uint64_t seq, const std::vector<RemoteJournalFlow>& list) {
    std::vector<FlowRecord> records;
    records.reserve(list.size());
    for (const RemoteJournalFlow& f : list) records.push_back(ToFlowRecord(f));
    static_cast<FlowStore*>(c)->AddRecords(records.data(), records.size(), pbid, static_cast<int64_t>(seq));
  };
  return sink;
}

void CCentralIngestCDBU::SetJournal(CRemoteReadingsJournal* journal) {
  journal_ = journal;
  if (journal_) journal_->SetFlowSink(JournalFlowSink(flows_));
}

int CCentralIngestCDBU::StoreFlowRaw(const char* guid, uint64_t seq, const flow_raw_batch_t* batch, int64_t now) {
  if (!flows_ || !batch || !registry_) return 0;
  const int64_t pbid = ProbeIdForGuid(guid);
  if (pbid <= 0) return 0;
  const int64_t shift = ClockShift(guid);
  std::vector<RemoteJournalFlow> flows;
  flows.reserve(batch->records ? batch->records_count : 0);
  for (pb_size_t i = 0; batch->records && i < batch->records_count; ++i) {
    const flow_raw_record_t& w = batch->records[i];
    RemoteJournalFlow f;
    f.exporter = Text(w.exporter);
    f.src = Text(w.src_addr);
    f.dst = Text(w.dst_addr);
    f.srcPort = static_cast<uint16_t>(w.src_port);
    f.dstPort = static_cast<uint16_t>(w.dst_port);
    f.proto = static_cast<uint8_t>(w.protocol);
    f.tos = static_cast<uint8_t>(w.tos);
    f.inIf = w.in_if;
    f.outIf = w.out_if;
    f.bytes = w.bytes;
    f.packets = w.packets;
    f.time = w.time ? static_cast<int64_t>(w.time) - shift : 0;
    flows.push_back(std::move(f));
  }
  if (journal_) {
    // Journalled, and held there until the flow store has written their
    // minute: acknowledged, they outlive a restart.
    std::string why;
    if (journal_->StoreRawFlows(std::string(guid).substr(0, kGuidMax), seq, pbid, flows, &why) != 0) {
      NoteJournalFailure(guid, why);
      return -1;
    }
  } else {
    for (const RemoteJournalFlow& f : flows) flows_->AddRecord(ToFlowRecord(f), pbid);
  }
  flows_->Flush(now);
  return 0;
}

int CCentralIngestCDBU::StoreItem(const char* guid, uint64_t seq, const probe_envelope_t* envelope) {
  if (!guid || !envelope) return 0;
  if (stopped_.load()) return -1;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  int rc = 0;
  switch (envelope->which_body) {
    case kBodyMetricBatch:
      rc = StoreMetricBatch(guid, envelope->body.metric_batch, now);
      break;
    case kBodyProbeEvents:
      rc = StoreEvents(guid, envelope->body.probe_events, now);
      break;
    case kBodyDiscFinding:
      rc = StoreFinding(guid, envelope->body.disc_finding, now);
      break;
    case kBodyProbeHealth:
      if (!envelope->body.probe_health) return 0;
      return StoreHealth(guid, envelope->body.probe_health, now);
    case kBodyFlowSummaryBatch:
      rc = StoreFlowSummary(guid, envelope->body.flow_summary_batch);
      break;
    case kBodyFlowRawBatch:
      rc = StoreFlowRaw(guid, seq, envelope->body.flow_raw_batch, now);
      break;
    default:
      break;
  }
  TouchLimited(guid, now, false);
  return rc;
}
