// The text pool of the minute buckets: texts appended to one byte string,
// found again through an open-addressing table of their hashes that keeps
// short texts inline.
#include "flows/store/minute_bucket.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "telemetry/flow_record.h"

void FlowTextPool::Reserve(size_t texts) {
  spans_.reserve(texts);
  size_t want = 64;
  while (want < texts * 2) want *= 2;
  if (want > slots_.size()) Grow(want);
}

void FlowTextPool::Clear() {
  bytes_.clear();
  spans_.clear();
  std::fill(slots_.begin(), slots_.end(), Slot{});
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

uint32_t FlowTextPool::Intern(std::string_view text) {
  if ((spans_.size() + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 64 : slots_.size() * 2);
  const uint32_t hash = static_cast<uint32_t>(std::hash<std::string_view>{}(text));
  const bool inlined = text.size() <= kInline;
  size_t i = FlowMix64(hash) & mask_;
  while (slots_[i].idPlus1 != 0) {
    const Slot& s = slots_[i];
    if (s.hash == hash) {
      if (inlined ? s.length == text.size() && memcmp(s.text, text.data(), text.size()) == 0
                  : s.length > kInline && Text(s.idPlus1 - 1) == text) {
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
  return id;
}

bool FlowCanonicalIpv4(std::string_view text, uint32_t* address) {
  if (text.size() < 7 || text.size() > 15) return false;
  uint32_t value = 0;
  uint32_t part = 0;
  int digits = 0;
  int dots = 0;
  bool leadingZero = false;
  for (const char c : text) {
    const uint32_t d = static_cast<uint8_t>(c) - uint32_t{'0'};
    if (d < 10) {
      if (leadingZero) return false;
      leadingZero = digits == 0 && d == 0;
      part = part * 10 + d;
      ++digits;
      if (part > 255) return false;
    } else if (c == '.' && digits > 0 && dots < 3) {
      value = value << 8 | part;
      part = 0;
      digits = 0;
      leadingZero = false;
      ++dots;
    } else {
      return false;
    }
  }
  if (dots != 3 || digits == 0) return false;
  *address = value << 8 | part;
  return true;
}

std::string FlowMinuteBucket::AddressText(uint64_t address) const {
  if (address & kFlowPooledAddress) return std::string(texts.Text(static_cast<uint32_t>(address)));
  const uint8_t bytes[4] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  return Ipv4Text(bytes);
}
