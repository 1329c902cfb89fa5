// The DNS query builder, name reader and record reader of the link-local
// name methods.
#include "discovery/methods/dns_wire.h"

#include <cstdio>

int DnsPtrQuery(const std::string& name, uint8_t* buf, size_t size) {
  if (!buf || size < 12) return -1;
  for (size_t i = 0; i < 12; ++i) buf[i] = 0;
  buf[5] = 1;  // one question
  size_t at = 12;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    const size_t label = dot - start;
    if (label < 1 || label > 63) return -1;
    if (at + 1 + label >= size) return -1;
    buf[at++] = static_cast<uint8_t>(label);
    for (size_t i = 0; i < label; ++i) buf[at++] = static_cast<uint8_t>(name[start + i]);
    start = dot + 1;
  }
  if (at + 5 > size) return -1;
  buf[at++] = 0;
  buf[at++] = 0;
  buf[at++] = 12;  // PTR
  buf[at++] = 0;
  buf[at++] = 1;  // IN
  return static_cast<int>(at);
}

int DnsReadName(const uint8_t* buf, size_t length, size_t offset, std::string* out, size_t* consumed) {
  if (out) out->clear();
  std::string local;
  std::string& name = out ? *out : local;
  size_t p = offset;
  bool jumped = false;
  bool haveConsumed = false;
  size_t used = 0;
  for (int steps = 0; p < length && steps < 128 && buf; ++steps) {
    const uint8_t b = buf[p];
    if (b >= 0xC0) {
      if (p + 1 >= length) return -1;
      const size_t target = static_cast<size_t>(b & 0x3F) << 8 | buf[p + 1];
      if (target >= length) return -1;
      if (!jumped) {
        used = p - offset + 2;
        haveConsumed = true;
      }
      jumped = true;
      p = target;
      continue;
    }
    if (b == 0) {
      if (!jumped) {
        used = p - offset + 1;
        haveConsumed = true;
      }
      break;
    }
    if (p + b >= length) return -1;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(buf + p + 1), b);
    p += static_cast<size_t>(b) + 1;
  }
  if (consumed) *consumed = haveConsumed ? used : (p >= offset ? p - offset : 0);
  return 0;
}

std::vector<disc_dns_rr_t> DnsAnswerRecords(const uint8_t* data, size_t n) {
  std::vector<disc_dns_rr_t> records;
  if (!data || n < 12) return records;
  auto be16 = [&](size_t at) { return static_cast<unsigned>(data[at] << 8 | data[at + 1]); };
  const unsigned questions = be16(4);
  const unsigned total = be16(6) + be16(8) + be16(10);
  size_t at = 12;
  for (unsigned q = 0; q < questions && at < n; ++q) {
    size_t used = 0;
    std::string name;
    if (DnsReadName(data, n, at, &name, &used) != 0) return {};
    at += used + 4;
  }
  for (unsigned r = 0; r < total && at < n; ++r) {
    disc_dns_rr_t rr;
    size_t used = 0;
    if (DnsReadName(data, n, at, &rr.owner, &used) != 0) break;
    at += used;
    if (at > n || n - at < 10) break;
    rr.type = static_cast<int>(be16(at));
    const size_t dataLength = be16(at + 8);
    at += 10;
    if (dataLength > n - at) break;
    if (rr.type == 1 && dataLength == 4) {
      char text[16];
      snprintf(text, sizeof text, "%u.%u.%u.%u", data[at], data[at + 1], data[at + 2], data[at + 3]);
      rr.address = text;
    } else if (rr.type == 12) {
      DnsReadName(data, n, at, &rr.target, nullptr);  // a cut name keeps what was read
    }
    records.push_back(std::move(rr));
    at += dataLength;
  }
  return records;
}

std::string DnsCutLocal(const std::string& name) {
  static const std::string kLocal = ".local";
  if (name.size() > kLocal.size() && name.compare(name.size() - kLocal.size(), kLocal.size(), kLocal) == 0)
    return name.substr(0, name.size() - kLocal.size());
  return name;
}
