// The envelope: every body round-trips and shows its field numbers and wire
// types to protoc's raw decoder, the small senders' bytes, unknown tags,
// GUID texts and the discovery converters.
#include <gtest/gtest.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "probes/link/probe_envelope.h"
#include "probes/link/probe_wire_convert.h"
#include "service/buffer/string_buffer.h"
#include "tests/probes/link/test_pki.h"

namespace {

char* S(const char* text) { return const_cast<char*>(text); }

// The blocks a case's builder took, freed when the test ends.
struct Blocks {
  std::vector<void*> list;
  ~Blocks() {
    for (void* b : list) free(b);
  }
  template <typename T>
  T* New(size_t count = 1) {
    T* p = static_cast<T*>(calloc(count, sizeof(T)));
    list.push_back(p);
    return p;
  }
  pb_bytes_array_t* Bytes(const std::string& bytes) {
    pb_bytes_array_t* b = NewBytesField(bytes.data(), bytes.size());
    list.push_back(b);
    return b;
  }
};

std::string Encode(const probe_envelope_t& envelope) {
  CStringBuffer out;
  EXPECT_EQ(0, EncodeEnvelope(&envelope, &out));
  return std::string(out.CStr(), static_cast<size_t>(out.Length()));
}

std::string DecodeRaw(const std::string& bytes) {
  std::string folder = NewTempFolder();
  std::string path = folder + "/envelope.bin";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return "";
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  std::string out, ignored;
  RunShell("protoc --decode_raw < " + path, &out);
  RunShell("rm -rf " + folder, &ignored);
  return out;
}

struct BodyCase {
  int tag;
  std::function<void(probe_envelope_t*, Blocks*)> build;
  std::vector<std::string> raw;  // lines protoc --decode_raw shows, in order
};

probe_caps_t* Caps(Blocks* b) {
  auto* caps = b->New<probe_caps_t>();
  caps->wmi = true;
  caps->methods_count = 1;
  caps->methods = b->New<char*>();
  caps->methods[0] = S("icmp");
  return caps;
}

std::vector<BodyCase> Cases() {
  return {
      {16, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<probe_hello_t>();
         *m = {S("guid-1"), S("1.2"), 1, 7, Caps(b), 1};
         e->body.hello = m;
       }, {"16 {", "1: \"guid-1\"", "2: \"1.2\"", "3: 1", "4: 7", "5 {", "2: 1", "7: \"icmp\"", "6: 1"}},
      {17, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<probe_hello_ack_t>();
         *m = {9, 0, 41, 1};
         e->body.hello_ack = m;
       }, {"17 {", "1: 9", "3: 41", "4: 1"}},
      {18, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<enroll_request_t>();
         *m = {b->Bytes("s3cret"), b->Bytes("CSR"), S("site-a"), S("1.2"), Caps(b)};
         e->body.enroll_request = m;
       }, {"18 {", "1: \"s3cret\"", "2: \"CSR\"", "3: \"site-a\"", "4: \"1.2\"", "5 {"}},
      {19, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<enroll_response_t>();
         auto** chain = b->New<pb_bytes_array_t*>();
         chain[0] = b->Bytes("CA");
         *m = {true, nullptr, S("g-2"), b->Bytes("CERT"), 1, chain, 0};
         e->body.enroll_response = m;
       }, {"19 {", "1: 1", "3: \"g-2\"", "4: \"CERT\"", "5: \"CA\""}},
      {20, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<config_push_t>();
         auto* dev = b->New<plan_device_t>();
         auto* sensor = b->New<plan_sensor_t>();
         *sensor = {S("ping"), 60, 0, S("k=v")};
         *dev = {S("dg"), S("10.0.0.1"), 1, sensor};
         auto* cred = b->New<plan_credential_t>();
         *cred = {2, S("c"), b->Bytes("P")};
         auto* scope = b->New<plan_scope_t>();
         *scope = {S("10.0.0.0/24"), 0, nullptr, 0};
         auto* flow = b->New<plan_flow_t>();
         *flow = {true, 2055, 6343, 60, 10, true};
         *m = {5, 1, dev, 1, cred, 1, scope, flow, true};
         e->body.config_push = m;
       }, {"20 {", "1: 5", "2 {", "1: \"dg\"", "3 {", "1: \"ping\"", "2: 60", "4: \"k=v\"", "3 {", "1: 2",
           "3: \"P\"", "4 {", "1: \"10.0.0.0/24\"", "5 {", "2: 2055", "3: 6343", "6: 1"}},
      {21, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<config_ack_t>();
         *m = {5, true, nullptr};
         e->body.config_ack = m;
       }, {"21 {", "1: 5", "2: 1"}},
      {22, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<metric_batch_t>();
         auto* dev = b->New<metric_device_t>();
         auto* sample = b->New<metric_sample_t>();
         *sample = {S("ping"), 1700000000, 1.5, S("i"), S("l"), 12};
         auto* state = b->New<metric_state_t>();
         *state = {S("ping"), 1700000000, -3, 4, S("no answer"), nullptr};
         *dev = {S("dg"), 1, sample, 1, state};
         *m = {1, dev, true};
         e->body.metric_batch = m;
       }, {"22 {", "1 {", "1: \"dg\"", "2 {", "2: 1700000000", "3: 0x3ff8000000000000", "6: 12", "3 {",
           "3: 5", "4: 4", "5: \"no answer\"", "2: 1"}},
      {23, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<probe_events_t>();
         auto* items = b->New<probe_event_t>(2);
         auto* state = b->New<probe_device_state_t>();
         *state = {S("dg"), true};
         auto* line = b->New<probe_log_line_t>();
         *line = {2, S("disk full")};
         items[0].ts = 11;
         items[0].which_detail = probe_event_t_device_state_tag;
         items[0].detail.device_state = state;
         items[1].which_detail = probe_event_t_log_line_tag;
         items[1].detail.log_line = line;
         *m = {2, items};
         e->body.probe_events = m;
       }, {"23 {", "1 {", "1: 11", "2 {", "1: \"dg\"", "2: 1", "1 {", "3 {", "1: 2", "2: \"disk full\""}},
      {24, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<disc_command_t>();
         auto* scope = b->New<plan_scope_t>();
         auto** names = b->New<char*>();
         names[0] = S("snmp");
         *scope = {S("10.1.0.0/16"), 1, names, 3};
         *m = {S("run-1"), 1, scope, 0, 5000, true};
         e->body.disc_command = m;
       }, {"24 {", "1: \"run-1\"", "2 {", "1: \"10.1.0.0/16\"", "2: \"snmp\"", "3: 3", "4: 5000", "5: 1"}},
      {25, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<disc_finding_wire_t>();
         auto* host = b->New<disc_finding_host_wire_t>();
         host->address = S("10.0.0.5");
         host->confidence = 80;
         host->extra_a = 6;
         host->description = S("switch");
         auto* counters = b->New<disc_counters_wire_t>();
         *counters = {256, 1, 2};
         *m = {S("run-1"), 1, host, true, counters};
         e->body.disc_finding = m;
       }, {"25 {", "1: \"run-1\"", "2 {", "1: \"10.0.0.5\"", "8: 80", "10: 6", "15: \"switch\"", "3: 1", "4 {",
           "1: 256", "2: 1", "3: 2"}},
      {26, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<probe_health_t>();
         m->cpu = 2.0;
         m->mem = 1000;
         m->last_seq = 77;
         m->addresses_count = 1;
         m->addresses = b->New<char*>();
         m->addresses[0] = S("10.0.0.9");
         m->exporters_count = 1;
         m->exporters = b->New<probe_exporter_t>();
         m->exporters[0].exporter = S("10.0.0.1");
         m->exporters[0].packets = 3;
         m->mem_total = 4000;
         e->body.probe_health = m;
       }, {"26 {", "1: 0x4000000000000000", "2: 1000", "6: 77", "7: \"10.0.0.9\"", "13 {", "1: \"10.0.0.1\"",
           "3: 3", "16: 4000"}},
      {27, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<data_ack_t>();
         m->last_acked_seq = 123;
         e->body.data_ack = m;
       }, {"27 {", "1: 123"}},
      {28, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<session_bye_t>();
         m->reason = S("stopping");
         e->body.session_bye = m;
       }, {"28 {", "1: \"stopping\""}},
      {29, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<chunk_batch_t>();
         m->items_count = 1;
         m->items = b->New<pb_bytes_array_t*>();
         m->items[0] = b->Bytes("x");
         m->first = 4;
         m->final = true;
         e->body.chunk_batch = m;
       }, {"29 {", "1: \"x\"", "2: 4", "4: 1"}},
      {30, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<cert_renew_request_t>();
         m->csr = b->Bytes("CSR");
         e->body.cert_renew_request = m;
       }, {"30 {", "1: \"CSR\""}},
      {31, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<cert_renew_response_t>();
         auto** chain = b->New<pb_bytes_array_t*>();
         chain[0] = b->Bytes("CA");
         *m = {false, S("refused"), b->Bytes("C"), 1, chain};
         e->body.cert_renew_response = m;
       }, {"31 {", "2: \"refused\"", "3: \"C\"", "4: \"CA\""}},
      {32, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<seq_gap_t>();
         m->first_seq = 500;
         e->body.seq_gap = m;
       }, {"32 {", "1: 500"}},
      {33, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<flow_summary_batch_t>();
         auto* row = b->New<flow_summary_row_t>();
         *row = {1, S("a"), S("b"), nullptr, 443, 0, 6, 0, 10, 20, 0};
         *m = {1700000000, 60, 1, row};
         e->body.flow_summary_batch = m;
       }, {"33 {", "1: 1700000000", "2: 60", "3 {", "1: 1", "2: \"a\"", "3: \"b\"", "5: 443", "7: 6", "9: 10",
           "10: 20"}},
      {34, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<flow_raw_batch_t>();
         auto* rec = b->New<flow_raw_record_t>();
         *rec = {S("e"), S("10.0.0.1"), S("10.0.0.2"), 1000, 53, 17, 0, 1, 2, 512, 4, 1700000001};
         *m = {1, rec, 9};
         e->body.flow_raw_batch = m;
       }, {"34 {", "1 {", "1: \"e\"", "4: 1000", "5: 53", "6: 17", "8: 1", "9: 2", "10: 512", "11: 4",
           "12: 1700000001", "2: 9"}},
      {35, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<update_check_t>();
         m->version = S("1.2");
         e->body.update_check = m;
       }, {"35 {", "1: \"1.2\""}},
      {36, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<update_offer_t>();
         *m = {true, S("1.3"), 4096, S("ab")};
         e->body.update_offer = m;
       }, {"36 {", "1: 1", "2: \"1.3\"", "3: 4096", "4: \"ab\""}},
      {37, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<update_fetch_t>();
         m->offset = 61440;
         e->body.update_fetch = m;
       }, {"37 {", "1: 61440"}},
      {38, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<update_chunk_t>();
         *m = {61440, b->Bytes("ELF"), true};
         e->body.update_chunk = m;
       }, {"38 {", "1: 61440", "2: \"ELF\"", "3: 1"}},
      {39, [](probe_envelope_t* e, Blocks* b) {
         auto* m = b->New<update_result_t>();
         *m = {false, S("1.3"), S("bad hash")};
         e->body.update_result = m;
       }, {"39 {", "2: \"1.3\"", "3: \"bad hash\""}},
  };
}

