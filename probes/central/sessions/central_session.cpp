// The central's data session (see central_session.h): the Hello, the data
// items stored in sequence and acknowledged, plan pushes, renewals and
// update offers, the session ended by Bye, a dropped link, silence, the
// probe's row turning "disabled" or the gateway's request, and the marks
// written back forward only.
//
// A session runs on the gateway worker thread that took its connection
// (CProbeGateway::RunDataSession) and owns its link and its marks; other
// threads reach it only through ProbeSessionControl's atomics (RequestEnd),
// read at the top of every round. The gateway ends an older session of the
// same probe and waits for it (up to 6 s) before this one reads the marks.
//
// Three marks: *lastAcked, the newest item stored in sequence; told, the
// mark the probe was last sent in a DataAck; written, the mark the probe's
// row holds (written <= told <= *lastAcked; told and written never move
// back, *lastAcked only to told when MakeDurable fails). An item
// is stored only when its seq is *lastAcked + 1, and *lastAcked moves only
// once StoreItem took it; a duplicate or a gap is answered at once with
// told. Stored items are acknowledged together when no further frame is
// waiting or after kAckEvery, and acknowledge() calls the sink's
// MakeDurable(guid, *lastAcked) before SendDataAck: an acknowledgement says
// that what the sink keeps of the items up to it, and the mark itself,
// outlives a restart (CCentralIngestCDBU::MakeDurable: the event store's
// groups committed, the remote readings journal forced to disk with the
// mark in it). When MakeDurable
// fails, *lastAcked falls back to told, the probe hears told again and the
// session ends; a StoreItem that fails acknowledges what went before and
// ends it too. Either way the probe sends the rest in its next session.
//
// The row (nrvn_s_probe.last_acked_seq) is written by WriteMarks with
// "COALESCE(last_acked_seq,0) < ?", so no session can move it back: told
// every plan check, and *lastAcked once the loop has returned, after
// SessionSettle's destructor has made the stored items durable (or put
// *lastAcked back to told). Items stored but never told are then marked
// acknowledged in the row; the probe sends them again and they are answered
// as duplicates. A kill -9 leaves the row up to a plan check behind what the
// probe was told; RunProbeSession starts from the higher of the row's mark
// and sink->AcknowledgedMark(guid), and the HelloAck carries it, so the
// next session resumes where the probe was told. A refused probe's Hello is
// read before its Bye, so the Bye is the answer it waits for.
#include "probes/central/sessions/central_session.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "probes/central/registry/probe_registry.h"
#include "probes/central/sessions/central_session_parts.h"
#include "probes/link/probe_clock.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "service/buffer/string_buffer.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

constexpr int kHelloWaitMs = 5000;
constexpr int kRoundMs = 2000;
// Stored items acknowledged together at most.
constexpr int kAckEvery = 64;

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

bool IsDataKind(pb_size_t tag) {
  return tag == kBodyMetricBatch || tag == kBodyProbeEvents || tag == kBodyDiscFinding || tag == kBodyProbeHealth ||
         tag == kBodyFlowSummaryBatch || tag == kBodyFlowRawBatch;
}

int SendBody(IProbeLink* link, pb_size_t tag, void* body) {
  probe_envelope_t e = probe_envelope_t_init_zero;
  e.protocol = 1;
  e.which_body = tag;
  // The body union holds one pointer whatever the tag.
  e.body.hello = static_cast<probe_hello_t*>(body);
  return SendEnvelope(link, &e);
}

struct StatusRow {
  bool found = false;
  std::string status;
};

int ReadStatus(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* r = static_cast<StatusRow*>(user);
  if (r->found || columns < 1) return 0;
  r->found = true;
  r->status = CDBU::ColumnText(row, lengths, 0);
  return 0;
}

void ResetStatus(void* user) { *static_cast<StatusRow*>(user) = StatusRow(); }

// The forward-only mark and the running version: 0, or 1 when a statement
// failed.
int WriteMarks(CDBU* db, const std::string& guid, uint64_t lastAcked, uint64_t running) {
  if (!db) return 1;
  CDBUBindList a;
  a.AddInt64(static_cast<int64_t>(lastAcked));
  a.AddText(guid.c_str(), static_cast<int32_t>(guid.size()));
  a.AddInt64(static_cast<int64_t>(lastAcked));
  const int r1 = db->UpdatePrepared(
      "UPDATE nrvn_s_probe SET last_acked_seq=? WHERE guid=? AND COALESCE(last_acked_seq,0) < ?", -1, &a);
  CDBUBindList b;
  b.AddInt64(static_cast<int64_t>(running));
  b.AddText(guid.c_str(), static_cast<int32_t>(guid.size()));
  const int r2 = db->UpdatePrepared("UPDATE nrvn_s_probe SET running_config_version=? WHERE guid=?", -1, &b);
  return r1 < 0 || r2 < 0 ? 1 : 0;
}

