// The NetFlow v5, v9 and IPFIX decoders over crafted datagrams: one table per
// decoder, records compared field by field.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "flows/listeners/flow_template_cache.h"
#include "flows/listeners/netflow_decode.h"
#include "tests/flows/listeners/flow_bytes.h"

using flowtest::Bytes;

namespace {

constexpr int64_t kNow = 1766100000;  // a minute boundary plus some seconds does not matter here
const std::string kExporter = "127.0.0.2";

// The fields a case checks of one record; empty texts and zeros are checked too.
struct Want {
  std::string src, dst;
  uint16_t src_port = 0, dst_port = 0;
  uint8_t proto = 0, tos = 0;
  uint32_t in_if = 0, out_if = 0;
  uint64_t bytes = 0, packets = 0;
  int64_t ts = kNow;
};

void ExpectRecord(const Want& w, const FlowRecord& r, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_EQ(kExporter, r.exporter_ip);
  EXPECT_EQ(w.src, r.src);
  EXPECT_EQ(w.dst, r.dst);
  EXPECT_EQ(w.src_port, r.src_port);
  EXPECT_EQ(w.dst_port, r.dst_port);
  EXPECT_EQ(w.proto, r.proto);
  EXPECT_EQ(w.tos, r.tos);
  EXPECT_EQ(w.in_if, r.in_if);
  EXPECT_EQ(w.out_if, r.out_if);
  EXPECT_EQ(w.bytes, r.bytes);
  EXPECT_EQ(w.packets, r.packets);
  EXPECT_EQ(w.ts, r.ts_unix);
}

// A v5 record: 10.0.0.<n> -> 10.1.0.<n>, if 3 -> 4, n packets, 100 n bytes,
// ports 1000+n -> 80, TCP, tos 0x28.
Bytes V5Record(uint32_t n) {
  Bytes r;
  r.U8(10).U8(0).U8(0).U8(n).U8(10).U8(1).U8(0).U8(n).Ip4("192.0.2.254").U16(3).U16(4).U32(n).U32(100 * n);
  r.U32(1).U32(2).U16(1000 + n).U16(80).U8(0).U8(0x1b).U8(6).U8(0x28).U16(0).U16(0).U8(24).U8(24).U16(0);
  return r;
}

Bytes V5(uint16_t count, size_t records, uint16_t sampling) {
  Bytes d;
  d.U16(5).U16(count).U32(1000).U32(kNow).U32(0).U32(1).U8(0).U8(0).U16(sampling);
  for (size_t i = 1; i <= records; ++i) d.Add(V5Record(static_cast<uint32_t>(i)));
  return d;
}

Want V5Want(uint32_t n, uint64_t factor) {
  Want w;
  w.src = "10.0.0." + std::to_string(n);
  w.dst = "10.1.0." + std::to_string(n);
  w.src_port = static_cast<uint16_t>(1000 + n);
  w.dst_port = 80;
  w.proto = 6;
  w.tos = 0x28;
  w.in_if = 3;
  w.out_if = 4;
  w.packets = n * factor;
  w.bytes = 100 * n * factor;
  return w;
}

}  // namespace

TEST(NetflowV5Decode, CountsSamplingAndShortDatagramsAsTheHeaderSays) {
  struct Case {
    const char* name;
    Bytes datagram;
    uint32_t override;
    int records;
    uint64_t factor;
  };
  Bytes short23 = V5(1, 1, 0);
  short23.b.resize(23);
  const std::vector<Case> cases = {
      {"23 bytes", short23, 0, 0, 1},
      {"count 0", V5(0, 1, 0), 0, 0, 1},
      {"count 31", V5(31, 31, 0), 0, 0, 1},
      {"count 30, 10 whole records", V5(30, 10, 0), 0, 10, 1},
      {"a torn eleventh record", [] { Bytes d = V5(11, 11, 0); d.b.resize(d.size() - 1); return d; }(), 0, 10, 1},
      {"sampling 0x4064 (mode bits ignored)", V5(2, 2, 0x4064), 0, 2, 100},
      {"sampling 0x0000", V5(2, 2, 0), 0, 2, 1},
      {"override 10 over 0x4064", V5(2, 2, 0x4064), 10, 2, 10},
      {"override 10 over none", V5(1, 1, 0), 10, 1, 10},
  };
  for (const Case& c : cases) {
    std::vector<FlowRecord> out;
    EXPECT_EQ(c.records, DecodeFlowDatagram(c.datagram.data(), c.datagram.size(), kExporter, kNow, nullptr, &out,
                                            c.override))
        << c.name;
    ASSERT_EQ(static_cast<size_t>(c.records), out.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i)
      ExpectRecord(V5Want(static_cast<uint32_t>(i + 1), c.factor), out[i], std::string(c.name) + " #" +
                                                                               std::to_string(i + 1));
  }
}

