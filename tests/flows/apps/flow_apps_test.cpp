// Application naming: port lists, rule names, the compiled table and the
// classification, with the messages word for word; the built-in service
// names against Debian's copy of the registry.
#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "flows/apps/flow_apps.h"
#include "flows/apps/service_names.h"
#include "flows/flow_store.h"

namespace {

struct ListCase {
  std::string text;
  bool ok;
  std::string result;  // the written-out list, or the message
};

TEST(FlowAppPortListTest, ParsesAndWritesOutOrSaysWhy) {
  const std::string portMsg = ": a port is a number from 1 to 65535, a range two of them joined by a hyphen (udp/5000-5010).";
  const std::string ipMsg = ": ip/ takes a protocol number from 0 to 255, for example ip/50 for ESP.";
  const std::vector<ListCase> cases = {
      {" TCP / 443 , udp/5000-5010 ", true, "tcp/443,udp/5000-5010"},
      {"tcp/443,tcp/443-443,tcp/0443", true, "tcp/443"},
      {"sctp/2905,dccp/5004", true, "sctp/2905,dccp/5004"},
      {"udp/7-6", false, "\"udp/7-6\": a range starts with its lower port (udp/5000-5010)."},
      {"tcp/0", false, "\"tcp/0\"" + portMsg},
      {"tcp/65536", false, "\"tcp/65536\"" + portMsg},
      {"tcp/000443", false, "\"tcp/000443\"" + portMsg},
      {"tcp/5-", false, "\"tcp/5-\"" + portMsg},
      {"tcp/-5", false, "\"tcp/-5\"" + portMsg},
      {"tcp/1-2-3", false, "\"tcp/1-2-3\"" + portMsg},
      {"ip/50", true, "ip/50"},
      {"ip/0", true, "ip/0"},
      {"ip/050", true, "ip/50"},
      {"ip/6", false, "\"ip/6\" is a protocol with ports: give its ports instead, for example tcp/1-65535 for every port."},
      {"ip/132", false,
       "\"ip/132\" is a protocol with ports: give its ports instead, for example sctp/1-65535 for every port."},
      {"ip/256", false, "\"ip/256\"" + ipMsg},
      {"ip/", false, "\"ip/\"" + ipMsg},
      {"icmp/1", false, "\"icmp\" is not a transport: write tcp, udp, sctp, dccp, or ip/ with a protocol number."},
      {"443", false, "\"443\" is not a port list item: write tcp/443, udp/5000-5010, sctp/2905, dccp/5004 or ip/50."},
      {",", false, "An item of the port list is empty (two commas in a row, or a comma at an end)."},
      {"tcp/1,,tcp/2", false, "An item of the port list is empty (two commas in a row, or a comma at an end)."},
      {"tcp/1,", false, "An item of the port list is empty (two commas in a row, or a comma at an end)."},
      {"", false, "Give at least one port, for example tcp/8443."},
      {"   \t ", false, "Give at least one port, for example tcp/8443."},
      {std::string(1025, ' ') , false, "The port list is too long: at most 256 characters."},
      {"x/" + std::string(45, '1'), false, "\"x\" is not a transport: write tcp, udp, sctp, dccp, or ip/ with a protocol number."},
      {"tcp/" + std::string(45, '1'), false, "\"tcp/" + std::string(36, '1') + "...\"" + portMsg},
  };
  for (const ListCase& c : cases) {
    std::string written = "stale";
    std::string error = "stale";
    std::vector<FlowAppRange> ranges(3);
    const bool ok = FlowAppParsePortList(c.text, &written, &ranges, &error);
    EXPECT_EQ(c.ok, ok) << c.text;
    EXPECT_EQ(c.result, ok ? written : error) << c.text;
    if (!ok) {
      EXPECT_TRUE(written.empty() && ranges.empty()) << c.text;
    }
    if (ok) {
      EXPECT_TRUE(error.empty()) << c.text;
    }
  }
}

TEST(FlowAppPortListTest, RangesAndLimits) {
  std::vector<FlowAppRange> ranges;
  ASSERT_TRUE(FlowAppParsePortList("udp/5000-5010,ip/47", nullptr, &ranges, nullptr));
  ASSERT_EQ(2u, ranges.size());
  EXPECT_EQ(17, ranges[0].proto);
  EXPECT_EQ(5000, ranges[0].low);
  EXPECT_EQ(5010, ranges[0].high);
  EXPECT_EQ(-1, ranges[0].app);
  EXPECT_EQ(47, ranges[1].proto);
  EXPECT_EQ(0, ranges[1].low + ranges[1].high);

  std::string items;
  for (int i = 1; i <= 33; ++i) items += (i > 1 ? "," : "") + std::string("tcp/") + std::to_string(i);
  std::string error;
  EXPECT_FALSE(FlowAppParsePortList(items, nullptr, nullptr, &error));
  EXPECT_EQ("A rule holds at most 32 items; split it into two rules.", error);
  items.clear();
  for (int i = 0; i < 32; ++i) items += (i ? "," : "") + std::string("sctp/") + std::to_string(10000 + i) + "-6553" + std::to_string(i % 6);
  EXPECT_FALSE(FlowAppParsePortList(items, nullptr, nullptr, &error));
  EXPECT_EQ("The port list is longer than 256 characters once written out; split it into two rules.", error);
  // mostly blanks, so short once written out, but the raw guard holds
  EXPECT_FALSE(FlowAppParsePortList("tcp/1" + std::string(1020, ' '), nullptr, nullptr, &error));
  EXPECT_EQ("The port list is too long: at most 256 characters.", error);
  EXPECT_TRUE(FlowAppParsePortList("tcp/1" + std::string(1019, ' '), nullptr, nullptr, &error));
}

TEST(FlowAppQuoteTest, PrintableAndCut) {
  EXPECT_EQ("\"a?b\"", FlowAppQuote("a\tb"));
  EXPECT_EQ("\"" + std::string(40, 'x') + "\"", FlowAppQuote(std::string(40, 'x')));
  EXPECT_EQ("\"" + std::string(40, 'x') + "...\"", FlowAppQuote(std::string(41, 'x')));
  EXPECT_EQ("\"??\"", FlowAppQuote("\xC3\xA9"));
}

TEST(FlowAppNameTest, ChecksAndTrims) {
  struct Case {
    std::string name;
    int want;
    std::string result;
  };
  const std::string other =
      "\"Other\" is the name of the traffic no rule and no IANA service name covers: choose another name.";
  const std::vector<Case> cases = {
      {"  Backup\t", 1, "Backup"},
      {"ERP (SAP)", 1, "ERP (SAP)"},
      {" \t ", 0, "Give the application a name."},
      {std::string(64, 'a'), 1, std::string(64, 'a')},
      {std::string(65, 'a'), 0, "A name has at most 64 characters."},
      {"a\tb", 0, "A name uses letters, digits, spaces and ASCII punctuation only (no accented letter, no tab)."},
      {"caf\xC3\xA9", 0, "A name uses letters, digits, spaces and ASCII punctuation only (no accented letter, no tab)."},
      {" Other ", 0, other},
      {"OTHER", 0, other},
      {"others", 1, "others"},
  };
  for (const Case& c : cases) {
    std::string trimmed = "stale";
    std::string error = "stale";
    EXPECT_EQ(c.want, FlowAppCheckName(c.name, &trimmed, &error)) << c.name;
    EXPECT_EQ(c.result, c.want ? trimmed : error) << c.name;
  }
}

FlowAppRuleRow Rule(int64_t flid, int64_t seq, const std::string& name, const std::string& ports, bool on = true) {
  return FlowAppRuleRow{flid, seq, on, name, ports};
}

std::string NameAt(const nv_flowapp_table_t& t, uint8_t proto, uint16_t port) {
  const int32_t app = FlowAppFindRange(&t, proto, port);
  return app < 0 ? std::string("-") : t.names[app];
}

TEST(FlowAppCompileTest, FirstRuleOwnsItsPorts) {
  std::shared_ptr<nv_flowapp_table_t> t;
  ASSERT_EQ(2, FlowAppCompileRules({Rule(1, 1, "A", "tcp/1000-2000"), Rule(2, 2, "B", "tcp/1500-3000")}, &t, nullptr));
  EXPECT_EQ("A", NameAt(*t, 6, 1500));
  EXPECT_EQ("B", NameAt(*t, 6, 2500));
  EXPECT_EQ("-", NameAt(*t, 6, 999));
  EXPECT_EQ("-", NameAt(*t, 17, 1500));
  ASSERT_EQ(2, FlowAppCompileRules({Rule(1, 1, "A", "tcp/1000-2000"), Rule(2, 0, "B", "tcp/1500-3000")}, &t, nullptr));
  EXPECT_EQ("B", NameAt(*t, 6, 1500));
  EXPECT_EQ("A", NameAt(*t, 6, 1000));
  EXPECT_EQ("A", NameAt(*t, 6, 1499));
  // a range in the middle of an earlier one, ranges of one rule, equal seq by flid
  ASSERT_EQ(3, FlowAppCompileRules({Rule(9, 5, "Wide", "udp/100-200,udp/150-400"), Rule(3, 5, "Mid", "udp/120-130"),
                                    Rule(4, 6, "All", "udp/1-65535")},
                                   &t, nullptr));
  EXPECT_EQ("Mid", NameAt(*t, 17, 125));
  EXPECT_EQ("Wide", NameAt(*t, 17, 119));
  EXPECT_EQ("Wide", NameAt(*t, 17, 131));
  EXPECT_EQ("Wide", NameAt(*t, 17, 400));
  EXPECT_EQ("All", NameAt(*t, 17, 401));
  EXPECT_EQ("All", NameAt(*t, 17, 65535));
  EXPECT_EQ("All", NameAt(*t, 17, 1));
  for (size_t i = 1; i < t->ranges.size(); ++i) {
    const FlowAppRange& a = t->ranges[i - 1];
    const FlowAppRange& b = t->ranges[i];
    EXPECT_TRUE(a.proto < b.proto || (a.proto == b.proto && a.high < b.low)) << i;
  }
  EXPECT_EQ(-1, FlowAppFindRange(nullptr, 6, 80));
  EXPECT_EQ(-1, FlowAppCompileRules({}, nullptr, nullptr));
}

TEST(FlowAppCompileTest, RulesLeftOutAreCountedAndReported) {
  std::vector<FlowAppRuleRow> rows;
  rows.push_back(Rule(1, 0, "off", "bad", false));
  for (int i = 0; i < 257; ++i) rows.push_back(Rule(100 + i, i + 1, "r" + std::to_string(i), "tcp/" + std::to_string(i + 1)));
  std::shared_ptr<nv_flowapp_table_t> t;
  std::string report = "stale";
  EXPECT_EQ(256, FlowAppCompileRules(rows, &t, &report));
  EXPECT_EQ(1, t->notApplied);
  EXPECT_EQ("rule \"r256\" not applied: more than 256 rules are on", report);
  EXPECT_EQ("r255", NameAt(*t, 6, 256));
  EXPECT_EQ("-", NameAt(*t, 6, 257));

  EXPECT_EQ(1, FlowAppCompileRules({Rule(1, 1, " Other ", "tcp/1"), Rule(2, 2, "x", "tcp/0"), Rule(3, 3, "ok", "tcp/9")},
                                   &t, &report));
  EXPECT_EQ(2, t->notApplied);
  EXPECT_EQ("rule \" Other \" not applied: \"Other\" is the name of the traffic no rule and no IANA service name "
            "covers: choose another name.",
            report);
  EXPECT_EQ(0, FlowAppCompileRules({Rule(1, 1, "x", "")}, &t, nullptr));
  ASSERT_TRUE(t != nullptr);
  EXPECT_TRUE(t->names.empty());
}

TEST(FlowAppClassifyTest, RulesThenServiceNamesThenProtocol) {
  std::shared_ptr<nv_flowapp_table_t> t;
  ASSERT_EQ(3, FlowAppCompileRules({Rule(1, 1, "Alt web", "tcp/8443"), Rule(2, 2, "Game", "udp/50001"),
                                    Rule(3, 3, "Tunnel", "ip/47")},
                                   &t, nullptr));
  struct Case {
    const nv_flowapp_table_t* table;
    uint8_t proto;
    uint16_t src, dst;
    std::string name;
    int cls;
    int port;
  };
  const std::vector<Case> cases = {
      {t.get(), 6, 443, 51514, "https", 2, 443},
      {t.get(), 6, 80, 8443, "Alt web", 1, 8443},
      {nullptr, 17, 50000, 50001, "", 0, 0},
      {t.get(), 17, 50000, 50001, "Game", 1, 50001},
      {t.get(), 47, 0, 0, "Tunnel", 1, 0},
      {nullptr, 47, 0, 0, "gre", 3, 0},
      {nullptr, 253, 0, 0, "proto 253", 3, 0},
      {nullptr, 6, 0, 0, "tcp", 3, 0},
      {nullptr, 17, 0, 2055, "netflow", 2, 2055},
      {nullptr, 6, 2055, 0, "iop", 2, 2055},
      {nullptr, 6, 49151, 49151, "", 0, 0},
      {nullptr, 6, 49150, 60000, "inspider", 2, 49150},
      {nullptr, 132, 36412, 1, "s1-control", 2, 36412},  // port 1 has no sctp name
      {nullptr, 1, 8, 0, "icmp", 3, 0},
  };
  for (const Case& c : cases) {
    FlowAppResult r;
    r.name = "stale";
    FlowAppClassify(c.table, c.proto, c.src, c.dst, &r);
    EXPECT_EQ(c.name, r.name) << int(c.proto) << " " << c.src << " " << c.dst;
    EXPECT_EQ(c.cls, r.cls) << c.name;
    EXPECT_EQ(c.port, r.port) << c.name;
    EXPECT_EQ(c.proto, r.proto) << c.name;
  }
}

TEST(FlowAppClassifyTest, ProtocolNames) {
  const std::map<int, const char*> names = {{1, "icmp"}, {2, "igmp"},  {4, "ipv4"},       {6, "tcp"},   {17, "udp"},
                                            {33, "dccp"}, {41, "ipv6"}, {46, "rsvp"},      {47, "gre"},  {50, "esp"},
                                            {51, "ah"},  {58, "ipv6-icmp"}, {88, "eigrp"}, {89, "ospf"}, {103, "pim"},
                                            {112, "vrrp"}, {115, "l2tp"}, {132, "sctp"}};
  for (int p = 0; p < 256; ++p) {
    const char* n = IpProtocolName(static_cast<uint8_t>(p));
    auto it = names.find(p);
    if (it == names.end()) {
      EXPECT_EQ(nullptr, n) << p;
    } else {
      ASSERT_NE(nullptr, n) << p;
      EXPECT_STREQ(it->second, n);
    }
  }
  const std::map<int, int> bits = {{6, 1}, {17, 2}, {132, 4}, {33, 8}};
  for (int p = 0; p < 256; ++p) {
    auto it = bits.find(p);
    EXPECT_EQ(it == bits.end() ? 0 : it->second, FlowAppPortProtoBit(static_cast<uint8_t>(p))) << p;
  }
}

// The telling rows bind over the registry copy.
TEST(FlowServiceNamesTest, TellingRowsHold) {
  struct Row {
    int port, mask;
    const char* name;
  };
  const std::vector<Row> rows = {
      {1, 3, "tcpmux"},   {22, 7, "ssh"},          {53, 3, "domain"},        {80, 7, "http"},
      {113, 1, "ident"},  {113, 2, "auth"},        {443, 7, "https"},        {465, 1, "submissions"},
      {465, 2, "igmpv3lite"}, {514, 1, "shell"},   {514, 2, "syslog"},       {2055, 1, "iop"},
      {2055, 2, "netflow"}, {4739, 7, "ipfix"},    {5004, 11, "avt-profile-1"}, {6343, 3, "sflow"},
      {36412, 4, "s1-control"}, {49150, 1, "inspider"},
  };
  for (const Row& r : rows) {
    bool found = false;
    for (size_t i = 0; i < kFlowServiceNameCount; ++i) {
      const FlowServiceName& s = kFlowServiceNames[i];
      if (s.port == r.port && std::string(s.name) == r.name) {
        EXPECT_EQ(r.mask, s.mask) << r.port << " " << r.name;  // exactly those transports
        found = true;
      }
    }
    EXPECT_TRUE(found) << r.port << " " << r.name;
    for (int bit = 1; bit <= 8; bit <<= 1) {
      if (r.mask & bit) {
        EXPECT_STREQ(r.name, FlowServiceNameOf(static_cast<uint16_t>(r.port), static_cast<uint8_t>(bit)));
      }
    }
  }
  EXPECT_EQ(nullptr, FlowServiceNameOf(49151, 1));
  EXPECT_EQ(nullptr, FlowServiceNameOf(0, 1));
}

TEST(FlowServiceNamesTest, TableIsSortedAndBounded) {
  ASSERT_GT(kFlowServiceNameCount, 6000u);
  std::map<int, int> perPort;
  for (size_t i = 0; i < kFlowServiceNameCount; ++i) {
    const FlowServiceName& s = kFlowServiceNames[i];
    if (i) {
      EXPECT_LE(kFlowServiceNames[i - 1].port, s.port);
    }
    EXPECT_GE(s.port, 1);
    EXPECT_LE(s.port, 49150);
    EXPECT_NE(0, s.mask);
    EXPECT_LE(strlen(s.name), 15u);
    for (const char* c = s.name; *c; ++c) EXPECT_FALSE(*c >= 'A' && *c <= 'Z') << s.name;
    EXPECT_LE(++perPort[s.port], 3) << s.port;
    if (i && kFlowServiceNames[i - 1].port == s.port) {
      EXPECT_EQ(0, kFlowServiceNames[i - 1].mask & s.mask) << s.port;
    }
  }
}

// Every port of every transport finds its own row of the table, and a port
// or transport without one finds none.
TEST(FlowServiceNamesTest, EveryPortFindsItsRow) {
  std::map<std::pair<int, int>, const char*> rows;  // port, bit -> name
  for (size_t i = 0; i < kFlowServiceNameCount; ++i) {
    for (const int bit : {1, 2, 4, 8}) {
      if (kFlowServiceNames[i].mask & bit) {
        rows.emplace(std::make_pair(kFlowServiceNames[i].port, bit), kFlowServiceNames[i].name);
      }
    }
  }
  size_t found = 0;
  for (int port = 0; port <= 65535; ++port) {
    for (const int bit : {0, 1, 2, 4, 8}) {
      const auto row = rows.find({port, bit});
      const char* name = FlowServiceNameOf(static_cast<uint16_t>(port), static_cast<uint8_t>(bit));
      if (row == rows.end()) {
        EXPECT_EQ(nullptr, name) << port << "/" << bit;
      } else {
        ASSERT_NE(nullptr, name) << port << "/" << bit;
        EXPECT_STREQ(row->second, name) << port << "/" << bit;
        ++found;
      }
    }
  }
  EXPECT_EQ(rows.size(), found);
}

// Every generated row is a name Debian's copy gives that port over each of
// the row's transports (the telling rows apart).
TEST(FlowServiceNamesTest, RowsAreFoundInDebiansServicesFile) {
  std::ifstream in("/usr/share/wireshark/services");
  ASSERT_TRUE(in.good()) << "libwireshark-data is not installed";
  std::map<std::pair<int, int>, std::vector<std::string>> names;  // port, bit -> names
  const std::map<std::string, int> bits = {{"tcp", 1}, {"udp", 2}, {"sctp", 4}, {"dccp", 8}};
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name, entry;
    if (!(words >> name >> entry)) continue;
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> parts;
    std::stringstream ss(entry);
    for (std::string p; std::getline(ss, p, '/');) parts.push_back(p);
    if (parts.empty() || parts[0].find_first_not_of("0123456789") != std::string::npos) continue;
    const int port = std::stoi(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
      auto b = bits.find(parts[i]);
      if (b != bits.end()) names[{port, b->second}].push_back(name);
    }
  }
  const std::set<std::pair<int, std::string>> binding = {{465, "submissions"}, {465, "igmpv3lite"}, {2055, "netflow"}};
  size_t checked = 0;
  for (size_t i = 0; i < kFlowServiceNameCount; ++i) {
    const FlowServiceName& s = kFlowServiceNames[i];
    if (binding.count({s.port, s.name})) continue;
    for (int bit = 1; bit <= 8; bit <<= 1) {
      if (!(s.mask & bit)) continue;
      const auto& list = names[{s.port, bit}];
      ASSERT_FALSE(list.empty()) << s.port << "/" << bit << " " << s.name;
      EXPECT_EQ(list.front(), s.name) << s.port << "/" << bit;  // the first name per port and transport
    }
    ++checked;
  }
  EXPECT_GT(checked, 6000u);
  EXPECT_NE(std::string::npos, std::string(kFlowServiceNamesDate).find("libwireshark-data"));
}

}  // namespace
