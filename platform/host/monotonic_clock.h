// Monotonic milliseconds, the stand-in for the tick count of the service.
#pragma once
#include <cstdint>

uint64_t MonotonicMs();
