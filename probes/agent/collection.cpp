// The probe's collectors, its collection pass, the metric batches and the
// health beat.
#include "probes/agent/collection.h"

#include <pb.h>
#include <pb_decode.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "collect/collect_context.h"
#include "collect/collect_note.h"
#include "collect/collect_stop.h"
#include "collect/results/poll_timing.h"
#include "collect/results/series_keys.h"
#include "collect/results/schedule_key.h"
#include "collectors/net/directory/directory_collectors.h"
#include "collectors/net/host/host_collectors.h"
#include "collectors/net/industrial/industrial_collectors.h"
#include "collectors/net/mail/mail_collector.h"
#include "collectors/net/stores/store_collectors.h"
#include "poll/pool/poll_pool.h"
#include "probes/agent/flows/probe_flow_collector.h"
#include "probes/agent/plan_sink.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/spool/spool.h"
#include "probes/link/probe_envelope.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "protocols/http/http_collector.h"
#include "protocols/snmp/snmp_batch_collector.h"
#include "protocols/wmi/wmi_collector.h"
#include "service/config/config.h"
#include "service/crash/crash_guard.h"
#include "service/log/log.h"
#include "service/net/socket_helpers.h"
#include "service/process/process_helpers.h"

namespace {

constexpr int kMaxBeatAddresses = 8;

int32_t EffectiveCollectorTimeout(const std::string& method, int32_t defaultMs, int32_t collectTimeoutMs) {
  const int32_t cls = CollectMethodClass(method);
  if (cls == 1) return 1500;
  if (cls == 2) return collectTimeoutMs > 0 ? collectTimeoutMs : defaultMs;
  return defaultMs;
}

struct LocalIds {
  std::mutex mutex;
  std::map<std::string, int64_t> byGuid;
  std::map<int64_t, std::string> byId;
  int64_t next = 1;
};

LocalIds& Ids() {
  static LocalIds ids;
  return ids;
}

int32_t StateStatus(int32_t rc) {
  if (rc >= 0) return 0;
  if (rc == -2 || rc == -3) return rc;
  return -1;
}

uint32_t StateKind(int32_t rc, int32_t noteCode) {
  if (rc >= 0) return 0;
  if (noteCode < 0 || (noteCode > 3 && noteCode != 5)) return 3;
  return static_cast<uint32_t>(noteCode);
}

uint32_t ElapsedMs(int64_t ms) {
  if (ms < 0) return 0;
  return ms > 4294967295LL ? 4294967295u : static_cast<uint32_t>(ms);
}

struct DeviceRows {
  std::vector<metric_sample_t> samples;
  std::vector<metric_state_t> states;
};

template <typename T>
T* CopyArray(const std::vector<T>& rows) {
  if (rows.empty()) return nullptr;
  T* out = static_cast<T*>(malloc(sizeof(T) * rows.size()));
  if (out) std::copy(rows.begin(), rows.end(), out);
  return out;
}

int64_t SystemClock() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace

void RegisterAgentCollectors(AgentCollectorSet* set, const CNVConfig& config) {
  set->collectTimeoutMs = config.collecttimeout > 0 ? std::clamp<int32_t>(config.collecttimeout, 2000, 120000) : 0;
  set->logReadings = config.logreadings != 0;
  const int32_t ct = set->collectTimeoutMs;
  set->snmp.community = "public";
  set->snmp.timeoutMs = EffectiveCollectorTimeout("snmp", 1500, ct);
  set->icmp.timeoutMs = EffectiveCollectorTimeout("icmp", 1000, ct);
  set->tcpMs = EffectiveCollectorTimeout("tcp", 2000, ct);
  set->dnsMs = EffectiveCollectorTimeout("dns", 3000, ct);
  set->ntpMs = EffectiveCollectorTimeout("ntp", 3000, ct);
  set->sql.timeoutMs = EffectiveCollectorTimeout("sql", 4000, ct);
  set->ssh.timeoutMs = EffectiveCollectorTimeout("ssh", 8000, ct);
  set->httpMs = EffectiveCollectorTimeout("http", 5000, ct);
  set->modbusMs = EffectiveCollectorTimeout("modbus", 5000, ct);
  set->opcuaMs = EffectiveCollectorTimeout("opcua", 5000, ct);
  set->sipMs = EffectiveCollectorTimeout("sip", 5000, ct);
  set->prometheusMs = EffectiveCollectorTimeout("prometheus", 5000, ct);
  set->storeMs = EffectiveCollectorTimeout("redis", 5000, ct);
  set->directoryMs = EffectiveCollectorTimeout("ldap", 5000, ct);
  set->mqttMs = EffectiveCollectorTimeout("mqtt", 8000, ct);
  set->mail.timeoutMs = EffectiveCollectorTimeout("mail", 8000, ct);
  set->wmi.timeout_ms = config.wmitimeout > 0 ? std::clamp<int32_t>(config.wmitimeout, 2000, 30000) : 10000;

  CCollectorRegistry& r = set->registry;
  r.RegisterCollector("snmp", CollectSnmp, &set->snmp, 0);
  r.SetBatchCollector("snmp", CollectSnmpBatch);
  r.RegisterCollector("icmp", CollectIcmp, &set->icmp, 0);
  r.RegisterCollector("tcp", CollectTcp, &set->tcpMs, 0);
  r.RegisterCollector("sql", CollectSql, &set->sql, 0);
  r.RegisterCollector("ssh", CollectSsh, &set->ssh, 0);
  r.RegisterCollector("http", CollectHttp, &set->httpMs, 0);
  r.RegisterCollector("journey", CollectJourney, nullptr, 0);
  r.RegisterCollector("ipmi", CollectIpmi, nullptr, 0);
  r.RegisterCollector("dns", CollectDns, &set->dnsMs, 0);
  r.RegisterCollector("ntp", CollectNtp, &set->ntpMs, 0);
  r.RegisterCollector("wmi", CollectWmi, &set->wmi, 0);
  r.SetBatchCollector("wmi", CollectWmiBatch);
  r.RegisterCollector("modbus", CollectModbus, &set->modbusMs, 0);
  r.RegisterCollector("opcua", CollectOpcUa, &set->opcuaMs, 0);
  r.RegisterCollector("sip", CollectSip, &set->sipMs, 0);
  r.RegisterCollector("prometheus", CollectPrometheus, &set->prometheusMs, 0);
  r.RegisterCollector("redis", CollectRedis, &set->storeMs, 0);
  r.RegisterCollector("mongodb", CollectMongodb, &set->storeMs, 0);
  r.RegisterCollector("ldap", CollectLdap, &set->directoryMs, 0);
  r.RegisterCollector("radius", CollectRadius, &set->directoryMs, 0);
  r.RegisterCollector("mqtt", CollectMqtt, &set->mqttMs, 0);
  r.RegisterCollector("mail", CollectMail, &set->mail, 0);
}

void AgentCollectorTimeouts(const AgentCollectorSet& set, std::vector<CollectorTimeoutItem>* out) {
  out->clear();
  for (const CollectorEntry& e : set.registry.Entries()) {
    CollectorTimeoutItem item{e.name, CollectMethodClass(e.name), -1};
    if (item.methodClass == 0) continue;
    if (item.methodClass == 3) item.timeoutMs = set.wmi.timeout_ms;
    else if (e.name == "snmp") item.timeoutMs = set.snmp.timeoutMs;
    else if (e.name == "icmp") item.timeoutMs = set.icmp.timeoutMs;
    else if (e.name == "sql") item.timeoutMs = set.sql.timeoutMs;
    else if (e.name == "ssh") item.timeoutMs = set.ssh.timeoutMs;
    else if (e.context) item.timeoutMs = *static_cast<const int32_t*>(e.context);
    out->push_back(item);
  }
}

std::vector<std::string> AgentAnnouncedMethods(const AgentCollectorSet& set) {
  std::vector<std::string> out;
  for (const CollectorEntry& e : set.registry.Entries())
    if (e.fn && e.name != "wmi") out.push_back(e.name);
  return out;
}

int64_t LocalDeviceId(const std::string& guid) {
  LocalIds& ids = Ids();
  std::lock_guard<std::mutex> lock(ids.mutex);
  auto it = ids.byGuid.find(guid);
  if (it != ids.byGuid.end()) return it->second;
  const int64_t id = ids.next++;
  ids.byGuid[guid] = id;
  ids.byId[id] = guid;
  return id;
}

bool LocalDeviceGuid(int64_t id, std::string* guid) {
  LocalIds& ids = Ids();
  std::lock_guard<std::mutex> lock(ids.mutex);
  auto it = ids.byId.find(id);
  if (it == ids.byId.end()) return false;
  *guid = it->second;
  return true;
}

int64_t NextDueTime(int64_t interval, int64_t now) {
  if (interval <= 0) interval = 60;
  const int64_t offset = interval > 15 ? 15 : interval / 2;
  if (now < 0) return interval - offset;
  return now - ((now + offset) % interval) + interval;
}

int BuildMetricBatch(const std::vector<std::string>& guids, const std::vector<std::string>& codes,
                     const std::vector<PollResult>& results, int64_t passTime, metric_batch_t* batch, int* samples,
                     int* withoutReading, const std::vector<int64_t>& series) {
  *batch = metric_batch_t_init_zero;
  *samples = 0;
  *withoutReading = 0;
  std::map<std::string, DeviceRows> devices;
  const uint64_t ts = static_cast<uint64_t>(passTime < 0 ? 0 : passTime);
  for (size_t i = 0; i < results.size() && i < guids.size() && i < codes.size(); ++i) {
    const PollResult& r = results[i];
    if (!r.finished) continue;
    DeviceRows& rows = devices[guids[i]];
    const uint32_t elapsed = ElapsedMs(r.elapsed_ms);
    const uint64_t seriesId = i < series.size() && series[i] > 0 ? static_cast<uint64_t>(series[i]) : 0;
    if (r.rc < 0 || r.readings.empty()) {
      metric_state_t state = metric_state_t_init_zero;
      state.code = NewCString(codes[i].c_str());
      state.ts = ts;
      state.result = StateStatus(r.rc);
      state.note = StateKind(r.rc, r.note.code);
      state.reason = NewCString(r.rc < 0 ? ClipUtf8Text(r.note.reason).c_str() : "");
      state.subject = NewCString("");
      state.series_id = seriesId;
      rows.states.push_back(state);
      ++*withoutReading;
      continue;
    }
    for (const nv_reading_t& reading : r.readings) {
      metric_sample_t sample = metric_sample_t_init_zero;
      sample.code = NewCString(codes[i].c_str());
      sample.ts = ts;
      sample.value = reading.value;
      sample.instance = NewCString(reading.instance.c_str());
      sample.label = NewCString(reading.label.c_str());
      sample.elapsed_ms = elapsed;
      sample.series_id = seriesId;
      rows.samples.push_back(sample);
      ++*samples;
    }
    for (size_t m = 0; m < r.note.missing_instances.size(); ++m) {
      if (r.note.missing_instances[m].empty()) continue;
      metric_state_t state = metric_state_t_init_zero;
      state.code = NewCString(codes[i].c_str());
      state.ts = ts;
      state.result = -1;
      state.note = 3;
      state.reason = NewCString(
          m < r.note.missing_reasons.size() ? ClipUtf8Text(r.note.missing_reasons[m]).c_str() : "");
      state.subject = NewCString(r.note.missing_instances[m].c_str());
      state.series_id = seriesId;
      rows.states.push_back(state);
      ++*withoutReading;
    }
  }
  if (devices.empty()) return 0;
  batch->devices = static_cast<metric_device_t*>(calloc(devices.size(), sizeof(metric_device_t)));
  if (!batch->devices) return 0;
  for (auto& [guid, rows] : devices) {
    metric_device_t& d = batch->devices[batch->devices_count++];
    d.device_guid = NewCString(guid.c_str());
    d.samples = CopyArray(rows.samples);
    d.samples_count = d.samples ? static_cast<pb_size_t>(rows.samples.size()) : 0;
    d.states = CopyArray(rows.states);
    d.states_count = d.states ? static_cast<pb_size_t>(rows.states.size()) : 0;
  }
  batch->batch_flag = true;
  return *samples + *withoutReading;
}

void FreeMetricBatch(metric_batch_t* batch) {
  pb_release(metric_batch_t_fields, batch);
  *batch = metric_batch_t_init_zero;
}

namespace {

// The readings and sensor failures of a shipped batch, one line each, the
// sensor named by its key, under its number.
void LogReadings(const metric_batch_t& batch, uint64_t seq) {
  for (pb_size_t d = 0; batch.devices && d < batch.devices_count; ++d) {
    const metric_device_t& device = batch.devices[d];
    for (pb_size_t k = 0; device.samples && k < device.samples_count; ++k) {
      const metric_sample_t& s = device.samples[k];
      LogPrintf("[agent] reading of item %llu: device %s sensor %s instance '%s' at %llu = %.17g\n",
                static_cast<unsigned long long>(seq), device.device_guid ? device.device_guid : "",
                ShippedSensorKey(s.code ? s.code : "", s.series_id).c_str(), s.instance ? s.instance : "",
                static_cast<unsigned long long>(s.ts), s.value);
    }
    for (pb_size_t k = 0; device.states && k < device.states_count; ++k) {
      const metric_state_t& s = device.states[k];
      if (s.result >= 0 || (s.subject && s.subject[0])) continue;
      LogPrintf("[agent] failure of item %llu: device %s sensor %s at %llu (%d): %s\n",
                static_cast<unsigned long long>(seq), device.device_guid ? device.device_guid : "",
                ShippedSensorKey(s.code ? s.code : "", s.series_id).c_str(),
                static_cast<unsigned long long>(s.ts), static_cast<int>(s.result), s.reason ? s.reason : "");
    }
  }
}

// Builds and ships one batch of results; counts of what the spool took
// added to the outputs (what it could not take is the shipper's to say).
void ShipResults(CProbeShipper* shipper, const std::vector<std::string>& guids, const std::vector<std::string>& codes,
                 const std::vector<int64_t>& series, const std::vector<PollResult>& results, int64_t passTime,
                 int* samples, int* withoutReading, bool logReadings) {
  metric_batch_t batch;
  int s = 0, w = 0;
  if (BuildMetricBatch(guids, codes, results, passTime, &batch, &s, &w, series) > 0 && batch.devices_count > 0) {
    const uint64_t seq = shipper->Ship(kBodyMetricBatch, &batch);
    if (seq != 0) {
      if (logReadings) LogReadings(batch, seq);
      *samples += s;
      *withoutReading += w;
    }
  }
  FreeMetricBatch(&batch);
}

}  // namespace

void ShipLateResults(CPollPool* pool, CProbeShipper* shipper, int* samples, int* withoutReading, bool logReadings) {
  if (!pool) return;
  std::vector<PollTask> tasks;
  pool->TakeFinished(&tasks);
  if (tasks.empty()) return;
  std::map<int64_t, std::vector<PollTask*>> byPass;
  for (PollTask& t : tasks) byPass[t.job.cycle_time].push_back(&t);
  const bool stopping = CollectStopping();
  for (auto& [passTime, group] : byPass) {
    std::vector<std::string> guids, codes;
    std::vector<int64_t> series;
    std::vector<PollResult> results;
    for (PollTask* t : group) {
      if (t->job.schedule_key <= 0) continue;
      std::string guid;
      if (!LocalDeviceGuid(t->job.schedule_key / 65536, &guid)) continue;
      guids.push_back(guid);
      codes.push_back(t->job.code);
      series.push_back(t->job.series_dpid);
      results.push_back(std::move(t->result));
      results.back().finished = 1;
      if (stopping && results.back().rc == -3) results.back().finished = 0;
    }
    ShipResults(shipper, guids, codes, series, results, passTime, samples, withoutReading, logReadings);
  }
}

int CollectDueSensors(SAgentCfgSink* plan, AgentCollectorSet* set, CProbeShipper* shipper, int64_t now,
                      CPollPool* pool, int* withoutReading) {
  int samples = 0;
  *withoutReading = 0;
  ShipLateResults(pool, shipper, &samples, withoutReading, set->logReadings);
  std::set<int64_t> busy;
  if (pool) pool->SnapshotBusy(&busy);
  std::vector<CollectJob> jobs;
  std::vector<std::string> guids, codes;
  std::vector<int64_t> series;
  std::vector<std::vector<int32_t>> groups;
  std::vector<int64_t> groupKeys;
  {
    std::lock_guard<std::mutex> lock(plan->mutex);
    const int64_t startTick = CollectNowMs();
    std::map<int64_t, size_t> groupOfKey;
    for (agent_sensor_t& sensor : plan->sensors) {
      if (sensor.nextDue > now) continue;
      const int64_t did = LocalDeviceId(sensor.deviceGuid);
      const int64_t key = IsSlowMethod(sensor.job.method) ? ScheduleKey(sensor.job.method, did)
                                                          : UniqueScheduleKey(sensor.job.method, sensor.job.code, did);
      if (busy.count(key)) continue;
      sensor.nextDue = NextDueTime(sensor.interval, now);
      CollectJob job = sensor.job;
      job.did = did;
      job.interval_s = sensor.interval;
      job.cycle_time = now;
      job.phase_time = now;
      job.start_tick = startTick;
      job.deadline_tick = startTick + CollectTimeoutMs(sensor.interval);
      job.schedule_key = key;
      auto g = groupOfKey.find(key);
      if (g == groupOfKey.end()) {
        g = groupOfKey.emplace(key, groups.size()).first;
        groups.emplace_back();
        groupKeys.push_back(key);
      }
      groups[g->second].push_back(static_cast<int32_t>(jobs.size()));
      jobs.push_back(std::move(job));
      guids.push_back(sensor.deviceGuid);
      codes.push_back(sensor.job.code);
      series.push_back(sensor.job.series_dpid);
    }
  }
  if (jobs.empty()) return samples;
  std::vector<PollResult> results(jobs.size());
  if (pool) {
    int32_t unfinished = 0;
    pool->Dispatch(groups, jobs, &results, RunCollector, &set->registry, nullptr, &groupKeys, set->poolWaitMs, &unfinished,
                   RunBatchCollector, &set->registry);
    if (CollectStopping())
      for (PollResult& r : results)
        if (r.rc == -3) r.finished = 0;
  } else {
    for (size_t i = 0; i < jobs.size(); ++i) {
      const int64_t t0 = CollectNowMs();
      BeginCollectContext(nullptr, jobs[i].deadline_tick, -2);
      ClearCollectNote();
      results[i].rc = RunCollector(&set->registry, jobs[i], &results[i].readings);
      TakeCollectNote(&results[i].note);
      EndCollectContext();
      results[i].elapsed_ms = CollectNowMs() - t0;
      results[i].finished = 1;
    }
  }
  ShipResults(shipper, guids, codes, series, results, now, &samples, withoutReading, set->logReadings);
  return samples;
}

uint64_t ShipHealthBeat(CProbeShipper* shipper, ISpool* spool, double samplesSince, CProbeFlowCollector* flows) {
  probe_health_t beat = probe_health_t_init_zero;
  uint64_t total = 0;
  HostCpuMemory(&beat.cpu, &beat.mem, &total);
  beat.mem_total = total;
  beat.spool = spool ? static_cast<uint64_t>(spool->Count()) : 0;
  beat.last_seq = spool ? spool->LastSeq() : 0;
  beat.rate = samplesSince;
  beat.flag_5 = false;
  std::vector<std::string> addresses;
  LocalIPv4Addresses(addresses);
  if (addresses.size() > kMaxBeatAddresses) addresses.resize(kMaxBeatAddresses);
  std::vector<char*> texts;
  for (const std::string& a : addresses) texts.push_back(const_cast<char*>(a.c_str()));
  beat.addresses = texts.empty() ? nullptr : texts.data();
  beat.addresses_count = static_cast<pb_size_t>(texts.size());
  probe_flow_health_t flowTexts;
  if (flows) flows->FillHealth(&beat, &flowTexts);
  return shipper->Ship(kBodyProbeHealth, &beat);
}

void AgentCollectLoop(agent_collect_args_t args) {
  int64_t (*clock)() = args.clock ? args.clock : SystemClock;
  CrashGuardThreadEnter();
  int64_t nextBeat = 0;
  double samplesSince = 0;
  while (!args.stop->load()) {
    const int64_t now = clock();
    if (!args.plan->Paused()) {
      int without = 0;
      const int samples = CollectDueSensors(args.plan, args.set, args.shipper, now, args.pool, &without);
      if (samples > 0 || without > 0) {
        samplesSince += samples;
        LogPrintf("[agent] shipped %d sample(s), %d without a reading\n", samples, without);
      }
      if (args.plan->flows) args.plan->flows->Tick(now, args.shipper);
    }
    // The records of this second are on disk before the next.
    if (args.spool) args.spool->Sync();
    // A probe the central refuses beats no more than it polls.
    if (now >= nextBeat && !args.plan->Held()) {
      ShipHealthBeat(args.shipper, args.spool, samplesSince, args.plan->flows);
      nextBeat = now + 60;
      samplesSince = 0;
    }
    for (int i = 0; i < 10 && !args.stop->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  CrashGuardThreadExit();
}
