// The text pool of the minute buckets: texts appended to one byte string,
// found again through an open-addressing table of their hashes that keeps
// short texts inline.
#include "flows/store/minute_bucket.h"

#include <cstring>
#include <functional>

void FlowTextPool::Reserve(size_t texts) {
  spans_.reserve(texts);
  size_t want = 64;
  while (want < texts * 2) want *= 2;
  if (want > slots_.size()) Grow(want);
}

void FlowTextPool::Grow(size_t capacity) {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.resize(capacity);
  mask_ = capacity - 1;
  for (const Slot& s : old) {
    if (s.idPlus1 == 0) continue;
    size_t i = FlowMix64(s.hash) & mask_;
    while (slots_[i].idPlus1 != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

uint32_t FlowTextPool::Intern(std::string_view text, FlowTraffic** counts) {
  if ((spans_.size() + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 64 : slots_.size() * 2);
  const uint32_t hash = static_cast<uint32_t>(std::hash<std::string_view>{}(text));
  const bool inlined = text.size() <= kInline;
  size_t i = FlowMix64(hash) & mask_;
  while (slots_[i].idPlus1 != 0) {
    const Slot& s = slots_[i];
    if (s.hash == hash) {
      if (inlined ? s.length == text.size() && memcmp(s.text, text.data(), text.size()) == 0
                  : s.length > kInline && Text(s.idPlus1 - 1) == text) {
        if (counts) *counts = &slots_[i].counts;
        return s.idPlus1 - 1;
      }
    }
    i = (i + 1) & mask_;
  }
  const uint32_t id = static_cast<uint32_t>(spans_.size());
  spans_.emplace_back(static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(text.size()));
  bytes_.append(text.data(), text.size());
  Slot& s = slots_[i];
  s.hash = hash;
  s.idPlus1 = id + 1;
  s.length = static_cast<uint8_t>(inlined ? text.size() : kInline + 1);
  if (inlined) memcpy(s.text, text.data(), text.size());
  if (counts) *counts = &s.counts;
  return id;
}
