// db-library's login time-out is one value for the whole process, read by
// dbopen when it starts. Every dbopen of the process runs inside a
// CMssqlLoginTime scope: the value set is the largest that any login still
// in flight asked for, so no login is cut shorter than its own time-out by
// another thread's smaller one (a login given more ends on its caller's own
// wait instead). Not the query time-out (set per connection).
#pragma once

#include <cstdint>

class CMssqlLoginTime {
 public:
  // seconds below 1 count as 1.
  explicit CMssqlLoginTime(int32_t seconds);
  ~CMssqlLoginTime();
  CMssqlLoginTime(const CMssqlLoginTime&) = delete;
  CMssqlLoginTime& operator=(const CMssqlLoginTime&) = delete;

 private:
  int32_t seconds_;
};

// The seconds last handed to dbsetlogintime through a scope; 0 before any.
int32_t MssqlLoginTimeInForce();