TEST(ProbeEnvelope, EveryBodyRoundTripsWithItsFieldNumbers) {
  std::vector<BodyCase> cases = Cases();
  ASSERT_EQ(24u, cases.size());
  for (const BodyCase& c : cases) {
    Blocks blocks;
    probe_envelope_t envelope = probe_envelope_t_init_zero;
    envelope.protocol = 1;
    envelope.seq = 3;
    envelope.which_body = static_cast<pb_size_t>(c.tag);
    c.build(&envelope, &blocks);
    std::string bytes = Encode(envelope);
    probe_envelope_t decoded;
    ASSERT_EQ(0, DecodeEnvelope(bytes.data(), bytes.size(), &decoded)) << c.tag;
    EXPECT_EQ(c.tag, decoded.which_body);
    EXPECT_EQ(1u, decoded.protocol);
    EXPECT_EQ(3u, decoded.seq);
    EXPECT_EQ(bytes, Encode(decoded)) << "tag " << c.tag << " does not come back as it went";
    ReleaseEnvelope(&decoded);

    std::string raw = DecodeRaw(bytes);
    size_t at = raw.find("1: 1\n2: 3\n");
    EXPECT_EQ(0u, at) << raw;
    for (const std::string& line : c.raw) {
      size_t next = raw.find(line, at);
      EXPECT_NE(std::string::npos, next) << "tag " << c.tag << ": no \"" << line << "\" after offset " << at
                                         << " in\n" << raw;
      if (next != std::string::npos) at = next + line.size();
    }
  }
}

