// NTLM CHALLENGE messages built by hand for the SMB name probe tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nvntlm {

using Bytes = std::vector<uint8_t>;

// A CHALLENGE of total bytes with the target information at offset.
inline Bytes Challenge(const Bytes& info, uint32_t offset = 56, size_t total = 0, uint32_t type = 2) {
  Bytes b(total ? total : offset + info.size(), 0);
  memcpy(b.data(), "NTLMSSP", 8);
  b[8] = static_cast<uint8_t>(type);
  b[40] = static_cast<uint8_t>(info.size());
  b[41] = static_cast<uint8_t>(info.size() >> 8);
  for (int i = 0; i < 4; ++i) b[44 + i] = static_cast<uint8_t>(offset >> (8 * i));
  if (static_cast<size_t>(offset) + info.size() <= b.size()) std::copy(info.begin(), info.end(), b.begin() + offset);
  return b;
}

inline void Av(Bytes* b, unsigned id, const std::u16string& text) {
  b->push_back(static_cast<uint8_t>(id));
  b->push_back(0);
  b->push_back(static_cast<uint8_t>(text.size() * 2));
  b->push_back(static_cast<uint8_t>(text.size() * 2 >> 8));
  for (char16_t c : text) {
    b->push_back(static_cast<uint8_t>(c));
    b->push_back(static_cast<uint8_t>(c >> 8));
  }
}

}  // namespace nvntlm
