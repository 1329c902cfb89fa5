// Stand-ins of notifications for the start-up.
#include "alerts/alerts_start.h"
#include "service/not_built.h"

std::string BuildConsoleBaseUrl(const char*, const char*, uint32_t) {
  LogNotBuiltOnce("notify", "notification");
  return std::string();
}

void SetConsoleBaseUrl(const std::string&) {}

