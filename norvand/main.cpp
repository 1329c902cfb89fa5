// The norvand program: bounds the C library's memory pools, then hands the
// command line to the process entry.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "norvand/startup/process_entry.h"

int main(int argc, char** argv) {
  // One malloc arena a core (2 to 16), not eight: the console's many idle
  // worker threads would otherwise each keep an arena of their own. A bound
  // set in the environment (MALLOC_ARENA_MAX, GLIBC_TUNABLES) is kept.
  const char* tunables = getenv("GLIBC_TUNABLES");
  if (!getenv("MALLOC_ARENA_MAX") && !(tunables && strstr(tunables, "arena_max"))) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    mallopt(M_ARENA_MAX, std::clamp(cores, 2, 16));
  }
  return ServiceProcessMain(argc, argv);
}
