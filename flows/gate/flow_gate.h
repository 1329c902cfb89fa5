// The flow gate: for each flow datagram, whether its sender's flows are
// analysed (an address of a monitored device whose collection is not
// switched off), with the exporter settings of the flows console (collection
// off, sampling overrides) and the small map of senders that are not
// analysed, announced once a day as "flow.unmonitored". One process-wide
// object behind its own lock; the product database is read off that lock so
// that one listener's reload never stalls the other. Not the listeners.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CDBU;
class ITelemetrySink;

struct FlowExporterSetting {
  int32_t collect = 1;    // 1 on, 0 off
  uint32_t sampling = 0;  // 0 none, else the factor
  int64_t refused = 0;    // datagrams refused since the address was first loaded
  int64_t lastRefused = 0;
  int64_t changedAt = 0;  // the row's updated_at
};

struct FlowUnknownSender {
  int64_t count = 0;
  int64_t firstSeen = 0;
  int64_t lastSeen = 0;
  int64_t lastNotice = 0;
  std::string protocol;  // "netflow" or "sflow"
};

constexpr size_t kFlowGateSettingsCap = 1024;
constexpr size_t kFlowGateSenderCap = 64;
constexpr int64_t kFlowGateReloadSeconds = 10;
constexpr int64_t kFlowGateNoticeSeconds = 86400;
// Notices (log line and event) written in one minute, whatever the map holds.
constexpr int32_t kFlowGateNoticesPerMinute = 10;

void FlowGateInit(CDBU* database);
void FlowGateSetNoticeSink(ITelemetrySink* sink);
// 0 when exporter settings of a successful read are in force, else -1 with
// the reason (error may be null; it is cleared first).
int FlowGateLoad(std::string* error);
// 1 analyse, 0 not analysed (an unknown sender), 2 refused (collection off);
// *samplingOverride (may be null) is the sender's override when 1, else 0.
int FlowGateCheck(const char* sender, int* samplingOverride);
void FlowGateForgetSender(const char* address);
// With the gate lock held: hands the senders not analysed to the attribution.
void FlowGatePublishSources();
// A sender the gate did not admit (result 0): counted in the sender map; a
// new one is logged, and new ones and those whose notice is due give a
// "flow.unmonitored" event to the notice sink, at most
// kFlowGateNoticesPerMinute a minute and once per sender in a minute (one
// evicted from the map and back is not new to the minute); the different
// senders beyond are counted (CDistinctCount) and summed in one notice once
// the minute has ended. protocol: "netflow", "sflow".
void FlowGateNoteUnknownSender(const std::string& sender, const char* protocol);
// Writes the summary of a minute that has ended with notices held back (the
// listeners call it when idle, so it comes when the senders stop too).
void FlowGateNoticeTick();

std::string FlowUnmonitoredText(const std::string& sender);
// "<n> more unknown senders in the last minute: ..." for the different
// senders whose notices were held ("about <n>" when n is an estimate).
std::string FlowUnmonitoredSummaryText(int64_t held, bool estimated = false);
std::string FlowGateSettingsSummary();
std::string FlowExporterSettingsJson();
std::string FlowSendersJson();

// Helpers, exposed for the tests.
std::string ExporterSettingsReadError(CDBU* database);
// With the gate lock held (or no other user, in a test).
std::string ExporterSettingsWarning(const std::string& reason);
std::map<std::string, FlowUnknownSender> FlowGateSenders();
std::map<std::string, FlowExporterSetting> FlowGateSettings();

// Tests only: the clock the gate reads (null: the system clock); a call run
// after each read of the database and before its result is installed; and a
// gate emptied of everything, the reload request included.
void FlowGateSetClockForTest(int64_t (*clock)());
void FlowGateSetReadHookForTest(void (*hook)());
void FlowGateResetForTest();
