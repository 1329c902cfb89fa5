// Stand-in event store.
#include "telemetry/event_store.h"

#include "service/not_built.h"

int CEventStore::Open(const char*) {
  LogNotBuiltOnce("eventstore", "the event store");
  return -1;
}

int CEventStore::Consume(const TelemetryEvent&) { return -1; }

int64_t CEventStore::CountEvents(int64_t, int, int, int64_t, const std::string&, const std::string&) { return -1; }

bool CEventStore::EarliestEventTimeByDevice(int, std::map<int64_t, int64_t>*) { return false; }
