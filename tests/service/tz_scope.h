// A time zone for the life of the object: TZ set and tzset() called, the
// earlier TZ (or none) put back at the end, for tests of local times.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace nvtest {

class TzScope {
 public:
  explicit TzScope(const char* zone) {
    const char* tz = getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TzScope() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TzScope(const TzScope&) = delete;
  TzScope& operator=(const TzScope&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace nvtest
