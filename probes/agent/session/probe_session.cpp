// The probe's data session: greeting, shipping rounds that read everything
// the central has sent, and the handling of each body the central sends.
#include "probes/agent/session/probe_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "discovery/probe_discovery_service.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/agent/session/probe_sinks.h"
#include "probes/agent/spool/spool.h"
#include "probes/link/probe_clock.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_wire_convert.h"
#include "service/buffer/string_buffer.h"
#include "service/hash/sha256.h"
#include "service/log/log.h"

namespace {

constexpr int kHelloAckWaitMs = 5000;
constexpr int kRoundWaitMs = 200;

// A decoded envelope that releases itself.
struct Decoded {
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  bool ok = false;
  Decoded(const void* bytes, size_t length) { ok = DecodeEnvelope(bytes, length, &envelope) == 0; }
  ~Decoded() {
    if (ok) ReleaseEnvelope(&envelope);
  }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
};

int SendBody(IProbeLink* link, int tag, void* body) {
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  envelope.protocol = 1;
  envelope.which_body = static_cast<pb_size_t>(tag);
  // Every body member is a pointer in the same union.
  envelope.body.hello = static_cast<probe_hello_t*>(body);
  return SendEnvelope(link, &envelope);
}

bool IsSha256Text(const char* text) {
  if (!text || strlen(text) != 64) return false;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The "[update]" lines go to standard output (the agent sends it to its log).
__attribute__((format(printf, 1, 2))) void PrintUpdateLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

}  // namespace

CProbeSession::CProbeSession(probe_session_params_t* params, IProbeLink* link)
    : params_(params), link_(link), sha_(new nv_sha256_ctx_t()) {}

CProbeSession::~CProbeSession() {
  DropDownload();
  delete sha_;
}

bool CProbeSession::End(ProbeSessionEnd why) {
  params_->end = why;
  return false;
}

void CProbeSession::DropDownload() {
  if (partFd_ < 0) return;
  close(partFd_);
  partFd_ = -1;
  if (params_->update) unlink((params_->update->dataFolder + "/probe-update.part").c_str());
}

bool CProbeSession::Greet() {
  probe_hello_t hello = probe_hello_t_init_zero;
  hello.guid = const_cast<char*>(params_->guid.c_str());
  hello.version = const_cast<char*>(params_->version.c_str());
  hello.agent_protocol = 1;
  hello.running_config_version = params_->planVersion;
  hello.capabilities = const_cast<probe_caps_t*>(params_->capabilities);
  hello.agent_flags = params_->agentFlags;
  hello.clock_ms = static_cast<uint64_t>(ProbeClockNowMs());
  if (SendBody(link_, kBodyHello, &hello) != 0) return End(ProbeSessionEnd::kNoHelloAck);
  CStringBuffer frame;
  if (link_->Receive(&frame, kHelloAckWaitMs) != 0) return End(ProbeSessionEnd::kNoHelloAck);
  Decoded answer(frame.Data(), static_cast<size_t>(frame.Length()));
  if (answer.ok && answer.envelope.which_body == kBodySessionBye) {
    // A central that refuses this probe says why instead of its HelloAck.
    const session_bye_t* bye = answer.envelope.body.session_bye;
    params_->byeReason = bye && bye->reason ? bye->reason : "";
    return End(ProbeSessionEnd::kNoHelloAck);
  }
  if (!answer.ok || answer.envelope.which_body != kBodyHelloAck || !answer.envelope.body.hello_ack)
    return End(ProbeSessionEnd::kNoHelloAck);
  params_->greeted = true;
  const probe_hello_ack_t& ack = *answer.envelope.body.hello_ack;
  if (ack.clock_measured && ProbeClockShiftS(ack.clock_skew_ms) != 0) {
    const std::string size = ProbeClockSkewText(ack.clock_skew_ms);
    LogPrintf("[agent] this probe's clock is %s %s the central's (measured at the Hello): the central places this "
              "probe's readings, failures and events at its own time, %s %s than this probe stamps them -- set this "
              "machine's clock right\n",
              size.c_str(), ProbeClockSide(ack.clock_skew_ms), size.c_str(), ack.clock_skew_ms < 0 ? "later" : "earlier");
  }
  const uint64_t mark = ack.last_acked_seq;
  // The central stores only numbers above its mark: items numbered at or
  // below it (a spool lost, cleared or restored from a backup) are numbered
  // again above it before anything is trimmed.
  if (params_->shipper) params_->shipper->RaiseAbove(mark);
  if (params_->spool) params_->spool->AckUpTo(mark);
  lastSent_ = lastAcked_ = mark;
  if (!params_->renewalCsr.empty()) {
    cert_renew_request_t request = cert_renew_request_t_init_zero;
    request.csr = NewBytesField(params_->renewalCsr.data(), params_->renewalCsr.size());
    int rc = request.csr ? SendBody(link_, kBodyCertRenewRequest, &request) : 1;
    free(request.csr);
    if (rc != 0) return End(ProbeSessionEnd::kLinkDown);
  }
  if (params_->update && params_->update->allowed) {
    update_check_t check = {const_cast<char*>(params_->version.c_str())};
    if (SendBody(link_, kBodyUpdateCheck, &check) != 0) return End(ProbeSessionEnd::kLinkDown);
  }
  return true;
}

// Sends the next batch; *more when the batch was full and there is room in
// flight (the round then only looks at what is readable, without waiting).
bool CProbeSession::ShipRound(bool* more) {
  *more = false;
  if (!params_->spool) return true;
  const uint64_t inFlight = lastSent_ > lastAcked_ ? lastSent_ - lastAcked_ : 0;
  if (inFlight >= kSessionInFlight) return true;
  const uint64_t room = kSessionInFlight - inFlight;
  const int max = room < static_cast<uint64_t>(kSessionBatch) ? static_cast<int>(room) : kSessionBatch;
  std::vector<spool_record_t> batch;
  params_->spool->ReadBatch(lastSent_, max, &batch);
  for (const spool_record_t& record : batch) {
    if (record.seq > lastSent_ + 1) {
      seq_gap_t gap = {record.seq};
      if (SendBody(link_, kBodySeqGap, &gap) != 0) return End(ProbeSessionEnd::kLinkDown);
    }
    if (link_->Send(record.data.data(), static_cast<int>(record.data.size())) != 0)
      return End(ProbeSessionEnd::kLinkDown);
    lastSent_ = record.seq;
  }
  *more = static_cast<int>(batch.size()) == max && max == kSessionBatch;
  return true;
}

uint64_t CProbeSession::Run() {
  if (!Greet()) return 0;
  CStringBuffer frame;
  auto heard = std::chrono::steady_clock::now();
  for (;;) {
    if (params_->stop && *params_->stop) {
      DropDownload();
      SendBye(link_, "stopping");
      End(ProbeSessionEnd::kStopped);
      break;
    }
    bool more = false;
    if (!ShipRound(&more)) break;
    // Everything already readable is read, so that the central's
    // acknowledgements never pile up until both ends block in their writes.
    int rc = link_->Receive(&frame, more ? 0 : kRoundWaitMs);
    bool going = true;
    if (rc == 0) heard = std::chrono::steady_clock::now();
    while (rc == 0 && going) {
      going = Dispatch(frame.Data(), static_cast<size_t>(frame.Length()));
      if (going) rc = link_->Receive(&frame, 0);
    }
    if (!going) break;
    if (rc == 1) {
      End(ProbeSessionEnd::kLinkDown);
      break;
    }
    if (rc == -1 && lastSent_ > lastAcked_) {
      const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - heard);
      if (silent.count() >= params_->silenceMs) {
        LogPrintf("[agent] the central answered nothing for %lld ms with %llu item(s) unacknowledged - session ended",
                  static_cast<long long>(silent.count()), static_cast<unsigned long long>(lastSent_ - lastAcked_));
        End(ProbeSessionEnd::kLinkDown);
        break;
      }
    }
  }
  DropDownload();
  return lastAcked_;
}

