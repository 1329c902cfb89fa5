// The sFlow v5 decoder over crafted datagrams: one table of datagrams,
// records compared field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flows/listeners/sflow_decode.h"
#include "tests/flows/listeners/flow_bytes.h"

using flowtest::Bytes;

namespace {

constexpr int64_t kNow = 1766100000;
const std::string kExporter = "127.0.0.3";

Bytes Ether(uint16_t type) {
  return Bytes().U32(0x00112233).U16(0x4455).U32(0x00aabbcc).U16(0xddee).U16(type);
}

Bytes Ipv4Header(uint8_t proto, const char* src, const char* dst, uint8_t ihlWords = 5, uint8_t tos = 0x10) {
  Bytes h;
  h.U8(0x40 | ihlWords).U8(tos).U16(60).U32(0).U8(64).U8(proto).U16(0).Ip4(src).Ip4(dst);
  return h;
}

Bytes TcpPorts(uint16_t s, uint16_t d) { return Bytes().U16(s).U16(d).Zeros(16); }

// A raw packet header record (format 1) around the frame bytes.
Bytes HeaderRecord(const Bytes& frame, uint32_t frameLength = 1000, uint32_t headerProtocol = 1) {
  Bytes body = Bytes().U32(headerProtocol).U32(frameLength).U32(4).U32(static_cast<uint32_t>(frame.size())).Add(frame);
  while (body.size() % 4) body.U8(0);
  return Bytes().U32(1).U32(static_cast<uint32_t>(body.size())).Add(body);
}

// A compact flow sample (format 1) of the records.
Bytes FlowSample(uint32_t rate, uint32_t input, uint32_t output, const std::vector<Bytes>& records,
                 uint32_t count = 0xffffffff) {
  Bytes body;
  body.U32(1).U32(3).U32(rate).U32(1000).U32(0).U32(input).U32(output);
  body.U32(count == 0xffffffff ? static_cast<uint32_t>(records.size()) : count);
  for (const Bytes& r : records) body.Add(r);
  return Bytes().U32(1).U32(static_cast<uint32_t>(body.size())).Add(body);
}

Bytes ExpandedSample(uint32_t rate, uint32_t inFormat, uint32_t inValue, uint32_t outFormat, uint32_t outValue,
                     const std::vector<Bytes>& records) {
  Bytes body;
  body.U32(1).U32(0).U32(3).U32(rate).U32(1000).U32(0).U32(inFormat).U32(inValue).U32(outFormat).U32(outValue);
  body.U32(static_cast<uint32_t>(records.size()));
  for (const Bytes& r : records) body.Add(r);
  return Bytes().U32(3).U32(static_cast<uint32_t>(body.size())).Add(body);
}

Bytes CounterSample() { return Bytes().U32(2).U32(12).U32(1).U32(2).U32(0); }

Bytes Sflow(const std::vector<Bytes>& samples, bool ipv6Agent = false, uint32_t count = 0xffffffff) {
  Bytes d;
  d.U32(5);
  if (ipv6Agent)
    d.U32(2).Ip6("2001:db8::10");
  else
    d.U32(1).Ip4("127.0.0.3");
  d.U32(0).U32(1).U32(100);
  d.U32(count == 0xffffffff ? static_cast<uint32_t>(samples.size()) : count);
  for (const Bytes& s : samples) d.Add(s);
  return d;
}

struct Want {
  std::string src, dst;
  uint16_t src_port = 0, dst_port = 0;
  uint8_t proto = 0, tos = 0;
  uint32_t in_if = 0, out_if = 0;
  uint64_t bytes = 0, packets = 0;
};

const Bytes kTcpFrame = Bytes().Add(Ether(0x0800)).Add(Ipv4Header(6, "10.0.0.1", "10.0.0.2")).Add(TcpPorts(40000, 443));
const Want kTcpWant{"10.0.0.1", "10.0.0.2", 40000, 443, 6, 0x10, 7, 8, 1000, 1};

Want With(Want w, uint32_t in, uint32_t out, uint64_t packets, uint64_t bytes) {
  w.in_if = in;
  w.out_if = out;
  w.packets = packets;
  w.bytes = bytes;
  return w;
}

}  // namespace

