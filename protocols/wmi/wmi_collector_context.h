// The context record registered with the "wmi" collector: the fallback
// account of WMI sensors without a credential of their own and the time
// limits of their queries. The local probe holds one (its wmitimeout setting
// writes timeout_ms), the sensor test builds one per test. Not the thread's
// connection state (wmi_thread_state.h).
#pragma once

#include <cstdint>
#include <string>

struct WmiCollectorContext {
  std::string user;
  std::string password;
  bool tls_verify = true;      // false: the credential says tls_verify=0
  int32_t timeout_ms = 10000;  // the time limit of a WMI query
  bool force = false;          // skip the failures remembered for the host
  int32_t slice_ms = 500;      // the longest single wait while paging through results
};
