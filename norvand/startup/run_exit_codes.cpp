// The exit-code table of a run.
#include "norvand/startup/run_exit_codes.h"

#include "platform/process/exit_codes.h"

nv_service_exit_t ServiceExitCodes(const nv_run_outcome_t& o) {
  nv_service_exit_t e;
  if (o.configCode != 0) {
    e.win32Given = true;
    e.win32Code = o.configCode;
  } else if (o.stoppedBeforeConnect) {
    // no codes
  } else if (o.connectTried && o.connectResult != 0) {
    e.win32Given = true;
    e.win32Code = kExitDatabaseUnreachable;
  } else if (o.certificateFatal) {
    e.win32Given = e.specificGiven = true;
    e.win32Code = kExitServiceSpecific;
    e.specificCode = o.certificateCode;
  } else if (o.webServerFailed) {
    // A console that never came up is a failed start, not a clean stop.
    e.win32Given = e.specificGiven = true;
    e.win32Code = kExitServiceSpecific;
    e.specificCode = kExitWebServerFailed;
  }
  return e;
}