TEST(FlowDatagramDecode, OtherVersionsAndScrapsAreNotFlowExports) {
  std::vector<FlowRecord> out;
  FlowTemplateCache cache;
  const uint8_t one[1] = {0};
  const Bytes v7 = Bytes().U16(7).U16(1).Zeros(60);
  const Bytes v9 = Bytes().U16(9).U16(0).Zeros(18);
  EXPECT_EQ(-1, DecodeFlowDatagram(one, 1, kExporter, kNow, &cache, &out, 0));
  EXPECT_EQ(-1, DecodeFlowDatagram(v7.data(), v7.size(), kExporter, kNow, &cache, &out, 0));
  EXPECT_EQ(-1, DecodeFlowDatagram(nullptr, 40, kExporter, kNow, &cache, &out, 0));
  EXPECT_EQ(-1, DecodeFlowDatagram(v9.data(), v9.size(), kExporter, kNow, &cache, nullptr, 0));
  EXPECT_EQ(-1, DecodeFlowDatagram(v9.data(), v9.size(), kExporter, kNow, nullptr, &out, 0));
  EXPECT_EQ(0, DecodeFlowDatagram(v9.data(), v9.size(), kExporter, kNow, &cache, &out, 0));
  EXPECT_TRUE(out.empty());
}

namespace {

using Fields = std::vector<std::pair<uint16_t, uint16_t>>;

Bytes TemplateRecord(uint16_t id, const Fields& fields) {
  Bytes t;
  t.U16(id).U16(static_cast<uint32_t>(fields.size()));
  for (const auto& [type, length] : fields) t.U16(type).U16(length);
  return t;
}

// A v9 datagram with the sets given, exported at the time.
Bytes V9(uint32_t exportTime, const std::vector<Bytes>& sets, uint32_t sourceId = 7) {
  Bytes d;
  d.U16(9).U16(static_cast<uint32_t>(sets.size())).U32(123456).U32(exportTime).U32(1).U32(sourceId);
  for (const Bytes& s : sets) d.Add(s);
  return d;
}

Bytes Ipfix(uint32_t exportTime, const std::vector<Bytes>& sets, uint32_t domain = 7) {
  Bytes d;
  Bytes body;
  for (const Bytes& s : sets) body.Add(s);
  d.U16(10).U16(static_cast<uint32_t>(16 + body.size())).U32(exportTime).U32(1).U32(domain).Add(body);
  return d;
}

// The usual data template: src, dst, ports, proto, tos, ifs, bytes, packets.
const Fields kFlowFields = {{8, 4}, {12, 4}, {7, 2}, {11, 2}, {4, 1}, {5, 1}, {10, 4}, {14, 4}, {1, 8}, {2, 8}};

Bytes FlowData(uint32_t n) {
  Bytes r;
  r.U8(10).U8(0).U8(0).U8(n).U8(10).U8(1).U8(0).U8(n).U16(1000 + n).U16(443).U8(17).U8(0xb8).U32(5).U32(6);
  r.U32(0).U32(1500 * n).U32(0).U32(n);
  return r;
}

Want FlowWant(uint32_t n, uint64_t factor, int64_t ts = kNow - 30) {
  Want w;
  w.src = "10.0.0." + std::to_string(n);
  w.dst = "10.1.0." + std::to_string(n);
  w.src_port = static_cast<uint16_t>(1000 + n);
  w.dst_port = 443;
  w.proto = 17;
  w.tos = 0xb8;
  w.in_if = 5;
  w.out_if = 6;
  w.bytes = 1500ull * n * factor;
  w.packets = n * factor;
  w.ts = ts;
  return w;
}

struct Step {
  Bytes datagram;
  int records;                 // expected result
  std::vector<Want> want = {};  // compared when not empty
  uint32_t override = 0;
};

void RunSteps(const char* name, const std::vector<Step>& steps) {
  FlowTemplateCache cache;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    std::vector<FlowRecord> out;
    const std::string label = std::string(name) + " step " + std::to_string(i + 1);
    EXPECT_EQ(s.records, DecodeFlowDatagram(s.datagram.data(), s.datagram.size(), kExporter, kNow, &cache, &out,
                                            s.override))
        << label;
    if (!s.want.empty()) {
      ASSERT_EQ(s.want.size(), out.size()) << label;
      for (size_t j = 0; j < out.size(); ++j) ExpectRecord(s.want[j], out[j], label + " record " + std::to_string(j));
    }
  }
}

}  // namespace

