// Null implementations of the pass's entry points into what is not built.
#include "poll/pass/not_built_entries.h"

#include "service/not_built.h"

int RecordDeviceReach(CDBU*, bool, int64_t, int64_t, int64_t, const std::string&, const std::string&, int32_t) {
  LogNotBuiltOnce("poll", "the device reach records");
  return 0;
}
