// CProbeShipper: numbers every data item a probe ships and puts it into the
// spool, as one step under its mutex, so that numbers in the spool increase
// in the order of appends; ShipProbeNote, the one-line note sender. Also the
// link discovery runs ship findings and events through. Not the sending
// (ProbeSessionLoop's).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "discovery/engine/discovery_messages.h"

class ISpool;

class CProbeShipper : public IDiscoveryShipLink {
 public:
  // next: the first number to give (the agent passes the spool's LastSeq + 1).
  CProbeShipper(ISpool* spool, uint64_t next);

  // Ships one data item: kind 22 (metric_batch_t), 23 (probe_events_t), 25
  // (disc_finding_wire_t), 26 (probe_health_t), 33 (flow_summary_batch_t) or
  // 34 (flow_raw_batch_t), body pointing to that message. The number it was
  // given, or 0 when it was not spooled (another kind, no body, an encoding
  // failure, a failed spool write; the number is used up all the same).
  uint64_t Ship(int kind, void* body);

  uint64_t ShipFinding(const disc_finding_t& finding) override;
  uint64_t ShipEvents(const probe_events_msg_t& events) override;

  // The number the next item gets.
  uint64_t NextSeq();
  // The central stores only items numbered above its mark. When the mark
  // is at or above the next number (a spool lost, cleared, or restored
  // from an old backup), the items spooled since are given new numbers
  // above it, in their order, and numbering goes on after them: answers how
  // many were numbered again (0 when the mark is below the next number).
  int RaiseAbove(uint64_t mark);
  // Items a failed spool write lost, since the start.
  uint64_t LostItems();

 private:
  uint64_t ShipLocked(int kind, void* body, std::string* why);
  void NoteLossLocked(const std::string& why);

  ISpool* spool_;
  std::mutex mutex_;
  uint64_t next_;
  uint64_t lost_ = 0;            // since the start
  uint64_t lostSinceLine_ = 0;   // since the last log line
  uint64_t lostSinceNote_ = 0;   // since the spool last took a write
  std::string lastWhy_;
  int64_t lastLineAt_ = -1;      // steady seconds; -1 = never
};

// Ships a probe_events_t with one log line {level, text} at the time now;
// levels 0 to 3 (0 information, 2 failures). Nothing without a shipper.
// The number, or 0.
uint64_t ShipProbeNote(CProbeShipper* shipper, int level, const char* text);