TEST(TemplateFlowDecode, TemplatesOptionsAndDataSetsAsTheyArrive) {
  const uint32_t t = kNow - 30;
  const Bytes tmpl = Bytes().Set(0, TemplateRecord(300, kFlowFields));
  const Bytes data = Bytes().Set(300, Bytes().Add(FlowData(1)).Add(FlowData(2)).Zeros(3));
  // options: scope (system, 4 bytes), sampler id 302 (1 byte) and interval 305 (4 bytes)
  const Bytes optionsTmplV9 = Bytes().Set(1, Bytes().U16(400).U16(4).U16(8).U16(1).U16(4).U16(302).U16(1).U16(305).U16(4));
  auto options = [](uint32_t sampler, uint32_t interval) {
    return Bytes().Set(400, Bytes().U32(0).U8(sampler).U32(interval).Zeros(3));
  };
  Fields sampled = kFlowFields;
  sampled.emplace_back(48, 1);
  const Bytes sampledTmpl = Bytes().Set(0, TemplateRecord(301, sampled));
  auto sampledData = [](uint32_t n, uint32_t sampler) { return Bytes().Set(301, Bytes().Add(FlowData(n)).U8(sampler)); };

  struct Scenario {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Scenario> scenarios = {
      {"data before and after its template",
       {{V9(t, {data}), 0}, {V9(t, {tmpl}), 0}, {V9(t, {data}), 2, {FlowWant(1, 1), FlowWant(2, 1)}}}},
      {"template and data in one datagram, override 4",
       {{V9(t, {tmpl, data}), 2, {FlowWant(1, 4), FlowWant(2, 4)}, 4}}},
      {"sampler id 3 at 512, the sampler-0 fallback, an unknown sampler without one",
       {{V9(t, {optionsTmplV9, sampledTmpl, options(3, 512)}), 0},
        {V9(t, {sampledData(1, 3)}), 1, {FlowWant(1, 512)}},
        {V9(t, {sampledData(1, 9)}), 1, {FlowWant(1, 1)}},
        {V9(t, {options(0, 64)}), 0},
        {V9(t, {sampledData(2, 9)}), 1, {FlowWant(2, 64)}},
        {V9(t, {sampledData(2, 3)}), 1, {FlowWant(2, 512)}},
        {V9(t, {sampledData(2, 3)}), 1, {FlowWant(2, 7)}, 7}}},
      {"data of another source id is not read",
       {{V9(t, {tmpl}), 0}, {V9(t, {data}, 8), 0}, {V9(t, {data}, 7), 2}}},
      {"a set length below 4 or past the datagram ends the walk",
       {{V9(t, {tmpl, Bytes().U16(300).U16(2), data}), 0},
        {V9(t, {data, Bytes().U16(300).U16(200).Add(FlowData(3))}), 2}}},
  };
  for (const Scenario& s : scenarios) RunSteps(s.name, s.steps);
}

TEST(TemplateFlowDecode, FieldTypesAndWidths) {
  const uint32_t t = kNow - 30;
  Want v6;
  v6.src = "2001:db8::1";
  v6.dst = "192.0.2.9";
  v6.ts = t;
  Want reduced;
  reduced.src = "10.9.9.9";
  reduced.src_port = 0x35;
  reduced.dst_port = 0x1234;
  reduced.bytes = 0xdeadbeef;
  reduced.packets = 3;
  reduced.ts = t;
  Want vendor;
  vendor.src = "10.7.7.7";
  vendor.bytes = 99;
  vendor.ts = t;
  struct Case {
    const char* name;
    Fields fields;
    Bytes record;
    int records;
    Want want;
  };
  const std::vector<Case> cases = {
      {"IPv6 src, IPv4 dst", {{27, 16}, {12, 4}}, Bytes().Ip6("2001:db8::1").Ip4("192.0.2.9"), 1, v6},
      {"type 8 of length 16 ignored, no address left", {{8, 16}}, Bytes().Ip6("2001:db8::1"), 0, {}},
      {"octets in 4 bytes, ports in 1 and 2", {{8, 4}, {7, 1}, {11, 2}, {1, 4}, {2, 1}},
       Bytes().Ip4("10.9.9.9").U8(0x35).U16(0x1234).U32(0xdeadbeef).U8(3), 1, reduced},
      {"a v9 vendor type 33000 before type 8", {{33000, 4}, {8, 4}, {1, 2}},
       Bytes().U32(0xffffffff).Ip4("10.7.7.7").U16(99), 1, vendor},
      {"a field wider than 8 bytes reads its first 8", {{8, 4}, {1, 10}},
       Bytes().Ip4("10.7.7.7").Zeros(7).U8(99).U16(0xffff), 1, [] { Want w; w.src = "10.7.7.7"; w.bytes = 99; w.ts = kNow - 30; return w; }()},
  };
  for (const Case& c : cases) {
    FlowTemplateCache cache;
    std::vector<FlowRecord> out;
    const Bytes d = V9(t, {Bytes().Set(0, TemplateRecord(256, c.fields)), Bytes().Set(256, c.record)});
    EXPECT_EQ(c.records, DecodeFlowDatagram(d.data(), d.size(), kExporter, kNow, &cache, &out, 0)) << c.name;
    if (c.records == 1 && out.size() == 1) ExpectRecord(c.want, out[0], c.name);
  }
}

TEST(TemplateFlowDecode, TemplatesThatAreNotStored) {
  Fields many(129, {8, 4});
  Fields most(128, {1, 1});
  most[0] = {8, 4};
  Bytes manyRecord;
  for (int i = 0; i < 129; ++i) manyRecord.Ip4("10.0.0.1");
  Bytes mostRecord = Bytes().Ip4("10.0.0.1").Zeros(127);
  Bytes cut = TemplateRecord(256, kFlowFields);
  cut.b.resize(cut.size() - 2);
  struct Case {
    const char* name;
    Bytes templateSet;
    Bytes dataSet;
    int records;
  };
  const std::vector<Case> cases = {
      {"129 fields", Bytes().Set(0, TemplateRecord(256, many)), Bytes().Set(256, manyRecord), 0},
      {"128 fields", Bytes().Set(0, TemplateRecord(256, most)), Bytes().Set(256, mostRecord), 1},
      {"a field list past the set", Bytes().Set(0, cut), Bytes().Set(256, FlowData(1)), 0},
      {"count 0", Bytes().Set(0, Bytes().U16(256).U16(0)), Bytes().Set(256, FlowData(1)), 0},
  };
  for (const Case& c : cases) {
    FlowTemplateCache cache;
    std::vector<FlowRecord> out;
    const Bytes d = V9(kNow, {c.templateSet, c.dataSet});
    EXPECT_EQ(c.records, DecodeFlowDatagram(d.data(), d.size(), kExporter, kNow, &cache, &out, 0)) << c.name;
  }
}

TEST(TemplateFlowDecode, IpfixBookingTimesEnterpriseAndVariableLengthFields) {
  const Bytes tmpl = Bytes().Set(2, TemplateRecord(300, kFlowFields));
  const Bytes data = Bytes().Set(300, FlowData(1));
  // enterprise field (type 0x8000|100, 2 bytes, PEN 9) and a variable-length
  // application name (type 96) between src and the rest
  Bytes varTmpl;
  varTmpl.U16(301).U16(5).U16(8).U16(4).U16(0x8000 | 100).U16(2).U32(9).U16(96).U16(65535).U16(1).U16(4).U16(2).U16(4);
  const Bytes varData = Bytes().Set(301, Bytes()
                                             .Ip4("10.5.0.1").U16(7).U8(3).U8('d').U8('n').U8('s').U32(1000).U32(2)
                                             .Ip4("10.5.0.2").U16(7).U8(255).U16(300).Zeros(300).U32(2000).U32(4)
                                             .Ip4("10.5.0.3").U16(7).U8(200).Zeros(10));
  Want var1;
  var1.src = "10.5.0.1";
  var1.bytes = 1000;
  var1.packets = 2;
  Want var2 = var1;
  var2.src = "10.5.0.2";
  var2.bytes = 2000;
  var2.packets = 4;
  struct Case {
    const char* name;
    Bytes datagram;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {"export time 0 books now", Ipfix(0, {tmpl, data}), {FlowWant(1, 1, kNow)}},
      {"an hour ago stays", Ipfix(kNow - 3600, {tmpl, data}), {FlowWant(1, 1, kNow - 3600)}},
      {"120 s ahead stays", Ipfix(kNow + 120, {tmpl, data}), {FlowWant(1, 1, kNow + 120)}},
      {"a day ahead books now", Ipfix(kNow + 86400, {tmpl, data}), {FlowWant(1, 1, kNow)}},
      {"v9 a day ahead books now", V9(kNow + 86400, {Bytes().Set(0, TemplateRecord(300, kFlowFields)), data}),
       {FlowWant(1, 1, kNow)}},
      {"an enterprise field and variable-length fields", Ipfix(0, {Bytes().Set(2, varTmpl), varData}), {var1, var2}},
  };
  for (const Case& c : cases) {
    FlowTemplateCache cache;
    std::vector<FlowRecord> out;
    EXPECT_EQ(static_cast<int>(c.want.size()),
              DecodeFlowDatagram(c.datagram.data(), c.datagram.size(), kExporter, kNow, &cache, &out, 0))
        << c.name;
    ASSERT_EQ(c.want.size(), out.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) ExpectRecord(c.want[i], out[i], c.name);
  }
  // the future times are counted and logged once
  FlowTemplateCache cache;
  std::vector<FlowRecord> out;
  const Bytes ahead = Ipfix(kNow + 86400, {tmpl, data});
  for (int i = 0; i < 3; ++i) DecodeFlowDatagram(ahead.data(), ahead.size(), kExporter, kNow, &cache, &out, 0);
  ASSERT_NE(nullptr, cache.Notes(kExporter));
  EXPECT_EQ(3, cache.Notes(kExporter)->futureTimes);
  const std::vector<std::string> lines = cache.TakeLogLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("127.0.0.2 stamps its exports more than 120 s ahead"));
  EXPECT_TRUE(cache.TakeLogLines().empty());
}