TEST(ProbeEnvelope, AbsentFieldsDecodeAsNullAndZeroAckIsFiveBytes) {
  data_ack_t ack = data_ack_t_init_zero;
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  envelope.protocol = 1;
  envelope.which_body = probe_envelope_t_data_ack_tag;
  envelope.body.data_ack = &ack;
  std::string bytes = Encode(envelope);
  EXPECT_EQ(std::string("\x08\x01\xda\x01\x00", 5), bytes);
  probe_envelope_t decoded;
  ASSERT_EQ(0, DecodeEnvelope(bytes.data(), bytes.size(), &decoded));
  ASSERT_EQ(probe_envelope_t_data_ack_tag, decoded.which_body);
  ASSERT_NE(nullptr, decoded.body.data_ack);
  EXPECT_EQ(0u, decoded.body.data_ack->last_acked_seq);
  ReleaseEnvelope(&decoded);

  probe_hello_t hello = probe_hello_t_init_zero;
  hello.version = S("1.2");
  envelope.which_body = probe_envelope_t_hello_tag;
  envelope.body.hello = &hello;
  bytes = Encode(envelope);
  ASSERT_EQ(0, DecodeEnvelope(bytes.data(), bytes.size(), &decoded));
  ASSERT_NE(nullptr, decoded.body.hello);
  EXPECT_EQ(nullptr, decoded.body.hello->capabilities);
  EXPECT_EQ(nullptr, decoded.body.hello->guid);
  EXPECT_STREQ("1.2", decoded.body.hello->version);
  ReleaseEnvelope(&decoded);
}