// However the loop ends, the mark it leaves covers only items the sink made
// durable (what the probe was not told is sent again in the next session).
struct SessionSettle {
  ICentralIngestSink* sink;
  const char* guid;
  uint64_t* lastAcked;
  uint64_t* told;
  ~SessionSettle() {
    if (*lastAcked != *told && sink && sink->MakeDurable(guid, *lastAcked) < 0) *lastAcked = *told;
  }
};

}  // namespace

int ProbeSessionAllowed(CProbeRegistry* registry, const char* guid) {
  CDBU* db = registry ? registry->Database() : nullptr;
  if (!db) return 1;
  if (!IsProbeGuidText(guid)) return 0;
  CDBUBindList binds;
  binds.AddText(guid, 36);
  StatusRow r;
  if (CDBU::SelectBoundWithRetry(db, "SELECT status FROM nrvn_s_probe WHERE guid=?", -1, &binds, ReadStatus, &r,
                                 ResetStatus) < 0)
    return -1;
  if (!r.found) return -2;
  if (r.status == "disabled") return 0;
  return 1;
}

void RefuseProbeSession(IProbeLink* link, int allowed) {
  if (!link) return;
  // The Hello is read first, so that the Bye is the answer the probe waits
  // for and no unread bytes turn the close into a reset.
  CStringBuffer frame;
  link->Receive(&frame, kHelloWaitMs);
  SendBye(link, allowed == -2 ? "deleted" : "disabled");
}

