// The flow gate's state, its database reads and its texts.
#include "flows/gate/flow_gate.h"

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "flows/attribution/exporter_devices.h"
#include "flows/attribution/flow_attribution.h"
#include "flows/gate/distinct_count.h"
#include "inventory/provisioning/monitoring_enable.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "telemetry/telemetry_event.h"
#include "telemetry/telemetry_receiver.h"

namespace {

struct SettingsRow {
  std::string subject;
  int64_t state = 0;
  int64_t nvalue = 0;
  int64_t updatedAt = 0;
};

struct AddressRow {
  std::string address;
  int64_t did = 0;
  int64_t monitored = 0;
};

struct Gate {
  std::mutex lock;
  CDBU* db = nullptr;
  uint64_t armed = 0;  // raised by each FlowGateInit
  ITelemetrySink* sink = nullptr;
  std::map<std::string, FlowExporterSetting> settings;
  bool loaded = false;
  bool warningLogged = false;
  std::map<std::string, int64_t> monitored;
  std::map<std::string, FlowUnknownSender> senders;
  // the different senders dropped from the full map to make room (one
  // dropped again after it came back counts once), shown as "more"
  CDistinctCount dropped;
  int64_t lastReload = 0;
  int64_t lastAppliedStamp = 0;
  int64_t lastAddressStamp = 0;
  // the notices of the minute in progress: the different senders noticed
  // (an evicted sender that comes back counts once), of them those shown;
  // the rest are held back beyond the limit
  int64_t noticeMinute = 0;
  CDistinctCount noticed;
  int32_t noticesShown = 0;
};

// The senders noticed in the minute whose notices were held back.
int64_t NoticesHeld(const Gate& g) {
  const int64_t held = g.noticed.Count() - g.noticesShown;
  return held > 0 ? held : 0;
}

Gate& G() {
  static Gate* gate = new Gate;
  return *gate;
}

std::atomic<int64_t> g_readCounter{0};
std::atomic<int64_t> g_noticesHeld{0};  // NoticesHeld of the gate, read without the lock
std::atomic<int64_t (*)()> g_clock{nullptr};
std::atomic<void (*)()> g_readHook{nullptr};

int64_t Now() {
  int64_t (*clock)() = g_clock.load();
  return clock ? clock() : static_cast<int64_t>(time(nullptr));
}

void AfterRead() {
  if (void (*hook)() = g_readHook.load()) hook();
}

int CollectSettingsRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  SettingsRow r;
  r.subject = CDBU::ColumnText(row, lengths, 0);
  r.state = CDBU::ColumnInt64(row, 1);
  r.nvalue = CDBU::ColumnIsNull(row, 2) ? 0 : CDBU::ColumnInt64(row, 2);
  r.updatedAt = CDBU::ColumnIsNull(row, 3) ? 0 : CDBU::ColumnInt64(row, 3);
  if (!r.subject.empty()) static_cast<std::vector<SettingsRow>*>(user)->push_back(std::move(r));
  return 0;
}
void ResetSettingsRows(void* user) { static_cast<std::vector<SettingsRow>*>(user)->clear(); }

int CollectAddressRow(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 3) return 0;
  static_cast<std::vector<AddressRow>*>(user)->push_back(
      {CDBU::ColumnText(row, lengths, 0), CDBU::ColumnInt64(row, 1), CDBU::ColumnInt64(row, 2)});
  return 0;
}
void ResetAddressRows(void* user) { static_cast<std::vector<AddressRow>*>(user)->clear(); }

constexpr char kSettingsSql[] =
    "SELECT subject, state, nvalue, updated_at FROM nrvn_s_flow_list WHERE kind='exporter' AND pbid=0 ORDER BY flid";
constexpr const char* kAddressSql[3] = {
    "SELECT primary_address, did, COALESCE(is_monitored,0) FROM nrvn_s_device WHERE primary_address<>'' ORDER BY did",
    "SELECT a.ip_address, a.did, COALESCE(d.is_monitored,0) FROM nrvn_s_device_address a LEFT JOIN nrvn_s_device d "
    "ON d.did = a.did WHERE a.ip_address<>'' ORDER BY a.did",
    "SELECT e.ip_address, e.resolved_device_id, COALESCE(d.is_monitored,0) FROM nrvn_s_discovered_endpoint e JOIN "
    "nrvn_s_device d ON d.did = e.resolved_device_id WHERE e.ip_address IN (SELECT m.ip_address FROM "
    "nrvn_s_discovered_endpoint m JOIN nrvn_s_device md ON md.did = m.resolved_device_id WHERE md.is_monitored = 1 "
    "AND m.ip_address<>'') ORDER BY e.epid DESC"};