TEST(TemplateFlowDecode, OptionsTemplatesOfIpfixAndV9) {
  // IPFIX: 3 fields, 1 scope (observation domain 149, 4 bytes), sampler id 48 (2), interval 34 (4)
  const Bytes ipfixOptions = Bytes().Set(3, Bytes().U16(500).U16(3).U16(1).U16(149).U16(4).U16(48).U16(2).U16(34).U16(4));
  Fields sampled = kFlowFields;
  sampled.emplace_back(302, 2);
  const Bytes tmpl = Bytes().Set(2, TemplateRecord(300, sampled));
  FlowTemplateCache cache;
  std::vector<FlowRecord> out;
  const Bytes learn = Ipfix(0, {ipfixOptions, tmpl, Bytes().Set(500, Bytes().U32(7).U16(3).U32(512))});
  EXPECT_EQ(0, DecodeFlowDatagram(learn.data(), learn.size(), kExporter, kNow, &cache, &out, 0));
  EXPECT_EQ(512u, cache.FindInterval(kExporter, 7, 3));
  const Bytes data = Ipfix(0, {Bytes().Set(300, Bytes().Add(FlowData(2)).U16(3))});
  ASSERT_EQ(1, DecodeFlowDatagram(data.data(), data.size(), kExporter, kNow, &cache, &out, 0));
  ExpectRecord(FlowWant(2, 512, kNow), out[0], "IPFIX sampler 3");
  // an options count of 0 or 65 is not stored
  for (uint16_t count : {0, 65}) {
    FlowTemplateCache c2;
    Bytes body = Bytes().U16(500).U16(count).U16(1);
    for (int i = 0; i < count; ++i) body.U16(34).U16(4);
    const Bytes d = Ipfix(0, {Bytes().Set(3, body)});
    DecodeFlowDatagram(d.data(), d.size(), kExporter, kNow, &c2, &out, 0);
    EXPECT_EQ(0u, c2.TemplateCount()) << count;
  }
}