TEST(ProbeEnvelope, UnknownTagsAreSkippedAndBrokenBytesRefused) {
  // protocol 1, then body tag 40 (a later version's) with one varint field.
  const std::string unknown("\x08\x01\xc2\x02\x02\x08\x05", 7);
  probe_envelope_t decoded;
  ASSERT_EQ(0, DecodeEnvelope(unknown.data(), unknown.size(), &decoded));
  EXPECT_EQ(0, decoded.which_body);
  EXPECT_EQ(1u, decoded.protocol);
  ReleaseEnvelope(&decoded);

  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> broken = {
      {"length past the end", std::string("\xda\x01\x05\x08", 4)},
      {"truncated varint", std::string("\x08\xff", 2)},
      {"string length past the end", std::string("\xe2\x01\x03\x0a\x09" "ab", 7)},
      {"wire type 7", std::string("\x0f", 1)},
  };
  for (const Case& c : broken) EXPECT_EQ(1, DecodeEnvelope(c.bytes.data(), c.bytes.size(), &decoded)) << c.name;
  EXPECT_EQ(0, DecodeEnvelope("", 0, &decoded));
  ReleaseEnvelope(&decoded);
}

TEST(ProbeEnvelope, GuidTextsAreVersionFourWithTheBinaryVariant) {
  for (int i = 0; i < 64; ++i) {
    char guid[37];
    ASSERT_EQ(0, NewGuidText(guid, sizeof guid));
    ASSERT_EQ(36u, strlen(guid));
    EXPECT_EQ('4', guid[14]) << guid;
    EXPECT_NE(nullptr, strchr("89ab", guid[19])) << guid;
    for (int k : {8, 13, 18, 23}) EXPECT_EQ('-', guid[k]) << guid;
  }
  char small[36];
  EXPECT_EQ(1, NewGuidText(small, sizeof small));
}

