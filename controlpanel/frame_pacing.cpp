// The pages' requests for full-rate frames.
#include "controlpanel/frame_pacing.h"

#include <chrono>

namespace {
std::chrono::steady_clock::time_point g_until;
}

void KeepDrawingFor(double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  if (until > g_until) g_until = until;
}

bool DrawingRequested() { return std::chrono::steady_clock::now() < g_until; }
