// The sentences and the JSON of the event lines a run lost.
#include "pages/events/event_losses.h"

#include "service/text/json_text.h"
#include "telemetry/event_store.h"

namespace {

// "1 received event line was" / "1,234 received event lines were".
std::string Lines(int64_t n, const char* what) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits + " " + what + (n == 1 ? " line was" : " lines were");
}

// "at T" for one moment, "from T1 to T2" for a stretch.
std::string When(int64_t first, int64_t last) {
  if (first == last) return "at " + CEventStore::LossTimeText(first);
  return "from " + CEventStore::LossTimeText(first) + " to " + CEventStore::LossTimeText(last);
}

}  // namespace

std::vector<std::string> EventLossSentences(const EventStoreLosses& l) {
  std::vector<std::string> out;
  if (l.notStored > 0) {
    out.push_back(Lines(l.notStored, "received event") + " not stored since the service started, " +
                  When(l.firstNotStored, l.lastNotStored) + ": the event files did not take them" +
                  (l.reason.empty() ? std::string() : " (" + l.reason + ")") + ".");
  }
  if (l.dropped > 0) {
    out.push_back(Lines(l.dropped, "received event") + " dropped since the service started, " +
                  When(l.firstDropped, l.lastDropped) +
                  ", while the disk guard paused history writes (the data volume was nearly full).");
  }
  return out;
}

std::string EventLossJson(const EventStoreLosses& l) {
  std::string out = "{\"not_stored\":" + std::to_string(l.notStored) +
                    ",\"first\":" + std::to_string(l.firstNotStored) + ",\"last\":" + std::to_string(l.lastNotStored) +
                    ",\"reason\":\"";
  JsonEscapeAppend(&out, l.reason);
  out += "\",\"dropped\":" + std::to_string(l.dropped) + ",\"dropped_first\":" + std::to_string(l.firstDropped) +
         ",\"dropped_last\":" + std::to_string(l.lastDropped) + ",\"sentences\":[";
  const std::vector<std::string> sentences = EventLossSentences(l);
  for (size_t i = 0; i < sentences.size(); ++i) {
    out += i ? ",\"" : "\"";
    JsonEscapeAppend(&out, sentences[i]);
    out += '"';
  }
  out += "]}";
  return out;
}
