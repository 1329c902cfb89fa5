// The published note of the calling thread and the reason clip.
#include "poll/collect/collect_note.h"

#include "service/utf8_cut.h"

namespace {
thread_local CollectNote t_published;
}  // namespace

void CollectNote::Publish() const {
  t_published = *this;
  if (reason.size() > 240) t_published.reason = ClipUtf8Text(reason);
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