TEST(ProbeEnvelope, BytesFieldsAreBoundedByTheWireSizes) {
  std::string big(65536, 'x');
  EXPECT_EQ(nullptr, NewBytesField(big.data(), big.size()));
  pb_bytes_array_t* most = NewBytesField(big.data(), 65535);
  ASSERT_NE(nullptr, most);
  EXPECT_EQ(65535, most->size);
  free(most);
  char* text = NewCString("probe");
  EXPECT_STREQ("probe", text);
  free(text);
}

disc_finding_t SampleFinding() {
  disc_finding_t finding;
  finding.run_label = "run-7";
  finding.complete = true;
  finding.counts = {256, 2, 1};
  disc_finding_host_t host;
  host.address = "10.0.0.5";
  host.mac = "00:11:22:33:44:55";
  host.sys_name = "core-sw";
  host.sys_object_id = "1.3.6.1.4.1.9";
  host.vendor = "Cisco";
  host.model = "C9300";
  host.methods = {"icmp", "snmp"};
  host.confidence = 90;
  host.sys_services = 6;
  host.capabilities = 20;
  host.description = "Core switch, rack 4";
  host.serial_number = "FOC123";
  host.firmware_version = "17.3";
  host.neighbours = {{"Gi1/0/1", "edge-1", "Gi0/1", "lldp"}, {"Gi1/0/2", "edge-2", "", "cdp"}};
  finding.hosts.push_back(host);
  disc_finding_host_t bare;
  bare.address = "10.0.0.6";
  finding.hosts.push_back(bare);
  return finding;
}

bool SameHost(const disc_finding_host_t& a, const disc_finding_host_t& b) {
  bool neighbours = a.neighbours.size() == b.neighbours.size();
  for (size_t i = 0; neighbours && i < a.neighbours.size(); ++i)
    neighbours = a.neighbours[i].local_port == b.neighbours[i].local_port &&
                 a.neighbours[i].remote_system == b.neighbours[i].remote_system &&
                 a.neighbours[i].remote_port == b.neighbours[i].remote_port &&
                 a.neighbours[i].protocol == b.neighbours[i].protocol;
  return neighbours && a.address == b.address && a.mac == b.mac && a.sys_name == b.sys_name &&
         a.sys_object_id == b.sys_object_id && a.vendor == b.vendor && a.model == b.model &&
         a.methods == b.methods && a.confidence == b.confidence && a.sys_services == b.sys_services &&
         a.capabilities == b.capabilities && a.description == b.description &&
         a.serial_number == b.serial_number && a.firmware_version == b.firmware_version;
}

TEST(ProbeWireConvert, FindingRoundTripsThroughTheWire) {
  disc_finding_t finding = SampleFinding();
  disc_finding_wire_t wire;
  ASSERT_EQ(0, DiscFindingToWire(finding, &wire));
  EXPECT_EQ(nullptr, wire.hosts[0].os_name);
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  envelope.protocol = 1;
  envelope.which_body = probe_envelope_t_disc_finding_tag;
  envelope.body.disc_finding = &wire;
  std::string bytes = Encode(envelope);
  pb_release(disc_finding_wire_t_fields, &wire);

  probe_envelope_t decoded;
  ASSERT_EQ(0, DecodeEnvelope(bytes.data(), bytes.size(), &decoded));
  ASSERT_NE(nullptr, decoded.body.disc_finding);
  disc_finding_t back;
  DiscFindingFromWire(*decoded.body.disc_finding, &back);
  ReleaseEnvelope(&decoded);
  EXPECT_EQ(finding.run_label, back.run_label);
  EXPECT_TRUE(back.complete);
  EXPECT_EQ(256u, back.counts.targets);
  EXPECT_EQ(2u, back.counts.hosts);
  EXPECT_EQ(1u, back.counts.failed_methods);
  ASSERT_EQ(2u, back.hosts.size());
  EXPECT_TRUE(SameHost(finding.hosts[0], back.hosts[0]));
  EXPECT_TRUE(SameHost(finding.hosts[1], back.hosts[1]));
}

