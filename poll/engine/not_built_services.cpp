// Null implementations of what the local probe calls in subsystems not
// built yet: each logs once and reports that nothing was done.
#include "poll/engine/not_built_services.h"

#include "service/not_built.h"

int ListSilentProbes(void*, std::vector<SilentProbe>* out, int64_t) {
  LogNotBuiltOnce("probes", "the silent remote-probe check");
  if (out) out->clear();
  return 0;
}

