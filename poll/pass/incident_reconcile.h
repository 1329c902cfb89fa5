// The start-up check that every sensor's stored status and its incidents
// agree, for a database an earlier run left otherwise (a build that stored
// the incident change and the status apart, stopped between the two): an
// open incident of a sensor whose status is ok is cleared, and a sensor in a
// problem state without an open incident gets one, each with a note on its
// timeline and notified as any other change. Run once, before the first
// pass seeds the debounce from the stored statuses. Not the pass's own
// transitions (they store both together).
#pragma once

#include <cstdint>
#include <string>

#include "alerts/notify/channel_send.h"

class CDBU;
class DeliveryQueue;

// The timeline notes the check writes (of the service's own kind): on an
// incident cleared, and on one raised for the stored status.
extern const char kReconcileClearedNote[];
std::string ReconcileRaisedNote(const std::string& status);
// The reason the raised incident carries (its message "<status>: " + this).
extern const char kReconcileRaisedReason[];

struct IncidentReconcileCounts {
  int32_t cleared = 0;  // sensors whose open incidents were cleared
  int32_t raised = 0;   // sensors that got an incident
  int32_t failed = 0;   // fixes the database refused (tried again at the next start-up check)
};

// Over the enabled sensors of monitored devices: the ones whose stored
// status is "ok" (or none) with open incidents that are not held, and the
// ones in "warning", "error", "critical" or "info" without an open incident
// (left alone: a device in maintenance, and a sensor whose latest incident
// an operator cleared by hand). A suppressed incident of such a sensor is
// made active again rather than a new one raised. Each sensor's fix is one
// transaction (the incident and its note, or neither); its notification
// follows its commit (send null: none; queue null: delivered at once).
// 0, or -1 when the sensors could not be read (nothing done; *error says
// why).
int ReconcileSensorIncidents(CDBU* db, int64_t now, ChannelSendFn send, DeliveryQueue* queue,
                             IncidentReconcileCounts* counts, std::string* error);
