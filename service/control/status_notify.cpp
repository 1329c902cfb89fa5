// Status to notify-datagram text.
#include "service/control/status_notify.h"

#include <cstdio>

std::string NotifyDatagramFor(const nv_service_status_t& s) {
  char line[160];
  const unsigned long long hintUs = static_cast<unsigned long long>(s.waitHint) * 1000ull;
  switch (s.currentState) {
    case kServiceStartPending:
      snprintf(line, sizeof line, "STATUS=starting (step %u)\n", s.checkPoint);
      break;
    case kServiceRunning:
      return "READY=1\nSTATUS=running\n";
    case kServiceStopPending:
      snprintf(line, sizeof line, "STOPPING=1\nSTATUS=stopping (step %u)\n", s.checkPoint);
      break;
    case kServiceStopped:
      snprintf(line, sizeof line, "STATUS=stopped (exit code %u, service-specific exit code 0x%08X)\n",
               s.win32ExitCode, s.serviceSpecificExitCode);
      return line;
    default:
      snprintf(line, sizeof line, "STATUS=state %u\n", s.currentState);
      return line;
  }
  std::string text = line;
  if (hintUs > 0) text += "EXTEND_TIMEOUT_USEC=" + std::to_string(hintUs) + "\n";
  return text;
}