int CentralSessionLoop(CentralSessionRecord* record, IProbeLink* link, uint64_t configVersion,
                       const config_push_t* initialPlan, uint64_t* lastAcked, uint64_t* runningVersion,
                       ICentralConfigProvider* provider, ICentralCertSigner* signer, ICentralUpdateProvider* update,
                       std::string* helloVersion, std::string* capabilities) {
  if (!record || !link || !lastAcked || !runningVersion) return 1;
  ProbeSessionControl* control = record->control;
  CStringBuffer frame;
  if (link->Receive(&frame, kHelloWaitMs) != 0) return 1;
  const int64_t heardMs = control && control->handshakeDoneMs > 0 ? control->handshakeDoneMs : ProbeClockNowMs();
  probe_envelope_t hello = probe_envelope_t_init_zero;
  if (DecodeEnvelope(frame.CStr(0), static_cast<size_t>(frame.Length()), &hello) != 0) return 1;
  if (hello.which_body != kBodyHello || !hello.body.hello) {
    ReleaseEnvelope(&hello);
    return 1;
  }
  const probe_hello_t* h = hello.body.hello;
  if (record->guidMustMatch && (!h->guid || record->guid != h->guid)) {
    LogPrintf("[gateway] probe session from %s refused: the certificate is for %s but the Hello says %s\n",
              record->peer.c_str(), record->guid.c_str(), SafeLogText(h->guid).c_str());
    record->refused = 1;
    ReleaseEnvelope(&hello);
    return 1;
  }
  const std::string version = h->version ? std::string(h->version).substr(0, 64) : std::string();
  const std::string caps = CapabilitiesJson(h->capabilities);
  if (helloVersion) *helloVersion += version;
  if (capabilities) *capabilities += caps;
  *runningVersion = h->running_config_version;
  const uint64_t helloRunning = h->running_config_version;
  // The probe's clock against this server's, on the Hello's receipt (the
  // link's delay is within the tolerance).
  const bool measured = h->clock_ms > 0 && h->clock_ms < static_cast<uint64_t>(INT64_MAX);
  const int64_t skewMs = measured ? static_cast<int64_t>(h->clock_ms) - heardMs : 0;
  ReleaseEnvelope(&hello);
  const char* guid = record->guid.c_str();
  if (measured && record->sink) {
    const int64_t before = record->sink->NoteProbeClock(guid, skewMs);
    if (ProbeClockShiftS(skewMs) != 0) {
      const std::string size = ProbeClockSkewText(skewMs);
      LogPrintf("[gateway] probe %s: its clock is %s %s this server's (measured at its Hello): its readings, "
                "failures, events and flows are placed at this server's time, %s %s than it stamps them -- set "
                "the probe's clock right\n",
                guid, size.c_str(), ProbeClockSide(skewMs), size.c_str(), skewMs < 0 ? "later" : "earlier");
    } else if (ProbeClockShiftS(before) != 0) {
      LogPrintf("[gateway] probe %s: its clock agrees with this server's again (measured at its Hello): its "
                "stamps are taken as they are\n",
                guid);
    }
  }

  probe_hello_ack_t ack = probe_hello_ack_t_init_zero;
  ack.config_version = configVersion;
  ack.last_acked_seq = *lastAcked;
  ack.gateway_protocol = 1;
  ack.clock_skew_ms = skewMs;
  ack.clock_measured = measured;
  if (SendBody(link, kBodyHelloAck, &ack) != 0) return 1;
  if (record->sink) record->sink->TouchProbe(guid);
  if (record->helloStore) record->helloStore->RecordHello(guid, version.c_str(), caps.c_str());

  uint64_t pushed = helloRunning;
  if (helloRunning != configVersion && initialPlan) {
    if (SendBody(link, kBodyConfigPush, const_cast<config_push_t*>(initialPlan)) != 0) return 1;
    pushed = configVersion;
  }
  const int planCheckS = control ? control->planCheckS : 20;
  const int silenceS = control ? control->silenceLimitS : 180;
  int64_t lastCheck = 0;
  int64_t lastFrame = Now();
  record->itemsStored = 0;
  // Items stored one after the other are acknowledged together once no
  // further frame is waiting (or after kAckEvery): the sink makes them
  // durable first. told is the mark the probe was told last.
  uint64_t told = *lastAcked;
  int unacked = 0;
  uint64_t written = *lastAcked;
  SessionSettle settle{record->sink, guid, lastAcked, &told};
  auto acknowledge = [&]() -> bool {
    unacked = 0;
    if (*lastAcked != told) {
      if (record->sink && record->sink->MakeDurable(guid, *lastAcked) < 0) {
        *lastAcked = told;
        SendDataAck(link, told);
        return false;
      }
      told = *lastAcked;
    }
    SendDataAck(link, told);
    return true;
  };
  for (;;) {
    if (control && control->end.load()) {
      const char* why = control->reason.load();
      if (unacked > 0 && !acknowledge()) return 0;
      SendBye(link, why ? why : "central stopping");
      return 0;
    }
    const int64_t now = Now();
    if (now - lastCheck >= planCheckS) {
      lastCheck = now;
      // A probe disabled or deleted since the Hello loses its session before
      // it gets another plan.
      const int allowed = ProbeSessionAllowed(record->registry, guid);
      if (allowed == 0 || allowed == -2) {
        if (unacked > 0 && !acknowledge()) return 0;
        record->disabled = 1;
        SendBye(link, allowed == -2 ? "deleted" : "disabled");
        return 0;
      }
      if (written != told && record->registry &&
          WriteMarks(record->registry->Database(), record->guid, told, *runningVersion) == 0)
        written = told;
      const bool slot = !control || !control->takeBuildSlot || control->takeBuildSlot(control->slotContext);
      if (provider && slot) {
        config_push_t plan = config_push_t_init_zero;
        uint64_t v = 0;
        const int built = provider->BuildPlan(*runningVersion, &plan, &v);
        if (control && control->giveBuildSlot && control->takeBuildSlot) control->giveBuildSlot(control->slotContext);
        if (built == 0 && v != pushed) {
          if (SendBody(link, kBodyConfigPush, &plan) != 0) {
            provider->FreePlan(&plan);
            return 0;
          }
          pushed = v;
          provider->OnPushed(&plan, v);
        }
        if (built == 0) provider->FreePlan(&plan);
      } else if (!slot) {
        lastCheck = now - planCheckS + 1;  // no slot: look again at the next round
      }
    }
    const int rc = link->Receive(&frame, unacked > 0 ? 0 : kRoundMs);
    if (rc == 1) return 0;
    if (rc == -1) {
      if (unacked > 0) {
        if (!acknowledge()) return 0;
        continue;
      }
      // An end asked for while the link was quiet is said with its Bye,
      // not taken for silence.
      if (control && control->end.load()) continue;
      if (Now() - lastFrame >= silenceS) {
        LogPrintf("[gateway] probe %s sent nothing for %d s: its session ends (the probe reconnects)\n", guid,
                  silenceS);
        return 0;
      }
      continue;
    }
    lastFrame = Now();
    probe_envelope_t e = probe_envelope_t_init_zero;
    if (DecodeEnvelope(frame.CStr(0), static_cast<size_t>(frame.Length()), &e) != 0) return 1;
    int end = -1;
    const pb_size_t tag = e.which_body;
    if (tag == kBodyConfigAck) {
      if (e.body.config_ack) *runningVersion = e.body.config_ack->version;
    } else if (IsDataKind(tag)) {
      bool stored = false;
      if (e.seq == *lastAcked + 1) {
        const int rcStore = record->sink ? record->sink->StoreItem(guid, e.seq, &e) : 0;
        if (rcStore < 0) {
          acknowledge();
          end = 0;
        } else {
          *lastAcked = e.seq;
          ++record->itemsStored;
          stored = true;
        }
      }
      // A duplicate or a gap is answered at once, a stored item with the
      // next acknowledgement.
      if (end < 0 && (!stored || ++unacked >= kAckEvery) && !acknowledge()) end = 0;
    } else if (tag == kBodySessionBye) {
      end = 0;
    } else if (tag == kBodyCertRenewRequest) {
      if (signer && e.body.cert_renew_request) {
        cert_renew_response_t response = cert_renew_response_t_init_zero;
        if (signer->SignRenewal(guid, e.body.cert_renew_request, &response) == 0)
          SendBody(link, kBodyCertRenewResponse, &response);
        signer->FreeRenewResponse(&response);
      }
    } else if (tag == kBodySeqGap) {
      const uint64_t first = e.body.seq_gap ? e.body.seq_gap->first_seq : 0;
      if (first > *lastAcked + 1) {
        LogPrintf("[gateway] probe %s skipped items %llu to %llu (its spool no longer holds them)\n", guid,
                  static_cast<unsigned long long>(*lastAcked + 1), static_cast<unsigned long long>(first - 1));
        *lastAcked = first - 1;
        if (!acknowledge()) end = 0;
      }
    } else if (tag == kBodyUpdateCheck) {
      update_offer_t offer = update_offer_t_init_zero;
      if (update && e.body.update_check) update->Offer(guid, e.body.update_check->version, &offer);
      SendBody(link, kBodyUpdateOffer, &offer);
      free(offer.version);
      free(offer.sha256);
    } else if (tag == kBodyUpdateFetch) {
      if (update && e.body.update_fetch) {
        update_chunk_t chunk = update_chunk_t_init_zero;
        if (update->Chunk(e.body.update_fetch->offset, &chunk) == 0) SendBody(link, kBodyUpdateChunk, &chunk);
        free(chunk.data);
      }
    } else if (tag == kBodyUpdateResult) {
      if (update && e.body.update_result) update->Result(guid, e.body.update_result);
    }
    ReleaseEnvelope(&e);
    if (end >= 0) return end;
  }
}