bool CProbeSession::Dispatch(const void* bytes, size_t length) {
  Decoded frame(bytes, length);
  if (!frame.ok) return End(ProbeSessionEnd::kBadFrame);
  const probe_envelope_t& e = frame.envelope;
  switch (e.which_body) {
    case kBodyConfigPush:
      return e.body.config_push ? OnConfigPush(*e.body.config_push) : true;
    case kBodyDiscCommand:
      if (e.body.disc_command && params_->discoverySink) {
        disc_request_msg_t request;
        DiscRequestFromWire(*e.body.disc_command, &request);
        params_->discoverySink->OnDiscoveryRequest(request);
      }
      return true;
    case kBodyDataAck:
      if (e.body.data_ack) {
        lastAcked_ = e.body.data_ack->last_acked_seq;
        if (params_->spool) params_->spool->AckUpTo(lastAcked_);
        // What the central holds is never sent again.
        if (lastAcked_ > lastSent_) lastSent_ = lastAcked_;
      }
      return true;
    case kBodySessionBye:
      DropDownload();
      params_->byeReason = e.body.session_bye && e.body.session_bye->reason ? e.body.session_bye->reason : "";
      return End(ProbeSessionEnd::kCentralBye);
    case kBodyCertRenewResponse:
      return e.body.cert_renew_response ? OnCertRenewed(*e.body.cert_renew_response) : true;
    case kBodyUpdateOffer:
      return e.body.update_offer ? OnUpdateOffer(*e.body.update_offer) : true;
    case kBodyUpdateChunk:
      return e.body.update_chunk ? OnUpdateChunk(*e.body.update_chunk) : true;
    default:
      return true;
  }
}

bool CProbeSession::OnConfigPush(const config_push_t& plan) {
  const int64_t applied = params_->configSink ? params_->configSink->Apply(plan) : -1;
  config_ack_t ack = config_ack_t_init_zero;
  ack.version = applied >= 0 ? static_cast<uint64_t>(applied) : params_->planVersion;
  ack.ok = applied >= 0;
  if (applied >= 0) params_->planVersion = static_cast<uint64_t>(applied);
  if (SendBody(link_, kBodyConfigAck, &ack) != 0) return End(ProbeSessionEnd::kLinkDown);
  return true;
}

