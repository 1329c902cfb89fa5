// CRepeatLimit: how often a line about a repeated failure may be printed --
// once per interval, the next one carrying how many were held back since.
// Keeps a flood of the same outside fault (a stream of bad datagrams) from
// filling the process log and the journal. Not a sink: the caller prints.
#pragma once

#include <cstdint>

class CRepeatLimit {
 public:
  explicit CRepeatLimit(int64_t intervalSeconds) : interval_(intervalSeconds) {}
  // True when a line is due at nowSeconds (the first always is); *heldBack
  // is then the number of occurrences not printed since the last line.
  // False counts this occurrence as held back.
  bool Due(int64_t nowSeconds, int64_t* heldBack);

 private:
  int64_t interval_;
  int64_t lastLine_ = 0;
  bool printed_ = false;
  int64_t held_ = 0;
};