TEST(SflowDecode, DatagramsSamplesAndHeaders) {
  Bytes short27 = Sflow({FlowSample(0, 7, 8, {HeaderRecord(kTcpFrame)})});
  short27.b.resize(27);
  Bytes v4 = Sflow({FlowSample(0, 7, 8, {HeaderRecord(kTcpFrame)})});
  v4.b[3] = 4;
  Bytes v6Short = Sflow({}, true);
  v6Short.b.resize(39);
  std::vector<Bytes> seventy(70, FlowSample(0, 7, 8, {HeaderRecord(kTcpFrame)}));
  std::vector<Bytes> forty(40, HeaderRecord(kTcpFrame));
  const Bytes twoVlans = Bytes()
                             .U32(0x00112233).U16(0x4455).U32(0x00aabbcc).U16(0xddee)
                             .U16(0x88A8).U16(100).U16(0x8100).U16(200).U16(0x0800)
                             .Add(Ipv4Header(17, "10.0.0.5", "10.0.0.6")).Add(TcpPorts(53, 5353));
  const Bytes icmp = Bytes().Add(Ether(0x0800)).Add(Ipv4Header(1, "10.0.0.7", "10.0.0.8")).U32(0x08000000);
  const Bytes arp = Bytes().Add(Ether(0x0806)).Zeros(28);
  const Bytes ihl16 = Bytes().Add(Ether(0x0800)).Add(Ipv4Header(6, "10.0.0.1", "10.0.0.2", 4)).Add(TcpPorts(1, 2));
  const Bytes v6 = Bytes()
                       .Add(Ether(0x86DD)).U32(0x6ab00000).U16(20).U8(6).U8(64).Ip6("2001:db8::1")
                       .Ip6("2001:db8::2").Add(TcpPorts(22, 2222));
  struct Case {
    const char* name;
    Bytes datagram;
    int result;
    std::vector<Want> want = {};  // compared with the first records
    uint32_t override = 0;
  };
  const std::vector<Case> cases = {
      {"27 bytes", short27, -1},
      {"version 4", v4, -1},
      {"IPv6 agent ending before offset 40", v6Short, -1},
      {"IPv6 agent", Sflow({FlowSample(0, 7, 8, {HeaderRecord(kTcpFrame)})}, true), 1, {kTcpWant}},
      {"no samples", Sflow({}), 0},
      {"70 samples read as 64", Sflow(seventy), 64},
      {"40 records read as 32", Sflow({FlowSample(0, 7, 8, forty)}), 32},
      {"a sample count past the samples", Sflow({FlowSample(0, 7, 8, {HeaderRecord(kTcpFrame)})}, false, 5), 1},
      {"a counter sample between flow samples",
       Sflow({FlowSample(0, 7, 8, {HeaderRecord(kTcpFrame)}), CounterSample(),
              FlowSample(0, 7, 8, {HeaderRecord(kTcpFrame)})}),
       2, {kTcpWant, kTcpWant}},
      {"two VLAN tags, UDP", Sflow({FlowSample(0, 7, 8, {HeaderRecord(twoVlans)})}), 1,
       {{"10.0.0.5", "10.0.0.6", 53, 5353, 17, 0x10, 7, 8, 1000, 1}}},
      {"ICMP", Sflow({FlowSample(0, 7, 8, {HeaderRecord(icmp)})}), 1,
       {{"10.0.0.7", "10.0.0.8", 0, 0, 1, 0x10, 7, 8, 1000, 1}}},
      {"ARP", Sflow({FlowSample(0, 7, 8, {HeaderRecord(arp)})}), 0},
      {"IPv4 header length 16", Sflow({FlowSample(0, 7, 8, {HeaderRecord(ihl16)})}), 0},
      {"header protocol 11", Sflow({FlowSample(0, 7, 8, {HeaderRecord(kTcpFrame, 1000, 11)})}), 0},
      {"IPv6 header, traffic class 0xab", Sflow({FlowSample(0, 7, 8, {HeaderRecord(v6)})}), 1,
       {{"2001:db8::1", "2001:db8::2", 22, 2222, 6, 0xab, 7, 8, 1000, 1}}},
      {"rate 1000", Sflow({FlowSample(1000, 7, 8, {HeaderRecord(kTcpFrame)})}), 1,
       {With(kTcpWant, 7, 8, 1000, 1000000)}},
      {"override 10 over rate 1000", Sflow({FlowSample(1000, 7, 8, {HeaderRecord(kTcpFrame)})}), 1,
       {With(kTcpWant, 7, 8, 10, 10000)}, 10},
      {"compact output of format 2 (several interfaces)",
       Sflow({FlowSample(0, 7, 0x80000002u, {HeaderRecord(kTcpFrame)})}), 1, {With(kTcpWant, 7, 0, 1, 1000)}},
      {"compact input of format 1 (discarded)", Sflow({FlowSample(0, 0x40000100u, 9, {HeaderRecord(kTcpFrame)})}), 1,
       {With(kTcpWant, 0, 9, 1, 1000)}},
      {"expanded, formats 0 and 2", Sflow({ExpandedSample(2, 0, 70000, 2, 3, {HeaderRecord(kTcpFrame)})}), 1,
       {With(kTcpWant, 70000, 0, 2, 2000)}},
      {"compact input and output not known (0x3FFFFFFF): no interface",
       Sflow({FlowSample(0, 0x3FFFFFFFu, 0x3FFFFFFFu, {HeaderRecord(kTcpFrame)})}), 1,
       {With(kTcpWant, 0, 0, 1, 1000)}},
      {"compact ifIndex 0x3FFFFFFE is kept", Sflow({FlowSample(0, 0x3FFFFFFEu, 8, {HeaderRecord(kTcpFrame)})}), 1,
       {With(kTcpWant, 0x3FFFFFFEu, 8, 1, 1000)}},
      {"expanded input not known, output 5",
       Sflow({ExpandedSample(2, 0, 0x3FFFFFFFu, 0, 5, {HeaderRecord(kTcpFrame)})}), 1,
       {With(kTcpWant, 0, 5, 2, 2000)}},
      {"a record past its sample ends the walk",
       Sflow({FlowSample(0, 7, 8, {HeaderRecord(kTcpFrame), Bytes().U32(1).U32(4000)})}), 1},
      {"a sample past the datagram ends the walk",
       Sflow({FlowSample(0, 7, 8, {HeaderRecord(kTcpFrame)}), Bytes().U32(1).U32(4000).Zeros(8)}), 1},
  };
  for (const Case& c : cases) {
    std::vector<FlowRecord> out;
    EXPECT_EQ(c.result, DecodeSflowDatagram(c.datagram.data(), c.datagram.size(), kExporter, kNow, &out, c.override))
        << c.name;
    EXPECT_EQ(static_cast<size_t>(c.result < 0 ? 0 : c.result), out.size()) << c.name;
    for (size_t i = 0; i < c.want.size() && i < out.size(); ++i) {
      SCOPED_TRACE(c.name);
      const Want& w = c.want[i];
      const FlowRecord& r = out[i];
      EXPECT_EQ(kExporter, r.exporter_ip);
      EXPECT_EQ(kNow, r.ts_unix);
      EXPECT_EQ(w.src, r.src);
      EXPECT_EQ(w.dst, r.dst);
      EXPECT_EQ(w.src_port, r.src_port);
      EXPECT_EQ(w.dst_port, r.dst_port);
      EXPECT_EQ(w.proto, r.proto);
      EXPECT_EQ(w.tos, r.tos);
      EXPECT_EQ(w.in_if, r.in_if);
      EXPECT_EQ(w.out_if, r.out_if);
      EXPECT_EQ(w.packets, r.packets);
      EXPECT_EQ(w.bytes, r.bytes);
    }
  }
}
