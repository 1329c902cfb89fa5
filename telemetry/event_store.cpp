// Stand-in event store.
#include "telemetry/event_store.h"

#include "service/not_built.h"

int CEventStore::Open(const char*) {
  LogNotBuiltOnce("eventstore", "the event store");
  return -1;
}

int CEventStore::Consume(const TelemetryEvent&) { return -1; }