TEST(TemplateFlowDecode, ForgedTemplateStreamIsBoundedPerExporter) {
  FlowTemplateCache cache;
  std::vector<FlowRecord> out;
  // 5,000 template ids, 50 per datagram
  for (int base = 0; base < 5000; base += 50) {
    Bytes body;
    for (int i = 0; i < 50; ++i) body.Add(TemplateRecord(static_cast<uint16_t>(256 + base + i), {{8, 4}}));
    const Bytes d = V9(kNow, {Bytes().Set(0, body)});
    DecodeFlowDatagram(d.data(), d.size(), kExporter, kNow, &cache, &out, 0);
  }
  EXPECT_EQ(FlowTemplateCache::kTemplatesPerExporter, cache.TemplateCount());
  EXPECT_EQ(5000 - 1024, cache.Notes(kExporter)->refusedTemplates);
  const std::vector<std::string> lines = cache.TakeLogLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("exporter 127.0.0.2 sent more than 1024 template"));
  // a stored template is still replaced, and another exporter has its own room
  const Bytes replace = V9(kNow, {Bytes().Set(0, TemplateRecord(256, kFlowFields)), Bytes().Set(256, FlowData(1))});
  EXPECT_EQ(1, DecodeFlowDatagram(replace.data(), replace.size(), kExporter, kNow, &cache, &out, 0));
  EXPECT_EQ(1, DecodeFlowDatagram(replace.data(), replace.size(), "127.0.0.3", kNow, &cache, &out, 0));
  EXPECT_TRUE(cache.TakeLogLines().empty());
}

