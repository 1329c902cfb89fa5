// Decoding NetFlow v5 records and the template sets, options sets and data
// sets of NetFlow v9 and IPFIX.
#include "flows/listeners/netflow_decode.h"

#include "flows/listeners/flow_template_cache.h"

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t U32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// ReadUintBE, with the usual widths read at once.
inline uint64_t ReadField(const uint8_t* p, size_t n) {
  switch (n) {
    case 1: return p[0];
    case 2: return U16(p);
    case 4: return U32(p);
    case 8: return (static_cast<uint64_t>(U32(p)) << 32) | U32(p + 4);
    default: return ReadUintBE(p, n);
  }
}

// Walks one record of the template's fields from *offset; calls
// visit(type, bytes, length) for each field and moves *offset past the
// record. False when a field (or a variable-length prefix) does not fit.
template <typename Visit>
bool WalkRecord(const uint8_t* body, size_t len, size_t* offset, const FlowTemplate& tmpl, Visit visit) {
  size_t at = *offset;
  for (const auto& [type, declared] : tmpl.fields) {
    size_t length = declared;
    if (declared == kFlowVariableLength) {
      if (at + 1 > len) return false;
      length = body[at++];
      if (length == 255) {
        if (at + 2 > len) return false;
        length = U16(body + at);
        at += 2;
      }
    }
    if (length > len - at) return false;
    visit(type, body + at, length);
    at += length;
  }
  *offset = at;
  return true;
}

// The fewest bytes one record of the template takes; 0 for none.
size_t MinimumRecordSize(const FlowTemplate& tmpl) {
  size_t size = 0;
  for (const auto& [type, length] : tmpl.fields) size += length == kFlowVariableLength ? 1 : length;
  return size;
}

}  // namespace

int DecodeFlowDatagram(const uint8_t* buf, size_t len, const std::string& exporter, int64_t now,
                       FlowTemplateCache* cache, std::vector<FlowRecord>* records, uint32_t samplingOverride,
                       FlowDecodeNotes* notes) {
  if (buf == nullptr || len < 2 || records == nullptr) return -1;
  const uint16_t version = U16(buf);
  if (version == 5) return DecodeNetflowV5(buf, len, exporter, now, records, samplingOverride);
  if (version == 9 || version == 10) {
    if (cache == nullptr) return -1;
    return DecodeTemplateFlow(buf, len, exporter, now, cache, records, samplingOverride, notes);
  }
  return -1;
}

void LearnFlowTemplates(const uint8_t* buf, size_t len, const std::string& exporter, FlowTemplateCache* cache) {
  if (buf == nullptr || len < 2 || cache == nullptr) return;
  const uint16_t version = U16(buf);
  if (version != 9 && version != 10) return;
  // no records: the booking time is not used
  cache->SetLearning(true);
  DecodeTemplateFlow(buf, len, exporter, 0, cache, nullptr, 0, nullptr);
  cache->SetLearning(false);
}

int DecodeNetflowV5(const uint8_t* buf, size_t len, const std::string& exporter, int64_t now,
                    std::vector<FlowRecord>* records, uint32_t samplingOverride) {
  if (len < 24) return 0;
  const uint16_t count = U16(buf + 2);
  if (count == 0 || count > 30) return 0;
  uint64_t factor = samplingOverride;
  if (factor == 0) {
    factor = U16(buf + 22) & 0x3FFF;
    if (factor == 0) factor = 1;
  }
  int added = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 24 + i * 48;
    if (at + 48 > len) break;
    const uint8_t* r = buf + at;
    FlowRecord rec;
    rec.src = Ipv4Text(r);
    rec.dst = Ipv4Text(r + 4);
    rec.src_v4 = Ipv4Number(r);
    rec.dst_v4 = Ipv4Number(r + 4);
    rec.v4 = kFlowSrcV4 | kFlowDstV4;
    rec.in_if = U16(r + 12);
    rec.out_if = U16(r + 14);
    rec.packets = static_cast<uint64_t>(U32(r + 16)) * factor;
    rec.bytes = static_cast<uint64_t>(U32(r + 20)) * factor;
    rec.src_port = U16(r + 32);
    rec.dst_port = U16(r + 34);
    rec.proto = r[38];
    rec.tos = r[39];
    rec.exporter_ip = exporter;
    rec.ts_unix = now;
    records->push_back(std::move(rec));
    ++added;
  }
  return added;
}

