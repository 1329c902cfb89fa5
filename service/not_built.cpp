// Once-per-process notices of stand-ins for subsystems not built yet.
#include "service/not_built.h"

#include <mutex>
#include <set>
#include <string>

#include "service/log.h"

void LogNotBuiltOnce(const char* area, const char* what) {
  static std::mutex lock;
  static std::set<std::string>* seen = new std::set<std::string>();  // lives as long as the process
  const std::string key = std::string(area) + '\n' + what;
  {
    std::lock_guard<std::mutex> g(lock);
    if (!seen->insert(key).second) return;
  }
  LogPrintf("[%s] %s is not built into this program yet\n", area, what);
}
