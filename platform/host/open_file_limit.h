// The process's limit of open descriptors: raised at start towards what the
// central needs (the probes' connections and its own stores), and what it
// was and is for the start-up line. Not the bound of the time-series
// store's open segments (which follows this limit).
#pragma once

#include <cstdint>

struct nv_open_file_limit_t {
  uint64_t before = 0;  // the soft limit found (0: unlimited or unreadable)
  uint64_t now = 0;     // the soft limit in force
  uint64_t hard = 0;    // the hard limit (0: unlimited or unreadable)
};

// Raises the soft limit to wanted, at most to the hard limit, never lowering
// it.
nv_open_file_limit_t RaiseOpenFileLimit(uint64_t wanted);