TEST(ProbeWireConvert, CountsAboveTheWireLimitAreRefusedNotWrapped) {
  disc_finding_t finding;
  finding.hosts.resize(70000);
  disc_finding_wire_t wire;
  EXPECT_EQ(1, DiscFindingToWire(finding, &wire));
  EXPECT_EQ(0, wire.hosts_count);
  EXPECT_EQ(nullptr, wire.hosts);

  probe_events_msg_t events;
  events.entries.resize(65536);
  probe_events_t wireEvents;
  EXPECT_EQ(1, ProbeEventsToWire(events, &wireEvents));
  events.entries.resize(65535);
  ASSERT_EQ(0, ProbeEventsToWire(events, &wireEvents));
  EXPECT_EQ(65535, wireEvents.items_count);
  pb_release(probe_events_t_fields, &wireEvents);
}

TEST(ProbeWireConvert, EventsCarryDeviceStatesAndLogLines) {
  probe_events_msg_t events;
  events.entries.push_back({1700000000, 2, "device-guid", true, 0});
  events.entries.push_back({0, 3, "discovery run complete: 2 host(s) found", false, 1});
  probe_events_t wire;
  ASSERT_EQ(0, ProbeEventsToWire(events, &wire));
  ASSERT_EQ(2, wire.items_count);
  EXPECT_EQ(probe_event_t_device_state_tag, wire.items[0].which_detail);
  EXPECT_EQ(probe_event_t_log_line_tag, wire.items[1].which_detail);
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  envelope.which_body = probe_envelope_t_probe_events_tag;
  envelope.body.probe_events = &wire;
  std::string bytes = Encode(envelope);
  pb_release(probe_events_t_fields, &wire);
  probe_envelope_t decoded;
  ASSERT_EQ(0, DecodeEnvelope(bytes.data(), bytes.size(), &decoded));
  probe_events_msg_t back;
  ProbeEventsFromWire(*decoded.body.probe_events, &back);
  ReleaseEnvelope(&decoded);
  ASSERT_EQ(2u, back.entries.size());
  EXPECT_EQ(2, back.entries[0].variant);
  EXPECT_EQ(1700000000u, back.entries[0].time);
  EXPECT_EQ("device-guid", back.entries[0].text);
  EXPECT_TRUE(back.entries[0].flag);
  EXPECT_EQ(3, back.entries[1].variant);
  EXPECT_EQ(1u, back.entries[1].code);
  EXPECT_EQ(events.entries[1].text, back.entries[1].text);
}

TEST(ProbeWireConvert, DiscoveryCommandBecomesTheRequestDiscoveryRuns) {
  plan_scope_t scopes[2] = {};
  char* methods[] = {S("snmp"), S("icmp")};
  scopes[0] = {S("10.0.0.0/24"), 2, methods, 4};
  scopes[1] = {nullptr, 0, nullptr, 0};
  disc_command_t command = {S("from central"), 2, scopes, 8, 30000, true};
  disc_request_msg_t request;
  DiscRequestFromWire(command, &request);
  EXPECT_EQ("from central", request.run_label);
  ASSERT_EQ(2u, request.entries.size());
  EXPECT_EQ("10.0.0.0/24", request.entries[0].scope);
  EXPECT_EQ((std::vector<std::string>{"snmp", "icmp"}), request.entries[0].methods);
  EXPECT_EQ(4u, request.entries[0].number);
  EXPECT_EQ("", request.entries[1].scope);
  EXPECT_EQ(8u, request.number);
  EXPECT_EQ(30000u, request.timeout_ms);
  EXPECT_TRUE(request.passive);
}

}  // namespace