int RunProbeSession(CProbeRegistry* registry, ICentralIngestSink* sink, const char* guid, IProbeLink* link,
                    uint64_t configVersion, const config_push_t* initialPlan, ICentralConfigProvider* provider,
                    ICentralCertSigner* signer, ICentralUpdateProvider* update, const char* peer, int* itemsStored,
                    ProbeSessionControl* control) {
  if (itemsStored) *itemsStored = 0;
  if (!registry || !sink || !guid || !link) return 1;
  if (!IsProbeGuidText(guid)) return 1;
  int64_t mark = 0, running = 0;
  if (registry->ReadProbeSessionState(guid, &mark, &running) != 0) return 1;
  CDBU* db = registry->Database();
  if (db) {
    const int allowed = ProbeSessionAllowed(registry, guid);
    if (allowed < 0) {
      LogPrintf("[probe] session for %.40s REFUSED: its revocation status could not be read from the database\n",
                guid);
      return 1;
    }
    if (allowed == 0 || allowed == -2) {
      RefuseProbeSession(link, allowed);
      return 1;
    }
  }
  if (configVersion == 0) configVersion = static_cast<uint64_t>(running < 0 ? 0 : running);
  CentralSessionRecord record;
  record.sink = sink;
  record.registry = registry;
  record.guid = guid;
  record.peer = peer && peer[0] ? peer : "an unknown address";
  record.control = control;
  CHelloRegistryStore hello(registry, record.guid);
  record.helloStore = &hello;
  // The mark the sink made durable when it told the probe, when the row
  // (written every plan check and at the end) is behind it: a restart
  // after an acknowledgement then resumes where the probe was told.
  uint64_t lastAcked = std::max(static_cast<uint64_t>(mark < 0 ? 0 : mark), sink->AcknowledgedMark(guid));
  uint64_t runningVersion = static_cast<uint64_t>(running < 0 ? 0 : running);
  std::string version, caps;
  CentralSessionLoop(&record, link, configVersion, initialPlan, &lastAcked, &runningVersion, provider, signer, update,
                     &version, &caps);
  if (record.refused) return -1;
  if (itemsStored) *itemsStored = record.itemsStored;
  if (db) WriteMarks(db, record.guid, lastAcked, runningVersion);
  if (!version.empty()) registry->SetProbeVersion(guid, version.c_str());
  if (!caps.empty()) registry->SetProbeCapabilities(guid, caps.c_str());
  return 0;
}
