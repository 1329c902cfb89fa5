// The once-per-interval gate of repeated failure lines.
#include "service/log/repeat_limit.h"

bool CRepeatLimit::Due(int64_t nowSeconds, int64_t* heldBack) {
  // A clock set back starts a new interval rather than silencing the line.
  if (printed_ && nowSeconds >= lastLine_ && nowSeconds - lastLine_ < interval_) {
    ++held_;
    return false;
  }
  *heldBack = held_;
  held_ = 0;
  lastLine_ = nowSeconds;
  printed_ = true;
  return true;
}