// With the database lock held. 0, or -1 with the reason.
int ReadSettings(CDBU* db, std::vector<SettingsRow>* rows, std::string* reason) {
  if (CDBU::SelectWithRetry(db, kSettingsSql, static_cast<int32_t>(sizeof kSettingsSql - 1), CollectSettingsRow, rows,
                            ResetSettingsRows) < 0) {
    *reason = ExporterSettingsReadError(db);
    return -1;
  }
  return 0;
}

// With the database lock held: the monitored addresses, or false.
bool ReadMonitored(CDBU* db, std::map<std::string, int64_t>* out) {
  std::set<std::string> decided;
  for (const char* sql : kAddressSql) {
    std::vector<AddressRow> rows;
    if (CDBU::SelectWithRetry(db, sql, -1, CollectAddressRow, &rows, ResetAddressRows) < 0) return false;
    for (const AddressRow& r : rows) {
      if (r.did <= 0 || !IsExporterAddressText(r.address)) continue;
      if (!decided.insert(r.address).second) continue;  // the first counted row decides
      if (r.monitored == 1) out->emplace(r.address, r.did);
    }
  }
  return true;
}

// With the gate lock held.
void InstallSettings(Gate& g, const std::vector<SettingsRow>& rows) {
  std::map<std::string, FlowExporterSetting> next;
  for (const SettingsRow& r : rows) {
    auto it = next.find(r.subject);
    if (it == next.end()) {
      if (next.size() >= kFlowGateSettingsCap) continue;
      FlowExporterSetting s;
      auto old = g.settings.find(r.subject);
      if (old != g.settings.end()) {
        s.refused = old->second.refused;
        s.lastRefused = old->second.lastRefused;
      }
      it = next.emplace(r.subject, s).first;
    }
    it->second.collect = r.state != 0 ? 1 : 0;
    it->second.sampling = r.nvalue >= 1 && r.nvalue <= 1000000 ? static_cast<uint32_t>(r.nvalue) : 0;
    it->second.changedAt = r.updatedAt;
  }
  for (const auto& [address, s] : next) {
    if (s.collect == 0) g.senders.erase(address);
  }
  g.settings.swap(next);
  g.loaded = true;
  g.warningLogged = false;
  FlowGatePublishSources();
}

// With the gate lock held: 2 when the sender's collection is off.
int Refuse(Gate& g, const std::string& sender, int64_t now) {
  auto it = g.settings.find(sender);
  if (it == g.settings.end() || it->second.collect != 0) return 0;
  ++it->second.refused;
  it->second.lastRefused = now;
  return 2;
}

// The characters of an address the console shows.
std::string ShownAddress(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) || c == '%' || c == '.' || c == ':') out += c;
  }
  return out;
}

