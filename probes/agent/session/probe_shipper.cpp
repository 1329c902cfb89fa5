// The shipper: numbering, encoding into an envelope, spooling, and the
// account of items a failing spool lost.
#include "probes/agent/session/probe_shipper.h"

#include <pb_decode.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <vector>

#include "probes/agent/spool/spool.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_wire_convert.h"
#include "service/buffer/string_buffer.h"
#include "service/log/log.h"

namespace {

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Points the envelope's body at the message of that kind: false for a kind
// that is not shipped.
bool SetBody(probe_envelope_t* envelope, int kind, void* body) {
  switch (kind) {
    case kBodyMetricBatch:
      envelope->body.metric_batch = static_cast<metric_batch_t*>(body);
      break;
    case kBodyProbeEvents:
      envelope->body.probe_events = static_cast<probe_events_t*>(body);
      break;
    case kBodyDiscFinding:
      envelope->body.disc_finding = static_cast<disc_finding_wire_t*>(body);
      break;
    case kBodyProbeHealth:
      envelope->body.probe_health = static_cast<probe_health_t*>(body);
      break;
    case kBodyFlowSummaryBatch:
      envelope->body.flow_summary_batch = static_cast<flow_summary_batch_t*>(body);
      break;
    case kBodyFlowRawBatch:
      envelope->body.flow_raw_batch = static_cast<flow_raw_batch_t*>(body);
      break;
    default:
      return false;
  }
  envelope->which_body = static_cast<pb_size_t>(kind);
  return true;
}

}  // namespace

CProbeShipper::CProbeShipper(ISpool* spool, uint64_t next) : spool_(spool), next_(next == 0 ? 1 : next) {}

uint64_t CProbeShipper::ShipLocked(int kind, void* body, std::string* why) {
  const uint64_t seq = next_++;
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  envelope.protocol = 1;
  envelope.seq = seq;
  if (!body || !spool_ || !SetBody(&envelope, kind, body)) return 0;
  CStringBuffer bytes;
  if (EncodeEnvelope(&envelope, &bytes) != 0) {
    LogPrintf("[agent] item %llu (kind %d) could not be encoded and is not shipped",
              static_cast<unsigned long long>(seq), kind);
    return 0;
  }
  if (!spool_->Append(seq, bytes.Data(), bytes.Length(), why)) return 0;
  return seq;
}

void CProbeShipper::NoteLossLocked(const std::string& why) {
  ++lost_;
  ++lostSinceLine_;
  ++lostSinceNote_;
  lastWhy_ = why;
  const int64_t now = SteadySeconds();
  if (lastLineAt_ < 0 || now - lastLineAt_ >= 60) {
    LogPrintf("[agent] spool write failed (%s): %llu item(s) lost since the last line", why.c_str(),
              static_cast<unsigned long long>(lostSinceLine_));
    lostSinceLine_ = 0;
    lastLineAt_ = now;
  }
}

uint64_t CProbeShipper::Ship(int kind, void* body) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string why;
  const uint64_t seq = ShipLocked(kind, body, &why);
  if (seq == 0) {
    if (!why.empty()) NoteLossLocked(why);
    return 0;
  }
  if (lostSinceNote_ > 0) {
    // The spool takes writes again: the central learns what was lost.
    char text[512];
    snprintf(text, sizeof text, "spool write failed (%s): %llu item(s) lost before the spool took writes again",
             lastWhy_.c_str(), static_cast<unsigned long long>(lostSinceNote_));
    probe_log_line_t line = {2, text};
    probe_event_t item = probe_event_t_init_zero;
    item.ts = static_cast<uint64_t>(time(nullptr));
    item.which_detail = probe_event_t_log_line_tag;
    item.detail.log_line = &line;
    probe_events_t events = {1, &item};
    std::string noteWhy;
    if (ShipLocked(kBodyProbeEvents, &events, &noteWhy) != 0) lostSinceNote_ = 0;
  }
  return seq;
}

uint64_t CProbeShipper::ShipFinding(const disc_finding_t& finding) {
  disc_finding_wire_t wire = disc_finding_wire_t_init_zero;
  if (DiscFindingToWire(finding, &wire) != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The number is used up: the central hears of the hole.
    LogPrintf("[agent] a discovery finding of %zu host(s) could not be converted and is not shipped (item %llu)",
              finding.hosts.size(), static_cast<unsigned long long>(next_++));
    return 0;
  }
  uint64_t seq = Ship(kBodyDiscFinding, &wire);
  pb_release(disc_finding_wire_t_fields, &wire);
  return seq;
}

uint64_t CProbeShipper::ShipEvents(const probe_events_msg_t& events) {
  probe_events_t wire = probe_events_t_init_zero;
  if (ProbeEventsToWire(events, &wire) != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    LogPrintf("[agent] an events message could not be converted and is not shipped (item %llu)",
              static_cast<unsigned long long>(next_++));
    return 0;
  }
  uint64_t seq = Ship(kBodyProbeEvents, &wire);
  pb_release(probe_events_t_fields, &wire);
  return seq;
}

int CProbeShipper::RaiseAbove(uint64_t mark) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (next_ > mark || !spool_) return 0;
  // Every record held is numbered below next_, so at or below the mark;
  // forced to disk, all of them are read.
  spool_->Sync();
  std::vector<spool_record_t> held;
  spool_->ReadBatch(0, INT32_MAX, &held);
  const uint64_t from = mark + 1;
  next_ = from;
  int renumbered = 0;
  for (const spool_record_t& record : held) {
    probe_envelope_t envelope = probe_envelope_t_init_zero;
    if (DecodeEnvelope(record.data.data(), record.data.size(), &envelope) != 0) continue;
    envelope.seq = next_;
    CStringBuffer bytes;
    std::string why;
    const bool spooled =
        EncodeEnvelope(&envelope, &bytes) == 0 && spool_->Append(next_, bytes.Data(), bytes.Length(), &why);
    ReleaseEnvelope(&envelope);
    if (!spooled) continue;  // its old number goes with the trim: lost, as a failed write loses an item
    ++next_;
    ++renumbered;
  }
  LogPrintf("[agent] the central has stored this probe's items up to %llu, above the probe's own numbers (its spool "
            "was lost, cleared or replaced): numbering goes on from %llu, the %d item(s) spooled since numbered again "
            "from there\n",
            static_cast<unsigned long long>(mark), static_cast<unsigned long long>(from), renumbered);
  return renumbered;
}

uint64_t CProbeShipper::NextSeq() {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_;
}

uint64_t CProbeShipper::LostItems() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

uint64_t ShipProbeNote(CProbeShipper* shipper, int level, const char* text) {
  if (!shipper || !text) return 0;
  probe_log_line_t line = {static_cast<uint32_t>(level < 0 ? 0 : level > 3 ? 3 : level), const_cast<char*>(text)};
  probe_event_t item = probe_event_t_init_zero;
  item.ts = static_cast<uint64_t>(time(nullptr));
  item.which_detail = probe_event_t_log_line_tag;
  item.detail.log_line = &line;
  probe_events_t events = {1, &item};
  return shipper->Ship(kBodyProbeEvents, &events);
}
