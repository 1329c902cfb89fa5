// The system log entry of a service event: one error record under the
// service's own identity, for faults an administrator must see even when
// the service's own log is not read. Not the process log.
#pragma once

// Writes one error record with the event id and the text; silent when the
// system log cannot be reached.
void ReportServiceErrorEvent(const char* source, unsigned eventId, const char* text);
