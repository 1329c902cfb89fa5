// Schedule keys: FNV-1a folded to 16 bits under the device id.
#include "collect/results/schedule_key.h"

#include <array>
#include <iterator>
#include <string>

#include "service/hash/fnv1a.h"

namespace {

constexpr const char* kSlowMethods[] = {"wmi", "snmp", "vmware", "ssh", "sql", "ipmi"};

int64_t Fold(std::string_view text) {
  uint32_t h = Fnv1a32(text);
  return static_cast<int64_t>((h ^ (h >> 16)) & 0xFFFFu);
}

std::string SlowLaneText(std::string_view method) {
  std::string t(method);
  t += "|slow";
  return t;
}

}  // namespace

bool IsSlowMethod(std::string_view method) {
  for (const char* m : kSlowMethods)
    if (method == m) return true;
  return false;
}

int64_t ScheduleKey(std::string_view text, int64_t base) { return base * 65536 + Fold(text); }

bool ScheduleKeyTaken(int64_t low) {
  // The low halves of the slow methods' lane keys, folded once.
  static const std::array<int64_t, 2 * std::size(kSlowMethods)> taken = [] {
    std::array<int64_t, 2 * std::size(kSlowMethods)> t{};
    size_t i = 0;
    for (const char* m : kSlowMethods) {
      t[i++] = Fold(m);
      t[i++] = Fold(SlowLaneText(m));
    }
    return t;
  }();
  for (int64_t key : taken)
    if (low == key) return true;
  return false;
}

int64_t UniqueScheduleKey(std::string_view method, std::string_view idText, int64_t base) {
  if (base <= 0) return 0;
  std::string text(method);
  text += '#';
  text += idText;
  int64_t key = ScheduleKey(text, base);
  for (int n = 1; n <= 63; ++n) {
    if (key <= 0 || !ScheduleKeyTaken(key % 65536)) break;
    key = ScheduleKey(text + "#" + std::to_string(n), base);
  }
  return key;
}

int64_t AssignScheduleKey(std::string_view method, std::string_view idText, int64_t base, bool slowLane) {
  if (!IsSlowMethod(method)) return UniqueScheduleKey(method, idText, base);
  if (base <= 0) return 0;
  return slowLane ? ScheduleKey(SlowLaneText(method), base) : ScheduleKey(method, base);
}
