// The central's data session with one enrolled probe: the Hello and its
// answer, the data items stored one after the other from the probe's mark
// and acknowledged, plan pushes when the probe's desired version moves,
// certificate renewal and the self-update offer, and the marks written
// back when the session ends. The interfaces the loop works through are
// here with their gateway implementations (central_session_parts.h); the
// ingest sink's database form is probes/central/ingest/. Not the listener or
// the thread that runs a session (probes/central/gateway/).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "probes/link/probe_link.pb.h"

class CProbeRegistry;
class IProbeLink;

class ICentralIngestSink {
 public:
  virtual ~ICentralIngestSink() = default;
  virtual int Ingest(const char* guid, uint64_t seq, const probe_envelope_t* envelope) = 0;
  // 0 stored (or nothing to store), negative not stored: the probe sends the
  // item again in a later session.
  virtual int StoreItem(const char* guid, uint64_t seq, const probe_envelope_t* envelope) {
    return Ingest(guid, seq, envelope);
  }
  // What the items stored so far need to outlive a restart is on disk, and
  // so is mark, the probe's items acknowledged up to it: 0, or negative
  // (they are not acknowledged: the probe sends them again).
  virtual int MakeDurable(const char* /*guid*/, uint64_t /*mark*/) { return 0; }
  // The highest mark MakeDurable made durable for the probe (over restarts
  // of this server), 0 when none: a session starts from it when the
  // probe's row is behind.
  virtual uint64_t AcknowledgedMark(const char* /*guid*/) { return 0; }
  // The probe's clock against this server's, as its Hello showed it: skewMs
  // is the probe's time minus this server's (negative: the probe is
  // behind); the sink places the probe's stamps at this server's time.
  // Answers the difference noted before (0 when none).
  virtual int64_t NoteProbeClock(const char* /*guid*/, int64_t /*skewMs*/) { return 0; }
  virtual void TouchProbe(const char*) {}
};

class ICentralHelloStore {
 public:
  virtual ~ICentralHelloStore() = default;
  virtual void RecordHello(const char* guid, const char* version, const char* capabilitiesJson) = 0;
};

class ICentralConfigProvider {
 public:
  virtual ~ICentralConfigProvider() = default;
  // 0 with *plan (freed with FreePlan) and *version, -1 nothing to push.
  virtual int BuildPlan(uint64_t runningVersion, config_push_t* plan, uint64_t* version) = 0;
  virtual void FreePlan(config_push_t* plan) = 0;
  virtual void OnPushed(const config_push_t*, uint64_t) {}
};

class ICentralCertSigner {
 public:
  virtual ~ICentralCertSigner() = default;
  virtual int SignRenewal(const char* guid, const cert_renew_request_t* request, cert_renew_response_t* response) = 0;
  virtual void FreeRenewResponse(cert_renew_response_t* response) = 0;
};

class ICentralUpdateProvider {
 public:
  virtual ~ICentralUpdateProvider() = default;
  // The offer starts as ok false; 0, or 1 when nothing could be looked at.
  virtual int Offer(const char* guid, const char* runningVersion, update_offer_t* offer) = 0;
  // 0 with *chunk (its data freed with free()), 1 nothing to send.
  virtual int Chunk(uint64_t offset, update_chunk_t* chunk) = 0;
  virtual void Result(const char* guid, const update_result_t* result) = 0;
};

// What the gateway tells one running session, from other threads: end now
// with a Bye of the given reason ("disabled", "central stopping", …).
struct ProbeSessionControl {
  std::atomic<int> end{0};
  std::atomic<const char*> reason{nullptr};
  // Seconds without a frame after which the session ends (the probe beats
  // every 60 s).
  int silenceLimitS = 180;
  // This server's clock (ms) when the link's handshake ended: the probe
  // says its clock right after its own, so the Hello is compared with this,
  // not with the time the session came to read it (0: with that).
  int64_t handshakeDoneMs = 0;
  // How often the plan and the probe's status are looked at.
  int planCheckS = 20;
  // Whether a plan may be built now (a gateway-wide limit), and its release
  // after the build; null: always.
  bool (*takeBuildSlot)(void* context) = nullptr;
  void (*giveBuildSlot)(void* context) = nullptr;
  void* slotContext = nullptr;
  void RequestEnd(const char* why) {
    reason.store(why);
    end.store(1);
  }
};

// The session record of one data session.
struct CentralSessionRecord {
  ICentralIngestSink* sink = nullptr;
  CProbeRegistry* registry = nullptr;
  int guidMustMatch = 1;
  std::string guid;
  std::string peer;
  int refused = 0;
  int itemsStored = 0;
  // Items of devices the probe does not speak for, as the sink counted them.
  ICentralHelloStore* helloStore = nullptr;
  ProbeSessionControl* control = nullptr;
  // Set when the session ended because the probe's row says "disabled" or
  // is gone.
  int disabled = 0;
};

// 0 ended normally (marks stored), 1 refused or not startable, -1 refused
// because the Hello named another probe. control may be null.
int RunProbeSession(CProbeRegistry* registry, ICentralIngestSink* sink, const char* guid, IProbeLink* link,
                    uint64_t configVersion, const config_push_t* initialPlan, ICentralConfigProvider* provider,
                    ICentralCertSigner* signer, ICentralUpdateProvider* update, const char* peer, int* itemsStored,
                    ProbeSessionControl* control = nullptr);
int CentralSessionLoop(CentralSessionRecord* record, IProbeLink* link, uint64_t configVersion,
                       const config_push_t* initialPlan, uint64_t* lastAcked, uint64_t* runningVersion,
                       ICentralConfigProvider* provider, ICentralCertSigner* signer, ICentralUpdateProvider* update,
                       std::string* helloVersion, std::string* capabilities);

// The capabilities as the JSON the probe row keeps.
std::string CapabilitiesJson(const probe_caps_t* capabilities);
// A probe's text for a log line: at most 64 characters, bytes below 32 as
// blanks, "(none)" when missing or empty.
std::string SafeLogText(const char* text);
// Whether text is a 36-character guid (hex digits and dashes at 8, 13, 18, 23).
bool IsProbeGuidText(const char* text);
// 1 the probe may keep its session, 0 its row says "disabled", -2 it has no
// row (deleted), -1 the status could not be read.
int ProbeSessionAllowed(CProbeRegistry* registry, const char* guid);
// The answer to a probe that may not have a session (allowed as
// ProbeSessionAllowed gave it, 0 or -2): its Hello read, then Bye
// "disabled" or "deleted".
void RefuseProbeSession(IProbeLink* link, int allowed);