// Senders the gate does not admit have their templates learnt, bounded: 256
// learning senders and 4,096 entries among them, the one that learnt least
// recently giving way; an admitted exporter keeps its own room and an Enable
// moves a learning sender's templates into it.
TEST(TemplateFlowDecode, LearningSendersAreBoundedAndGiveWayOldestFirst) {
  FlowTemplateCache cache;
  std::vector<FlowRecord> out;
  const Bytes tmpl = V9(kNow, {Bytes().Set(0, TemplateRecord(300, kFlowFields))});
  const Bytes data = V9(kNow, {Bytes().Set(300, FlowData(1))});
  // an admitted exporter's template, then 300 learning senders of one template each
  cache.MarkAdmitted("10.0.0.1");
  ASSERT_EQ(0, DecodeFlowDatagram(tmpl.data(), tmpl.size(), "10.0.0.1", kNow, &cache, &out, 0));
  for (int i = 0; i < 300; ++i) LearnFlowTemplates(tmpl.data(), tmpl.size(), "10.1.0." + std::to_string(i), &cache);
  EXPECT_EQ(FlowTemplateCache::kLearningExporters, cache.LearningExporters());
  EXPECT_EQ(FlowTemplateCache::kLearningExporters, cache.LearningEntries());
  EXPECT_EQ(nullptr, cache.FindTemplate("10.1.0.0", 7, 300));  // the oldest gave way
  EXPECT_NE(nullptr, cache.FindTemplate("10.1.0.299", 7, 300));
  // the Enable: the sender's first data set is read under the learnt template
  cache.MarkAdmitted("10.1.0.299");
  EXPECT_EQ(1, DecodeFlowDatagram(data.data(), data.size(), "10.1.0.299", kNow, &cache, &out, 0));
  EXPECT_EQ(FlowTemplateCache::kLearningExporters - 1, cache.LearningExporters());
  // a learning sender of 1,024 templates pushes the others out, never an admitted one
  for (int k = 0; k < 5; ++k) {
    for (int base = 0; base < 1024; base += 50) {
      Bytes body;
      for (int i = 0; i < 50 && base + i < 1024; ++i) body.Add(TemplateRecord(static_cast<uint16_t>(256 + base + i), {{8, 4}}));
      const Bytes d = V9(kNow, {Bytes().Set(0, body)});
      LearnFlowTemplates(d.data(), d.size(), "10.2.0." + std::to_string(k), &cache);
    }
  }
  EXPECT_LE(cache.LearningEntries(), FlowTemplateCache::kLearningEntries);
  EXPECT_NE(nullptr, cache.FindTemplate("10.2.0.4", 7, 1279));
  EXPECT_EQ(nullptr, cache.FindTemplate("10.2.0.0", 7, 256));
  EXPECT_NE(nullptr, cache.FindTemplate("10.0.0.1", 7, 300));
  EXPECT_NE(nullptr, cache.FindTemplate("10.1.0.299", 7, 300));
  // learning reads no flows and books nothing
  EXPECT_TRUE(cache.TakeLogLines().empty());
}
