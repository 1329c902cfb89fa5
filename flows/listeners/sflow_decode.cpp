// Decoding sFlow version 5 flow samples and their sampled packet headers.
#include "flows/listeners/sflow_decode.h"

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t U32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

uint32_t SflowInterfaceOfValue(uint32_t value) { return value == kSflowInterfaceUnknown ? 0 : value; }

uint32_t SflowInterfaceOfWord(uint32_t word) {
  return (word >> 30) == 0 ? SflowInterfaceOfValue(word & 0x3FFFFFFFu) : 0;
}

int DecodeSflowDatagram(const uint8_t* buf, size_t len, const std::string& exporter, int64_t now,
                        std::vector<FlowRecord>* records, uint32_t samplingOverride) {
  if (buf == nullptr || len < 28 || records == nullptr || U32(buf) != 5) return -1;
  const size_t countAt = U32(buf + 4) == 1 ? 24 : 36;
  if (countAt + 4 > len) return -1;
  const uint32_t count = U32(buf + countAt);
  size_t at = countAt + 4;
  int added = 0;
  for (uint32_t i = 0; i < count && i < kSflowSampleLimit; ++i) {
    if (len - at < 8) break;
    const uint32_t format = U32(buf + at) & 0xFFF;
    const uint32_t sampleLength = U32(buf + at + 4);
    if (sampleLength < 4 || sampleLength > len - at - 8) break;
    const uint8_t* body = buf + at + 8;
    if (format == 1 || format == 3)
      added += ParseSflowFlowSample(body, sampleLength, format == 3, exporter, now, records, samplingOverride);
    at += 8 + static_cast<size_t>(sampleLength);
  }
  return added;
}

int ParseSflowFlowSample(const uint8_t* body, size_t len, bool expanded, const std::string& exporter, int64_t now,
                         std::vector<FlowRecord>* records, uint32_t samplingOverride) {
  if (len < (expanded ? 44u : 32u)) return 0;
  uint32_t rate, inIf, outIf, count;
  size_t at;
  if (expanded) {
    rate = U32(body + 12);
    inIf = U32(body + 24) == 0 ? SflowInterfaceOfValue(U32(body + 28)) : 0;
    outIf = U32(body + 32) == 0 ? SflowInterfaceOfValue(U32(body + 36)) : 0;
    count = U32(body + 40);
    at = 44;
  } else {
    rate = U32(body + 8);
    inIf = SflowInterfaceOfWord(U32(body + 20));
    outIf = SflowInterfaceOfWord(U32(body + 24));
    count = U32(body + 28);
    at = 32;
  }
  uint64_t factor = samplingOverride != 0 ? samplingOverride : (rate == 0 ? 1 : rate);
  int added = 0;
  for (uint32_t i = 0; i < count && i < kSflowRecordLimit; ++i) {
    if (len - at < 8) break;
    const uint32_t format = U32(body + at) & 0xFFF;
    const uint32_t recordLength = U32(body + at + 4);
    if (recordLength > len - at - 8) break;
    const uint8_t* r = body + at + 8;
    at += 8 + static_cast<size_t>(recordLength);
    if (format != 1 || recordLength < 16) continue;
    const uint32_t headerProtocol = U32(r);
    const uint32_t frameLength = U32(r + 4);
    const uint32_t headerLength = U32(r + 12);
    if (headerProtocol != 1 || headerLength > recordLength - 16) continue;
    FlowRecord rec;
    if (!ParseSampledHeader(r + 16, headerLength, &rec)) continue;
    rec.exporter_ip = exporter;
    rec.ts_unix = now;
    rec.in_if = inIf;
    rec.out_if = outIf;
    rec.packets = factor;
    rec.bytes = factor * frameLength;
    records->push_back(std::move(rec));
    ++added;
  }
  return added;
}

bool ParseSampledHeader(const uint8_t* h, size_t len, FlowRecord* record) {
  if (len < 14) return false;
  uint16_t type = U16(h + 12);
  size_t at = 14;
  while (type == 0x8100 || type == 0x88A8) {
    if (len - at < 4) return false;
    type = U16(h + at + 2);
    at += 4;
  }
  size_t l4;
  if (type == 0x0800) {
    if (len - at < 20) return false;
    const size_t ihl = static_cast<size_t>(h[at] & 0x0F) * 4;
    if (ihl < 20 || ihl > len - at) return false;
    record->proto = h[at + 9];
    record->tos = h[at + 1];
    record->src = Ipv4Text(h + at + 12);
    record->dst = Ipv4Text(h + at + 16);
    record->src_v4 = Ipv4Number(h + at + 12);
    record->dst_v4 = Ipv4Number(h + at + 16);
    record->v4 = kFlowSrcV4 | kFlowDstV4;
    l4 = at + ihl;
  } else if (type == 0x86DD) {
    if (len - at < 40) return false;
    record->proto = h[at + 6];
    record->tos = static_cast<uint8_t>(((h[at] & 0x0F) << 4) | (h[at + 1] >> 4));
    record->src = Ipv6Text(h + at + 8);
    record->dst = Ipv6Text(h + at + 24);
    record->v4 = 0;
    l4 = at + 40;
  } else {
    return false;
  }
  if ((record->proto == 6 || record->proto == 17) && len - l4 >= 4) {
    record->src_port = U16(h + l4);
    record->dst_port = U16(h + l4 + 2);
  }
  return true;
}