bool CProbeSession::OnCertRenewed(const cert_renew_response_t& answer) {
  if (!answer.ok || !params_->certSink || !answer.certificate || answer.certificate->size == 0) return true;
  const pb_bytes_array_t* chain = answer.chain_count > 0 ? answer.chain[0] : nullptr;
  params_->certSink->OnCertificateRenewed(answer.certificate->bytes, answer.certificate->size,
                                          chain ? chain->bytes : nullptr, chain ? chain->size : 0);
  SendBye(link_, "cert renewed");
  return End(ProbeSessionEnd::kCertRenewed);
}

bool CProbeSession::SendUpdateResult(bool ok, const char* reason) {
  update_result_t result = update_result_t_init_zero;
  result.ok = ok;
  result.version = const_cast<char*>(offeredVersion_.c_str());
  result.reason = const_cast<char*>(reason ? reason : "");
  return SendBody(link_, kBodyUpdateResult, &result) == 0;
}

bool CProbeSession::SendFetch(uint64_t offset) {
  update_fetch_t fetch = {offset};
  return SendBody(link_, kBodyUpdateFetch, &fetch) == 0;
}

bool CProbeSession::OnUpdateOffer(const update_offer_t& offer) {
  probe_update_slot_t* slot = params_->update;
  // A second offer while a download is under way is not looked at.
  if (!slot || !slot->allowed || !offer.ok || partFd_ >= 0) return true;
  offeredVersion_ = offer.version ? offer.version : "";
  offeredSize_ = offer.size;
  offeredSha_ = offer.sha256 ? offer.sha256 : "";
  // The hash check is never skipped: without a usable hash nothing is fetched.
  if (!IsSha256Text(offer.sha256)) {
    slot->error = "no sha256 offered";
    PrintUpdateLine("[update] rejected: %s\n", slot->error.c_str());
    if (!SendUpdateResult(false, slot->error.c_str())) return End(ProbeSessionEnd::kLinkDown);
    return true;
  }
  const std::string part = slot->dataFolder + "/probe-update.part";
  partFd_ = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (partFd_ < 0) {
    slot->error = "cannot open staging file";
    if (!SendUpdateResult(false, slot->error.c_str())) return End(ProbeSessionEnd::kLinkDown);
    return true;
  }
  Sha256Init(sha_);
  received_ = 0;
  PrintUpdateLine("[update] %s available (%llu bytes); fetching\n", offeredVersion_.c_str(),
                  static_cast<unsigned long long>(offeredSize_));
  if (!SendFetch(0)) DropDownload();
  return true;
}

bool CProbeSession::OnUpdateChunk(const update_chunk_t& chunk) {
  if (partFd_ < 0) return true;
  probe_update_slot_t* slot = params_->update;
  const char* reason = nullptr;
  if (chunk.offset != received_) {
    reason = "offset mismatch";
  } else {
    const size_t n = chunk.data ? chunk.data->size : 0;
    if (n > 0) {
      size_t done = 0;
      while (done < n) {
        ssize_t w = write(partFd_, chunk.data->bytes + done, n - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      if (done < n) reason = "staging write failed";
      Sha256Update(sha_, chunk.data->bytes, static_cast<uint32_t>(n));
      received_ += n;
    }
    if (!reason && !chunk.last) {
      if (SendFetch(received_)) return true;
      reason = "fetch send failed";
    }
  }
  close(partFd_);
  partFd_ = -1;
  const std::string part = slot->dataFolder + "/probe-update.part";
  if (!reason) {
    uint8_t digest[32];
    Sha256Final(sha_, digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    if (received_ != offeredSize_) {
      reason = "size mismatch";
    } else if (offeredSha_ != hex) {
      reason = "sha256 mismatch";
    }
  }
  // The result says what became of the download: staged, or why not.
  const std::string staged = slot->dataFolder + "/probe-update.staged";
  if (!reason) {
    unlink(staged.c_str());
    if (rename(part.c_str(), staged.c_str()) != 0) reason = "stage rename failed";
  }
  if (reason) {
    unlink(part.c_str());
    slot->error = reason;
    PrintUpdateLine("[update] rejected: %s\n", reason);
    return SendUpdateResult(false, reason) ? true : End(ProbeSessionEnd::kLinkDown);
  }
  slot->staged = true;
  slot->stagedPath = staged;
  slot->stagedVersion = offeredVersion_;
  slot->error.clear();
  PrintUpdateLine("[update] %s staged + verified; restarting to apply\n", offeredVersion_.c_str());
  SendUpdateResult(true, nullptr);
  SendBye(link_, "update staged");
  return End(ProbeSessionEnd::kUpdateStaged);
}

uint64_t ProbeSessionLoop(probe_session_params_t* params, IProbeLink* link) {
  if (!params || !link) return 0;
  CProbeSession session(params, link);
  return session.Run();
}
