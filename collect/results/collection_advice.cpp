// Slow-collection and late-start sentences.
#include "collect/results/collection_advice.h"

#include <cstdio>
#include <numeric>

#include "collect/settings/poll_interval.h"

int32_t SuggestedPollInterval(int64_t collectS, int64_t intervalS) {
  const int32_t a = NormalizePollInterval((collectS > 0 ? collectS : 0) + 4);
  const int32_t b = NormalizePollInterval((intervalS <= 0 ? 60 : intervalS) + 32);
  const int32_t r = a > b ? a : b;
  return r > 0 ? r : 60;
}

namespace {

std::string SkippedText(int32_t took, int32_t interval) {
  int32_t span = (took / 30 + 1) * 30;
  int32_t skipped = span - interval;
  int32_t g = std::gcd(skipped, span);
  if (g > 0) {
    skipped /= g;
    span /= g;
  }
  if (skipped == 1 && span == 2) return "every other poll is skipped";
  return std::to_string(skipped) + " of every " + std::to_string(span) + " polls " + (skipped == 1 ? "is" : "are") +
         " skipped";
}

}  // namespace

std::string SlowCollectionAdvice(int32_t collectS, int32_t intervalS, int32_t kind) {
  const int32_t interval = intervalS <= 0 ? 60 : intervalS;
  const int32_t took = collectS < 0 ? 0 : collectS;
  const int32_t suggest = SuggestedPollInterval(took, interval);
  const bool stopped = interval >= took;
  char text[400];
  switch (kind) {
    case 0:
      if (stopped)
        snprintf(text, sizeof text,
                 "Collection did not finish within the %d s interval (stopped after %d s) \u2014 increase the interval",
                 interval, took);
      else
        snprintf(text, sizeof text, "Collection took %d s, longer than the %d s interval \u2014 increase the interval",
                 took, interval);
      break;
    case 1:
      if (stopped)
        snprintf(text, sizeof text,
                 "Collection does not finish within the %d s interval (it was stopped after %d s), so those polls "
                 "fail. Set the interval to %d s or more, or, if many sensors show this, raise pollworkers.",
                 interval, took, suggest);
      else
        snprintf(text, sizeof text,
                 "Collection takes up to %d s; the interval is %d s, so %s. Set the interval to %d s or more, or, if "
                 "many sensors show this, raise pollworkers.",
                 took, interval, SkippedText(took, interval).c_str(), suggest);
      break;
    case 2:
      if (stopped)
        snprintf(text, sizeof text, "Collection does not finish within the %d s interval: set it to %d s or more",
                 interval, suggest);
      else
        snprintf(text, sizeof text, "Collection takes up to %d s, longer than the %d s interval: set it to %d s or more",
                 took, interval, suggest);
      break;
    case 3:
      if (stopped)
        snprintf(text, sizeof text,
                 "This did not finish within the %d s interval (stopped after %d s). Set it to %d s or more.", interval,
                 took, suggest);
      else
        snprintf(text, sizeof text, "This took %d s; the interval is %d s. Set it to %d s or more.", took, interval,
                 suggest);
      break;
    default:
      if (stopped)
        snprintf(text, sizeof text,
                 "collection did not finish within its %d s poll interval (stopped after %d s) - set the interval to "
                 "%d s or more (or, if many sensors show this, raise pollworkers)",
                 interval, took, suggest);
      else
        snprintf(text, sizeof text,
                 "collection took %d s, longer than its %d s poll interval, so polls are being skipped - set the "
                 "interval to %d s or more (or, if many sensors show this, raise pollworkers)",
                 took, interval, suggest);
      break;
  }
  return text;
}

std::string SlowCollectionAdviceOnProbe(int32_t collectS, int32_t intervalS, int32_t kind, std::string_view probeName) {
  std::string text = SlowCollectionAdvice(collectS, intervalS, kind);
  static const std::string kRaise = "raise pollworkers";
  size_t at = text.find(kRaise);
  if (!probeName.empty() && at != std::string::npos)
    text.insert(at + kRaise.size(), " on probe " + std::string(probeName));
  return text;
}

std::string LateStartExplanation(int32_t waitS, int32_t ownS, int32_t intervalS, std::string_view slowerSensorName) {
  std::string text = "Waited " + std::to_string(waitS <= 0 ? 1 : waitS) + " s";
  if (!slowerSensorName.empty())
    text += " for " + std::string(slowerSensorName) + ", a slower sensor collected before it on this device";
  else
    text += " for a free collection worker or the sensors collected before it";
  text += " (its own collection took " + std::to_string(ownS <= 0 ? 1 : ownS) + " s), longer than the " +
          std::to_string(intervalS) + " s interval";
  return text;
}