int DecodeTemplateFlow(const uint8_t* buf, size_t len, const std::string& exporter, int64_t now,
                       FlowTemplateCache* cache, std::vector<FlowRecord>* records, uint32_t samplingOverride,
                       FlowDecodeNotes* notes) {
  const bool ipfix = U16(buf) == 10;
  const size_t header = ipfix ? 16 : 20;
  if (len < header) return 0;
  int64_t booking = ipfix ? U32(buf + 4) : U32(buf + 8);
  if (booking == 0) booking = now;
  if (records != nullptr && booking > now + kFlowFutureSlackSeconds) {
    booking = now;
    cache->NoteFutureTime(exporter);
  }
  const uint32_t domain = ipfix ? U32(buf + 12) : U32(buf + 16);
  int added = 0;
  size_t at = header;
  while (len - at >= 4) {
    const uint16_t setId = U16(buf + at);
    const uint16_t setLength = U16(buf + at + 2);
    if (setLength < 4 || setLength > len - at) break;
    const uint8_t* body = buf + at + 4;
    const size_t bodyLength = setLength - 4u;
    if (setId == (ipfix ? 2 : 0))
      ParseTemplateSet(body, bodyLength, ipfix, exporter, domain, cache);
    else if (setId == (ipfix ? 3 : 1))
      ParseOptionsTemplateSet(body, bodyLength, ipfix, exporter, domain, cache);
    else if (setId >= 256)
      added += DecodeDataSet(body, bodyLength, exporter, domain, setId, booking, cache, records, samplingOverride,
                             notes);
    at += setLength;
  }
  return added;
}

namespace {

// Reads count fields from body + *at into tmpl; false when one does not fit.
// The enterprise number follows a type with the top bit set only in IPFIX.
bool ReadFields(const uint8_t* body, size_t len, size_t* at, size_t count, bool isIpfix, FlowTemplate* tmpl) {
  for (size_t i = 0; i < count; ++i) {
    if (len - *at < 4) return false;
    uint16_t type = U16(body + *at);
    const uint16_t length = U16(body + *at + 2);
    *at += 4;
    if (isIpfix && (type & 0x8000) != 0) {
      if (len - *at < 4) return false;
      *at += 4;
      type = 0;
    }
    tmpl->fields.emplace_back(type, length);
  }
  return true;
}

}  // namespace

void ParseTemplateSet(const uint8_t* body, size_t len, bool isIpfix, const std::string& exporter, uint32_t domain,
                      FlowTemplateCache* cache) {
  size_t at = 0;
  while (len - at >= 4) {
    const uint16_t id = U16(body + at);
    const uint16_t count = U16(body + at + 2);
    at += 4;
    if (count == 0 || count > 128) return;
    if (static_cast<size_t>(count) * 4 > len - at) return;
    FlowTemplate tmpl;
    tmpl.fields.reserve(count);
    if (!ReadFields(body, len, &at, count, isIpfix, &tmpl)) return;
    cache->PutTemplate(exporter, domain, id, std::move(tmpl));
  }
}

void ParseOptionsTemplateSet(const uint8_t* body, size_t len, bool isIpfix, const std::string& exporter,
                             uint32_t domain, FlowTemplateCache* cache) {
  if (len < 6) return;
  const uint16_t id = U16(body);
  const size_t count = isIpfix ? U16(body + 2) : (static_cast<size_t>(U16(body + 2)) + U16(body + 4)) / 4;
  if (count < 1 || count > 64) return;
  size_t at = 6;
  FlowTemplate tmpl;
  tmpl.options = true;
  if (!ReadFields(body, len, &at, count, isIpfix, &tmpl)) return;
  cache->PutTemplate(exporter, domain, id, std::move(tmpl));
}

