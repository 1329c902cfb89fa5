// The "ssh" sensor: one command on the device over SSH, read as the first
// number it printed, its exit status, or the time the exchange took.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/collector_registry.h"

// What the service registers the collector with: the time-out (ms) of each
// step and the login used when the device has no SSH credential.
struct SshCollectorOptions {
  int32_t timeoutMs = 8000;
  std::string fallbackUser;
  std::string fallbackPassword;
};

int CollectSsh(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