// The reload of a check, begun under the gate lock (which the caller gave
// up), read under the database lock alone, and installed under the gate
// lock again (held on return) when it is still the newest. The map it
// replaces goes to *retired, for the caller to free after the gate lock.
void Reload(std::unique_lock<std::mutex>* held, Gate& g, int64_t now, std::map<std::string, int64_t>* retired) {
  CDBU* const db = g.db;
  const uint64_t armed = g.armed;
  const bool readSettings = !g.loaded;
  g.lastReload = now;  // also after failures: the next attempt comes 10 s later
  const int64_t addressStamp = ++g_readCounter;
  held->unlock();

  std::map<std::string, int64_t> monitored;
  bool addressesRead;
  std::vector<SettingsRow> rows;
  std::string reason;
  int settingsRead = 0;
  int64_t settingsStamp = 0;
  {
    CDBUSequenceHold hold(db);
    addressesRead = ReadMonitored(db, &monitored);
    if (readSettings) {
      settingsRead = ReadSettings(db, &rows, &reason);
      settingsStamp = ++g_readCounter;
    }
  }
  AfterRead();

  held->lock();
  if (g.db != db || g.armed != armed) return;
  if (addressesRead && addressStamp > g.lastAddressStamp) {
    g.lastAddressStamp = addressStamp;
    g.monitored.swap(monitored);
    retired->swap(monitored);
    bool removed = false;
    for (auto it = g.senders.begin(); it != g.senders.end();) {
      if (g.monitored.count(it->first) != 0) {
        it = g.senders.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    if (removed) FlowGatePublishSources();
  }
  if (!readSettings || settingsStamp <= g.lastAppliedStamp) return;
  g.lastAppliedStamp = settingsStamp;
  if (settingsRead == 0) {
    InstallSettings(g, rows);
  } else if (!g.warningLogged) {
    g.warningLogged = true;
    LogPrintf("%s\n", ExporterSettingsWarning(reason).c_str());
  }
}

// With the gate lock held: the summary of the notices held back in a minute
// that has ended (empty when none), and the minute restarted.
std::string EndNoticeMinute(Gate& g, int64_t now) {
  if (g.noticeMinute != 0 && now >= g.noticeMinute && now < g.noticeMinute + 60) return std::string();
  std::string summary;
  if (NoticesHeld(g) > 0) summary = FlowUnmonitoredSummaryText(NoticesHeld(g), g.noticed.Estimated());
  g.noticeMinute = now;
  g.noticed.Clear();
  g.noticesShown = 0;
  g_noticesHeld.store(0);
  return summary;
}

// Writes a notice: its log line (unless it is a known sender's daily
// repeat), and its event to the sink when there is one.
void WriteNotice(ITelemetrySink* sink, const std::string& sender, const std::string& text, int64_t now, bool log) {
  if (log) LogPrintf("[flow] %s\n", text.c_str());
  if (sink == nullptr) return;
  TelemetryEvent e;
  e.kind = 6;
  e.ts_unix = now;
  e.source_ip = sender;
  e.did = 0;
  e.severity = 4;
  e.facility = -1;
  e.app = "norvane";
  e.msgid = "flow.unmonitored";
  e.message = text;
  sink->Consume(e);
}

}  // namespace

void FlowGateInit(CDBU* database) {
  Gate& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  g.db = database;
  ++g.armed;
  g.lastReload = 0;
  g.lastAppliedStamp = g_readCounter.load();
  g.lastAddressStamp = g.lastAppliedStamp;
  g.settings.clear();
  g.loaded = false;
  g.warningLogged = false;
}

void FlowGateSetNoticeSink(ITelemetrySink* sink) {
  Gate& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  g.sink = sink;
}

int FlowGateLoad(std::string* error) {
  if (error) error->clear();
  Gate& g = G();
  CDBU* db;
  uint64_t armed;
  {
    std::lock_guard<std::mutex> l(g.lock);
    db = g.db;
    armed = g.armed;
  }
  if (db == nullptr) {
    if (error) *error = "the flow gate is not armed";
    return -1;
  }
  std::vector<SettingsRow> rows;
  std::string reason;
  int read;
  int64_t stamp;
  {
    CDBUSequenceHold hold(db);
    read = ReadSettings(db, &rows, &reason);
    stamp = ++g_readCounter;
  }
  AfterRead();
  std::string warning;
  {
    std::lock_guard<std::mutex> l(g.lock);
    if (g.db != db || g.armed != armed) {
      if (error) *error = "the flow gate was re-armed during the read";
      return -1;
    }
    if (stamp <= g.lastAppliedStamp) {
      if (g.loaded) return 0;
      if (error) *error = "a newer read of the exporter settings has not succeeded";
      return -1;
    }
    g.lastAppliedStamp = stamp;
    if (read == 0) {
      InstallSettings(g, rows);
    } else {
      g.loaded = false;
      if (!g.warningLogged) {
        g.warningLogged = true;
        warning = ExporterSettingsWarning(reason);
      }
    }
  }
  if (!warning.empty()) LogPrintf("%s\n", warning.c_str());
  if (error) *error = reason;
  return read == 0 ? 0 : -1;
}

int FlowGateCheck(const char* sender, int* samplingOverride) {
  if (samplingOverride) *samplingOverride = 0;
  if (sender == nullptr || sender[0] == 0) return 0;
  const std::string address(sender);
  Gate& g = G();
  std::map<std::string, int64_t> retired;  // freed after the lock below is released
  std::unique_lock<std::mutex> l(g.lock);
  if (g.db == nullptr) return 1;
  const int64_t now = Now();
  if (Refuse(g, address, now) == 2) return 2;
  if (MonitoredSetChanged().exchange(0) != 0) g.lastReload = 0;
  if (g.lastReload == 0 || now >= g.lastReload + kFlowGateReloadSeconds) {
    const bool wasLoaded = g.loaded;
    Reload(&l, g, now, &retired);
    if (!wasLoaded && g.loaded && Refuse(g, address, now) == 2) return 2;
  }
  auto it = g.monitored.find(address);
  if (it == g.monitored.end()) return 0;
  auto s = g.settings.find(address);
  if (s != g.settings.end() && samplingOverride) *samplingOverride = static_cast<int>(s->second.sampling);
  return 1;
}

void FlowGateForgetSender(const char* address) {
  if (address == nullptr || address[0] == 0) return;
  Gate& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  if (g.senders.erase(address) != 0) FlowGatePublishSources();
}

void FlowGatePublishSources() {
  Gate& g = G();
  std::vector<std::string> addresses;
  for (const auto& [address, s] : g.senders) addresses.push_back(address);
  for (const auto& [address, s] : g.settings) {
    if (s.collect == 0) addresses.push_back(address);
  }
  SetUnanalysedSenders(addresses);
}

void FlowGateNoteUnknownSender(const std::string& sender, const char* protocol) {
  if (sender.empty()) return;
  Gate& g = G();
  bool added = false;
  bool notice = false;
  ITelemetrySink* sink = nullptr;
  std::string summary;
  int64_t now;
  {
    std::lock_guard<std::mutex> l(g.lock);
    now = Now();
    auto it = g.senders.find(sender);
    if (it != g.senders.end()) {
      FlowUnknownSender& s = it->second;
      ++s.count;
      s.lastSeen = now;
      s.protocol = protocol;
      if (now - s.lastNotice >= kFlowGateNoticeSeconds) {
        s.lastNotice = now;
        notice = true;
      }
    } else {
      if (g.senders.size() >= kFlowGateSenderCap) {
        auto oldest = g.senders.begin();
        for (auto c = g.senders.begin(); c != g.senders.end(); ++c) {
          if (c->second.lastSeen < oldest->second.lastSeen) oldest = c;
        }
        g.dropped.Add(oldest->first);
        g.senders.erase(oldest);
      }
      FlowUnknownSender s;
      s.count = 1;
      s.firstSeen = s.lastSeen = s.lastNotice = now;
      s.protocol = protocol;
      g.senders.emplace(sender, std::move(s));
      FlowGatePublishSources();
      added = notice = true;
    }
    // An evicted sender is new again to the map, but not to the minute: the
    // notices of a minute are limited whatever the map holds, each sender
    // noticed once, and those beyond the limit summed in one line.
    summary = EndNoticeMinute(g, now);
    if (notice && !g.noticed.Add(sender)) {
      notice = false;
    } else if (notice && g.noticesShown >= kFlowGateNoticesPerMinute) {
      notice = false;
      g_noticesHeld.store(NoticesHeld(g));
    } else if (notice) {
      ++g.noticesShown;
    }
    sink = g.sink;
  }
  if (!summary.empty()) WriteNotice(sink, std::string(), summary, now, true);
  if (notice) WriteNotice(sink, sender, FlowUnmonitoredText(sender), now, added);
}

void FlowGateNoticeTick() {
  if (g_noticesHeld.load() == 0) return;
  Gate& g = G();
  std::string summary;
  ITelemetrySink* sink;
  int64_t now;
  {
    std::lock_guard<std::mutex> l(g.lock);
    now = Now();
    summary = EndNoticeMinute(g, now);
    sink = g.sink;
  }
  if (!summary.empty()) WriteNotice(sink, std::string(), summary, now, true);
}

std::string FlowUnmonitoredSummaryText(int64_t held, bool estimated) {
  return std::string(estimated ? "about " : "") + std::to_string(held) + " more unknown sender" +
         (held == 1 ? "" : "s") +
         " in the last minute: flow data is arriving from them, but their notices are not written one by one (at "
         "most " + std::to_string(kFlowGateNoticesPerMinute) +
         " a minute) -- the Flows page lists the senders that are not enabled flow sources";
}

std::string FlowUnmonitoredText(const std::string& sender) {
  return "flow data is arriving from " + sender +
         ", which is not an enabled flow source -- enable it on the Flows page or monitor the device to analyze its "
         "traffic";
}

std::string FlowGateSettingsSummary() {
  Gate& g = G();
  long long off = 0, overrides = 0;
  {
    std::lock_guard<std::mutex> l(g.lock);
    for (const auto& [address, s] : g.settings) {
      if (s.collect == 0) ++off;
      if (s.sampling != 0) ++overrides;
    }
  }
  char text[160];
  snprintf(text, sizeof text, "[flows] exporter settings: %lld with collection off, %lld with a sampling override", off,
           overrides);
  return text;
}

std::string FlowExporterSettingsJson() {
  Gate& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  std::string out = std::string("{\"loaded\":") + (g.loaded ? "true" : "false") + ",\"max\":" +
                    std::to_string(kFlowGateSettingsCap) + ",\"rows\":[";
  bool first = true;
  for (const auto& [address, s] : g.settings) {
    const std::string shown = ShownAddress(address);
    if (shown.empty() || shown.size() > 64) continue;
    char row[256];
    snprintf(row, sizeof row,
             "%s{\"addr\":\"%s\",\"collect\":%d,\"sampling\":%u,\"refused\":%lld,\"last_refused\":%lld,"
             "\"changed_at\":%lld}",
             first ? "" : ",", shown.c_str(), s.collect, s.sampling, static_cast<long long>(s.refused),
             static_cast<long long>(s.lastRefused), static_cast<long long>(s.changedAt));
    out += row;
    first = false;
  }
  return out + "]}";
}

std::string FlowSendersJson() {
  Gate& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  std::string out = "{\"senders\":[";
  bool first = true;
  for (const auto& [address, s] : g.senders) {
    std::string proto;
    for (size_t i = 0; i < s.protocol.size() && i < 16; ++i) {
      if (s.protocol[i] >= 'a' && s.protocol[i] <= 'z') proto += s.protocol[i];
    }
    char row[256];
    snprintf(row, sizeof row, "%s{\"addr\":\"%s\",\"proto\":\"%s\",\"count\":%lld,\"first_seen\":%lld,\"last_seen\":%lld}",
             first ? "" : ",", ShownAddress(address).c_str(), proto.c_str(), static_cast<long long>(s.count),
             static_cast<long long>(s.firstSeen), static_cast<long long>(s.lastSeen));
    out += row;
    first = false;
  }
  // "more": the different senders dropped from the full map that it does
  // not list now (those back in it are listed); an estimate says so.
  int64_t more = g.dropped.Count();
  for (const auto& entry : g.senders)
    if (g.dropped.Holds(entry.first)) --more;
  return out + "],\"more\":" + std::to_string(more > 0 ? more : 0) + ",\"more_estimated\":" +
         (g.dropped.Estimated() ? "true" : "false") + "}";
}

std::string ExporterSettingsReadError(CDBU* database) {
  std::string text = "the database read of the exporter settings failed";
  const char* last = database ? database->LastErrorText() : nullptr;
  if (last != nullptr && last[0] != 0) text += std::string(": ") + last;
  return text;
}

std::string ExporterSettingsWarning(const std::string& reason) {
  Gate& g = G();
  const std::string consequence =
      g.settings.empty() ? "every enabled flow source is collected at the rate its packets carry until they are read"
                         : "the exporter settings read before stay in force until they are read";
  return "[flows] WARNING: the exporter settings could not be read from the database (" +
         (reason.empty() ? std::string("the read failed") : reason) + "): " + consequence;
}

std::map<std::string, FlowUnknownSender> FlowGateSenders() {
  Gate& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  return g.senders;
}

std::map<std::string, FlowExporterSetting> FlowGateSettings() {
  Gate& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  return g.settings;
}

void FlowGateSetClockForTest(int64_t (*clock)()) { g_clock.store(clock); }
void FlowGateSetReadHookForTest(void (*hook)()) { g_readHook.store(hook); }

void FlowGateResetForTest() {
  Gate& g = G();
  std::lock_guard<std::mutex> l(g.lock);
  g.db = nullptr;
  ++g.armed;
  g.sink = nullptr;
  g.settings.clear();
  g.loaded = g.warningLogged = false;
  g.monitored.clear();
  g.senders.clear();
  g.dropped.Clear();
  g.lastReload = 0;
  g.noticeMinute = 0;
  g.noticed.Clear();
  g.noticesShown = 0;
  g_noticesHeld.store(0);
  MonitoredSetChanged().store(0);
}
