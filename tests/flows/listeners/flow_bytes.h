// Building datagrams byte by byte for the flow decoder tests.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

namespace flowtest {

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& U8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
  Bytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
  Bytes& Zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Bytes& Ip4(const char* text) {
    uint8_t a[4];
    inet_pton(AF_INET, text, a);
    b.insert(b.end(), a, a + 4);
    return *this;
  }
  Bytes& Ip6(const char* text) {
    uint8_t a[16];
    inet_pton(AF_INET6, text, a);
    b.insert(b.end(), a, a + 16);
    return *this;
  }
  Bytes& Add(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  // A set (or sFlow sample/record) of the id with the body: 16-bit id and
  // length covering the 4-byte header.
  Bytes& Set(uint16_t id, const Bytes& body) { return U16(id).U16(static_cast<uint32_t>(body.b.size() + 4)).Add(body); }
  size_t size() const { return b.size(); }
  const uint8_t* data() const { return b.data(); }
};

}  // namespace flowtest
