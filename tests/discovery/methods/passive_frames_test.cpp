// LLDP and CDP announcements as captured: frames built byte by byte.
#include "discovery/methods/passive_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using Bytes = std::vector<uint8_t>;

void Tlv(Bytes* b, unsigned type, const Bytes& value) {
  const unsigned header = (type << 9) | static_cast<unsigned>(value.size());
  b->push_back(static_cast<uint8_t>(header >> 8));
  b->push_back(static_cast<uint8_t>(header));
  b->insert(b->end(), value.begin(), value.end());
}

Bytes Text(unsigned char subtype, const std::string& s) {
  Bytes b{subtype};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

Bytes Raw(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes LldpEthernet(const Bytes& pdu) {
  Bytes f = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x88, 0xcc};
  f.insert(f.end(), pdu.begin(), pdu.end());
  return f;
}

Bytes SwitchLldp() {
  Bytes pdu;
  Tlv(&pdu, 1, {4, 0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});  // chassis: MAC
  Tlv(&pdu, 2, Text(5, "Gi1/0/7"));                        // port: interface name
  Tlv(&pdu, 3, {0, 120});
  Tlv(&pdu, 5, Raw("core-sw1  \0"s));
  Tlv(&pdu, 7, {0x00, 0x14, 0x00, 0x14});                  // bridge and router
  Tlv(&pdu, 8, {5, 1, 192, 0, 2, 10, 2, 0, 0, 0, 1, 0});   // management address 192.0.2.10
  Tlv(&pdu, 0, {});
  return LldpEthernet(pdu);
}

Bytes CdpEthernet(const Bytes& body) {
  Bytes f = {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc, 0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
  const size_t length = 8 + body.size();
  f.push_back(static_cast<uint8_t>(length >> 8));
  f.push_back(static_cast<uint8_t>(length));
  Bytes snap = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x0c, 0x20, 0x00};
  f.insert(f.end(), snap.begin(), snap.end());
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

void CdpTlv(Bytes* b, unsigned type, const Bytes& value) {
  const size_t length = value.size() + 4;
  b->push_back(static_cast<uint8_t>(type >> 8));
  b->push_back(static_cast<uint8_t>(type));
  b->push_back(static_cast<uint8_t>(length >> 8));
  b->push_back(static_cast<uint8_t>(length));
  b->insert(b->end(), value.begin(), value.end());
}

Bytes CdpAddresses(const Bytes& address) {
  Bytes v = {0, 0, 0, 1, 1, 1, 0xcc};  // one address, NLPID, protocol length 1, IP
  v.push_back(static_cast<uint8_t>(address.size() >> 8));
  v.push_back(static_cast<uint8_t>(address.size()));
  v.insert(v.end(), address.begin(), address.end());
  return v;
}

Bytes PhoneCdp(uint8_t capabilities, const Bytes& address) {
  Bytes body = {2, 180, 0, 0};  // version, TTL, checksum
  CdpTlv(&body, 1, Raw("SEP001122334455"));
  CdpTlv(&body, 2, CdpAddresses(address));
  CdpTlv(&body, 3, Raw("Port 1"));
  CdpTlv(&body, 4, {0, 0, 0, capabilities});
  CdpTlv(&body, 5, Raw("SCCP 9.4"));
  CdpTlv(&body, 6, Raw("Cisco IP Phone 7945 "));
  return CdpEthernet(body);
}

int Parse(const Bytes& f, disc_host_t* h) { return ParsePassiveFrame(f.data(), f.size(), "eth0", h); }

}  // namespace



TEST(PassiveFrames, LldpSwitchAnnouncementGivesIdentityAddressAndCapabilities) {
  disc_host_t h;
  ASSERT_EQ(Parse(SwitchLldp(), &h), 0);
  EXPECT_EQ(h.method, "lldp");
  EXPECT_EQ(h.mac, "00:1b:2c:3d:4e:5f");
  EXPECT_EQ(h.address, "192.0.2.10");
  EXPECT_EQ(h.sys_name, "core-sw1");
  EXPECT_EQ(h.capabilities, kCapBridge | kCapRouter);
  EXPECT_EQ(h.neighbour_flag, 1);
  EXPECT_EQ(h.neighbour_texts[0], "eth0");
  EXPECT_EQ(h.neighbour_texts[1], "00:1b:2c:3d:4e:5f");
  EXPECT_EQ(h.neighbour_texts[2], "Gi1/0/7");
  EXPECT_EQ(h.neighbour_texts[3], "lldp");
}

TEST(PassiveFrames, LldpFramesThatNameNoNeighbourOrRunPastTheEndAreDropped) {
  Bytes noChassis;
  Tlv(&noChassis, 2, Text(5, "p1"));
  Tlv(&noChassis, 5, Raw("x"));
  disc_host_t h;
  EXPECT_EQ(Parse(LldpEthernet(noChassis), &h), 1);

  Bytes cut;
  Tlv(&cut, 1, {4, 1, 2, 3, 4, 5, 6});
  cut.push_back(0x0a);  // System Name claiming 40 bytes, 3 captured
  cut.push_back(40);
  cut.insert(cut.end(), {'a', 'b', 'c'});
  disc_host_t h2;
  EXPECT_EQ(Parse(LldpEthernet(cut), &h2), 1);
}

TEST(PassiveFrames, LldpChassisSubtypes) {
  struct Case {
    Bytes chassis;
    std::string address, mac, remote;
  } cases[] = {
      {{5, 1, 10, 1, 2, 3}, "10.1.2.3", "", "10.1.2.3"},       // network address, IPv4
      {{5, 2, 0xfe, 0x80, 0, 0}, "", "", ""},                   // network address, other family
      {Text(7, "chassis-7  "), "", "", "chassis-7"},           // locally assigned
      {{4, 1, 2, 3}, "", "", "\x01\x02\x03"},                   // MAC subtype too short: the text
      {{4}, "", "", ""},                                        // length 1: identity only
  };
  for (const Case& c : cases) {
    Bytes pdu;
    Tlv(&pdu, 1, c.chassis);
    disc_host_t h;
    ASSERT_EQ(Parse(LldpEthernet(pdu), &h), 0);
    EXPECT_EQ(h.address, c.address);
    EXPECT_EQ(h.mac, c.mac);
    EXPECT_EQ(h.neighbour_texts[1], c.remote);
  }
}

TEST(PassiveFrames, CapabilityBitTables) {
  struct Case {
    uint8_t low;
    uint32_t lldp, cdp;
  } cases[] = {
      {0x01, 0, kCapRouter},
      {0x02, kCapRepeater, kCapBridge},
      {0x04, kCapBridge, kCapBridge},
      {0x08, kCapAccessPoint, kCapBridge},
      {0x10, kCapRouter, kCapStation},
      {0x14, kCapBridge | kCapRouter, kCapStation | kCapBridge},
      {0x20, kCapTelephone, 0},
      {0x29, kCapTelephone | kCapAccessPoint, kCapRouter | kCapBridge},
      {0x40, 0, kCapRepeater},
      {0x80, kCapStation, kCapTelephone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LldpCapabilityBits(c.low), c.lldp) << int(c.low);
    EXPECT_EQ(CdpCapabilityBits(c.low), c.cdp) << int(c.low);
  }
}

TEST(PassiveFrames, CdpPhoneAnnouncement) {
  disc_host_t h;
  ASSERT_EQ(Parse(PhoneCdp(0x90, {192, 0, 2, 77}), &h), 0);
  EXPECT_EQ(h.method, "cdp");
  EXPECT_EQ(h.sys_name, "SEP001122334455");
  EXPECT_EQ(h.address, "192.0.2.77");
  EXPECT_EQ(h.model, "Cisco IP Phone 7945");
  EXPECT_EQ(h.capabilities, kCapTelephone | kCapStation);
  EXPECT_EQ(h.neighbour_texts[1], "SEP001122334455");
  EXPECT_EQ(h.neighbour_texts[2], "Port 1");
  EXPECT_EQ(h.neighbour_texts[3], "cdp");
  EXPECT_TRUE(h.mac.empty());
}

TEST(PassiveFrames, CdpRouterSwitchAndIpv6FirstAddress) {
  disc_host_t h;
  ASSERT_EQ(Parse(PhoneCdp(0x29, Bytes(16, 0x20)), &h), 0);
  EXPECT_EQ(h.capabilities, kCapRouter | kCapBridge);
  EXPECT_TRUE(h.address.empty());
}

TEST(PassiveFrames, NotAnnouncementsAndShortFrames) {
  disc_host_t h;
  EXPECT_EQ(ParsePassiveFrame(Bytes(13, 0).data(), 13, "eth0", &h), 1);
  Bytes ip(60, 0);
  ip[12] = 0x08;
  EXPECT_EQ(Parse(ip, &h), -1);
  Bytes otherSnap = PhoneCdp(0x01, {1, 2, 3, 4});
  otherSnap[20] = 0x20;
  otherSnap[21] = 0x04;  // DTP, not CDP
  EXPECT_EQ(Parse(otherSnap, &h), -1);
  Bytes cdpNoDevice = CdpEthernet({2, 180, 0, 0, 0, 3, 0, 10, 'P', 'o', 'r', 't', ' ', '1'});
  EXPECT_EQ(Parse(cdpNoDevice, &h), 1);
}

TEST(PassiveFrames, TrimmedTextAndFormatting) {
  const std::string raw = "name  \0"s;
  EXPECT_EQ(TrimmedText(reinterpret_cast<const uint8_t*>(raw.data()), static_cast<long>(raw.size())), "name");
  EXPECT_EQ(TrimmedText(reinterpret_cast<const uint8_t*>(raw.data()), 0), "");
  const uint8_t mac[6] = {0xAA, 0x0b, 0, 1, 0xff, 0x10};
  char text[18];
  FormatMacAddress(mac, text);
  EXPECT_STREQ(text, "aa:0b:00:01:ff:10");
  const uint8_t ip[4] = {255, 0, 10, 1};
  char dotted[16];
  FormatIpv4Text(ip, dotted);
  EXPECT_STREQ(dotted, "255.0.10.1");
}
