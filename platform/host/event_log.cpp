// Service events through syslog(3) (journald keeps them under systemd).
#include "platform/host/event_log.h"

#include <syslog.h>

void ReportServiceErrorEvent(const char* source, unsigned eventId, const char* text) {
  openlog(source, LOG_PID | LOG_NDELAY, LOG_DAEMON);
  syslog(LOG_ERR, "event %u: %s", eventId, text ? text : "");
  closelog();
}
