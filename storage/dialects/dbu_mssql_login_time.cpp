// The logins in flight by their seconds, and the largest handed to
// db-library, under one lock.
#include "storage/dialects/dbu_mssql_login_time.h"

#include <sybdb.h>

#include <mutex>
#include <set>

namespace {

struct LoginTimes {
  std::mutex lock;
  std::multiset<int32_t> inFlight;
  int32_t inForce = 0;
};

LoginTimes& Times() {
  static LoginTimes* times = new LoginTimes();  // lives as long as the process, beside login threads
  return *times;
}

}  // namespace

CMssqlLoginTime::CMssqlLoginTime(int32_t seconds) : seconds_(seconds < 1 ? 1 : seconds) {
  LoginTimes& t = Times();
  std::lock_guard<std::mutex> l(t.lock);
  t.inFlight.insert(seconds_);
  const int32_t largest = *t.inFlight.rbegin();
  if (largest != t.inForce) {
    dbsetlogintime(largest);
    t.inForce = largest;
  }
}

CMssqlLoginTime::~CMssqlLoginTime() {
  LoginTimes& t = Times();
  std::lock_guard<std::mutex> l(t.lock);
  auto it = t.inFlight.find(seconds_);
  if (it != t.inFlight.end()) t.inFlight.erase(it);
}

int32_t MssqlLoginTimeInForce() {
  LoginTimes& t = Times();
  std::lock_guard<std::mutex> l(t.lock);
  return t.inForce;
}
