// DNS answers built by hand for the name method tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvdns {

using Bytes = std::vector<uint8_t>;

inline Bytes Labels(const std::string& dotted) {
  Bytes b;
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    b.push_back(static_cast<uint8_t>(dot - start));
    b.insert(b.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  b.push_back(0);
  return b;
}

inline void Put16(Bytes* b, unsigned v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}

inline Bytes Header(unsigned questions, unsigned answers, unsigned authority = 0, unsigned additional = 0) {
  Bytes b{0, 0, 0x84, 0};
  Put16(&b, questions);
  Put16(&b, answers);
  Put16(&b, authority);
  Put16(&b, additional);
  return b;
}

inline void Record(Bytes* b, const Bytes& owner, unsigned type, const Bytes& data) {
  b->insert(b->end(), owner.begin(), owner.end());
  Put16(b, type);
  Put16(b, 1);
  b->insert(b->end(), {0, 0, 0, 120});
  Put16(b, static_cast<unsigned>(data.size()));
  b->insert(b->end(), data.begin(), data.end());
}

// An answer of A records, one per (owner, address).
inline Bytes AddressAnswer(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& records) {
  Bytes b = Header(0, static_cast<unsigned>(records.size()));
  for (const auto& [owner, address] : records) Record(&b, Labels(owner), 1, address);
  return b;
}

// An answer that echoes the question (from the query) and names target by PTR.
inline Bytes PtrAnswer(const Bytes& query, const std::string& target) {
  Bytes b(query.begin(), query.end());
  if (b.size() < 12) return b;
  b[2] = 0x80;
  b[7] = 1;
  Record(&b, {0xC0, 12}, 12, Labels(target));
  return b;
}

}  // namespace nvdns
