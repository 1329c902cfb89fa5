// The published note of the calling thread and the reason clip.
#include "collect/collect_note.h"

#include "service/text/utf8_cut.h"

namespace {
thread_local CollectNote t_published;
}  // namespace

void CollectNote::Publish() const {
  t_published = *this;
  if (reason.size() > 240) t_published.reason = ClipUtf8Text(reason);
}

// A member added to the note must join Reset's check.
static_assert(sizeof(CollectNote) == 176, "CollectNote changed: update CollectNote::Reset");

void CollectNote::Reset() {
  // Every member of the note, checked against its default.
  const bool empty = code == 0 && reason.empty() && reconnected == 0 && answered_after_reconnect == 0 &&
                     first_answer_ms == -1 && wmi_wait_ms == 0 && reported_ms == -1 && remote == 0 &&
                     restored == 0 && sample_time == 0 && earlier.empty() && missing_instances.empty() && missing_labels.empty() && missing_reasons.empty();
  if (!empty) *this = CollectNote{};
}

void PublishRemoteDuration(int64_t reportedMs, int64_t sampleTime) {
  t_published.Reset();
  t_published.reported_ms = reportedMs;
  t_published.remote = reportedMs > 0 ? 1 : 0;
  t_published.sample_time = sampleTime;
}

void TakeCollectNote(CollectNote* out) {
  if (out) *out = std::move(t_published);
  t_published = CollectNote{};
}

void ClearCollectNote() { t_published = CollectNote{}; }

void CollectNoteFromText(const std::string& reason) {
  CollectNote note;
  note.code = CollectNote::kFailed;
  note.reason = reason;
  note.Publish();
}

int CollectFailed(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

const CollectNote& PublishedCollectNote() { return t_published; }

std::string ClipUtf8Text(const std::string& text) {
  if (text.size() <= 240) return text;
  return CutUtf8(text, 237) + "...";
}