int DecodeDataSet(const uint8_t* body, size_t len, const std::string& exporter, uint32_t domain, uint16_t templateId,
                  int64_t bookingTime, FlowTemplateCache* cache, std::vector<FlowRecord>* records,
                  uint32_t samplingOverride, FlowDecodeNotes* notes) {
  const FlowTemplate* tmpl = cache->FindTemplate(exporter, domain, templateId);
  if (tmpl == nullptr) {
    if (notes) ++notes->dataSetsWithoutTemplate;
    return 0;
  }
  if (tmpl->options) {
    LearnSamplingOptions(body, len, *tmpl, exporter, domain, cache);
    return 0;
  }
  if (records == nullptr) return 0;
  const size_t minimum = MinimumRecordSize(*tmpl);
  if (minimum == 0) return 0;
  int added = 0;
  size_t at = 0;
  // the factor of the last sampler id met: a data set's records mostly share it
  bool haveFactor = false;
  uint32_t factorSampler = 0;
  uint64_t factorOfSampler = 1;
  while (len - at >= minimum) {
    // filled where it is kept, and taken back when it is not a flow
    FlowRecord& rec = records->emplace_back();
    uint32_t samplerId = 0;
    const bool whole = WalkRecord(body, len, &at, *tmpl, [&](uint16_t type, const uint8_t* p, size_t n) {
      const uint64_t v = ReadField(p, n);
      switch (type) {
        case 1: rec.bytes = v; break;
        case 2: rec.packets = v; break;
        case 4: rec.proto = static_cast<uint8_t>(v); break;
        case 5: rec.tos = static_cast<uint8_t>(v); break;
        case 7: rec.src_port = static_cast<uint16_t>(v); break;
        case 8:
          if (n == 4) {
            rec.src = Ipv4Text(p);
            rec.src_v4 = Ipv4Number(p);
            rec.v4 |= kFlowSrcV4;
          }
          break;
        case 10: rec.in_if = static_cast<uint32_t>(v); break;
        case 11: rec.dst_port = static_cast<uint16_t>(v); break;
        case 12:
          if (n == 4) {
            rec.dst = Ipv4Text(p);
            rec.dst_v4 = Ipv4Number(p);
            rec.v4 |= kFlowDstV4;
          }
          break;
        case 14: rec.out_if = static_cast<uint32_t>(v); break;
        case 27:
          if (n == 16) {
            rec.src = Ipv6Text(p);
            rec.v4 &= ~kFlowSrcV4;
          }
          break;
        case 28:
          if (n == 16) {
            rec.dst = Ipv6Text(p);
            rec.v4 &= ~kFlowDstV4;
          }
          break;
        case 48:
        case 302: samplerId = static_cast<uint32_t>(v); break;
        default: break;
      }
    });
    if (!whole || (rec.src.empty() && rec.dst.empty())) {
      records->pop_back();
      if (!whole) break;
      continue;
    }
    uint64_t factor = samplingOverride;
    if (factor == 0) {
      if (!haveFactor || samplerId != factorSampler) {
        uint32_t interval = cache->FindInterval(exporter, domain, samplerId);
        if (interval == 0 && samplerId != 0) interval = cache->FindInterval(exporter, domain, 0);
        haveFactor = true;
        factorSampler = samplerId;
        factorOfSampler = interval > 1 ? interval : 1;
      }
      factor = factorOfSampler;
    }
    rec.bytes *= factor;
    rec.packets *= factor;
    rec.exporter_ip = exporter;
    rec.ts_unix = bookingTime;
    ++added;
  }
  return added;
}

void LearnSamplingOptions(const uint8_t* body, size_t len, const FlowTemplate& tmpl, const std::string& exporter,
                          uint32_t domain, FlowTemplateCache* cache) {
  const size_t minimum = MinimumRecordSize(tmpl);
  if (minimum == 0) return;
  size_t at = 0;
  while (len - at >= minimum) {
    uint32_t interval = 0;
    uint32_t samplerId = 0;
    const bool whole = WalkRecord(body, len, &at, tmpl, [&](uint16_t type, const uint8_t* p, size_t n) {
      if (n < 1 || n > 8) return;
      const uint64_t v = ReadUintBE(p, n);
      if (type == 34 || type == 305 || type == 50) {
        if (static_cast<uint32_t>(v) != 0) interval = static_cast<uint32_t>(v);
      } else if (type == 48 || type == 302) {
        samplerId = static_cast<uint32_t>(v);
      }
    });
    if (!whole) break;
    if (interval != 0) cache->PutInterval(exporter, domain, samplerId, interval);
  }
}
