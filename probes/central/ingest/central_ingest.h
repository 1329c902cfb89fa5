// CCentralIngestCDBU: where the items a probe ships land on the central:
// readings and states in the remote results store (the readings through its
// journal when the central keeps one), device reach, probe
// events in the event chain, discovery findings in the inventory, health
// beats and addresses in the probe's row, flow summaries and raw flows in
// the flow store. A probe speaks only for the devices it monitors or polls
// a vantage of. Not the session that decides which item is stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "probes/central/sessions/central_session.h"

class CDBU;
class CEventAlertSink;
class CProbeRegistry;
class CRemoteReadingsJournal;
class FlowStore;
class RemoteResultsStore;
struct RemoteJournalFlowSink;

class CCentralIngestCDBU : public ICentralIngestSink {
 public:
  // How long a probe's contact time may lag (the health beat writes at once).
  static constexpr int64_t kTouchEveryS = 10;
  // How long a device's guid lookup is reused.
  static constexpr int64_t kDeviceCacheS = 60;

  CCentralIngestCDBU(CDBU* db, CProbeRegistry* registry, RemoteResultsStore* results, CEventAlertSink* sink,
                     FlowStore* flows);
  int Ingest(const char* guid, uint64_t seq, const probe_envelope_t* envelope) override {
    return StoreItem(guid, seq, envelope);
  }
  // 0 stored (or nothing to store), -1 not stored (the probe replays it).
  int StoreItem(const char* guid, uint64_t seq, const probe_envelope_t* envelope) override;
  // The outcomes and events stored so far are on disk (the journal's, the
  // event store's), and so is the probe's acknowledged mark: 0, or -1.
  int MakeDurable(const char* guid, uint64_t mark) override;
  uint64_t AcknowledgedMark(const char* guid) override;
  // The probe's stamps are moved by the difference from then on (whole
  // seconds, none within kProbeClockToleranceMs).
  int64_t NoteProbeClock(const char* guid, int64_t skewMs) override;
  // The difference the probe's last Hello showed since this server
  // started, when, and the seconds its stamps are moved back by: false
  // when none was measured.
  bool ProbeClock(const char* guid, int64_t* skewMs, int64_t* at, int64_t* shiftS = nullptr);
  // Readings, failures and raw flows go through the journal from then on
  // (null: straight into the stores, as without one).
  void SetJournal(CRemoteReadingsJournal* journal);
  // Readings the store dropped over a sensor's bound: pbid -> readings.
  void DroppedReadings(std::unordered_map<int64_t, uint64_t>* out);
  void TouchProbe(const char* guid) override;
  // pbid (> 0), 0 unknown, -1 the lookup failed.
  int64_t ProbeIdForGuid(const char* guid);

  // From then on nothing is stored (StoreItem answers -1): the service stops.
  void StopStoring() { stopped_.store(1); }
  // A deleted probe's guid (its readings stay: they still go into the
  // series); a deleted device's guid.
  void ForgetProbe(const char* guid);
  void ForgetDevice(const char* deviceGuid);
  // Devices skipped since the last call because the probe does not speak for
  // them (for the session's end line); 0 when none.
  int64_t TakeForeignDevices(const char* guid);
  // Tests: statements this sink ran.
  int64_t Statements() const { return statements_.load(); }

 private:
  struct DeviceInfo {
    int64_t did = 0;
    int64_t owner = 0;
    int64_t vantages = 0;  // sensors of the device with this probe as vantage (for owner's pbid only)
    int64_t pbid = 0;
    int64_t at = 0;
  };
  int TouchLimited(const char* guid, int64_t now, bool force);
  // 1 found, 0 no such device, -1 failed.
  int LookupDevice(const std::string& deviceGuid, int64_t pbid, int64_t now, DeviceInfo* out);
  int StoreMetricBatch(const char* guid, const metric_batch_t* batch, int64_t now);
  int StoreEvents(const char* guid, const probe_events_t* events, int64_t now);
  int StoreFinding(const char* guid, const disc_finding_wire_t* finding, int64_t now);
  int StoreHealth(const char* guid, const probe_health_t* health, int64_t now);
  int StoreFlowSummary(const char* guid, const flow_summary_batch_t* batch);
  int StoreFlowRaw(const char* guid, uint64_t seq, const flow_raw_batch_t* batch, int64_t now);
  // The journal's refusal, logged at most once a minute.
  void NoteJournalFailure(const char* guid, const std::string& why);

  CDBU* db_;
  CProbeRegistry* registry_;
  RemoteResultsStore* results_;
  CEventAlertSink* sink_;
  FlowStore* flows_;
  struct ProbeClockSkew {
    int64_t skewMs = 0;
    int64_t shiftS = 0;
    int64_t at = 0;
  };
  // The seconds to move the probe's stamps back by.
  int64_t ClockShift(const char* guid);

  CRemoteReadingsJournal* journal_ = nullptr;
  std::atomic<int64_t> journalLineAt_{0};
  std::atomic<int64_t> eventsSinceFlush_{0};
  std::unordered_map<std::string, ProbeClockSkew> clocks_;  // by guid, under mu_
  std::atomic<int> stopped_{0};
  std::atomic<int64_t> statements_{0};
  std::mutex mu_;
  std::unordered_map<std::string, int64_t> probeIds_;
  std::unordered_map<std::string, int64_t> touched_;
  std::unordered_map<std::string, DeviceInfo> devices_;  // key: pbid ":" device guid
  std::unordered_map<std::string, int64_t> foreign_;
};

// The flow store as the journal's sink of raw flows (null: one that takes
// nothing).
RemoteJournalFlowSink JournalFlowSink(FlowStore* flows);

// Makes the ingest forget every device the inventory removes (its guid
// cache would otherwise store a deleted device's items against its old id
// for up to a minute); null stops that.
void ForgetRemovedDevicesIn(CCentralIngestCDBU* ingest);

// Tests only: forgets when the flow store's refusal was last logged.
void ForgetIngestLogMemoryForTest();
// The health beat as the probe row keeps it; at is the central's time.
std::string ProbeHealthJson(const probe_health_t& health, int64_t at);
