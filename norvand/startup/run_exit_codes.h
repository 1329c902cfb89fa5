// The exit codes a run reports with its final status, decided from how the
// run went; the first matching condition wins.
#pragma once

#include <cstdint>

struct nv_run_outcome_t {
  uint32_t configCode = 0;              // the configuration check's code, 0 passed
  bool stoppedBeforeConnect = false;    // the stop came before the database connect was tried
  bool connectTried = false;
  int connectResult = 1;                // 0 connected
  bool certificateFatal = false;
  uint32_t certificateCode = 0;
  bool webServerFailed = false;         // the web interface was due to start and did not
};

struct nv_service_exit_t {
  bool win32Given = false;
  uint32_t win32Code = 0;
  bool specificGiven = false;
  uint32_t specificCode = 0;
};

nv_service_exit_t ServiceExitCodes(const nv_run_outcome_t& outcome);
