// The sentence the sensor test shows after a failed WMI attempt was tried a
// second time. Pure.
#pragma once

#include <string>

// answered: the failed-attempt sentence around first (or the no-collector
// sentence when first says nothing); otherwise second, or first when second
// is empty.
std::string WmiRetryNote(const std::string& first, bool answered, const std::string& second);
