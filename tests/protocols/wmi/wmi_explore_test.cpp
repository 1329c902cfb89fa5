// The WMI explorer: its readers of WMI's answers as tables, the browse
// enumerator over the scripted WMI server (groups, descriptions, counts,
// the class cache on a test clock, keys, namespaces, failures and the
// handshake it waits for), and the explorer's JSON answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/host/monotonic_clock.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "platform/wmi/wmi_text.h"
#include "protocols/wmi/wmi_browse.h"
#include "protocols/wmi/wmi_explore.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_handshake.h"
#include "protocols/wmi/wmi_input_checks.h"
#include "web/format/value_format.h"

namespace {

using wmiscript::CScriptedWmiServer;
using wmiscript::Object;
using wmiscript::Property;

WmiVariant Text(const std::string& t) { return WmiVariant::Text(Utf8ToWide(t)); }

Object ClassDef(const std::string& description, std::vector<Property> properties = {}) {
  Object o;
  if (!description.empty()) o.qualifiers["Description"] = Text(description);
  o.properties = std::move(properties);
  return o;
}

Property Prop(const std::string& name, int32_t cim, WmiVariant value = WmiVariant::Null(),
              std::map<std::string, WmiVariant> qualifiers = {}) {
  return {name, std::move(value), cim, std::move(qualifiers)};
}

// The test clock of the handshake engine, which the browse reads too.
std::atomic<uint64_t> gNow{1000000};
uint64_t TestNow() { return gNow.load(); }

class WmiBrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WmiClassCacheClear();
    SetWmiHandshakeClock(TestNow);
  }
  void TearDown() override {
    SetWmiHandshakeClock(nullptr);
    WmiClassCacheClear();
    for (const char* ns : {"root\\cimv2", "root", "root\\WMI", "root\\nothing"}) {
      for (const char* host : {"10.0.0.5", "10.0.0.6", "10.0.0.7"}) {
        WmiHandshakeForget(std::string("wmix|") + host + "|" + ns + "|CORP\\mon");
        WmiHandshakeForget(std::string("wmix|") + host + "|" + ns + "|");
      }
    }
  }
  // root\cimv2 with classes of several groups and some of none, root\WMI
  // and a provider namespace.
  void Script() {
    server_.Class("root\\cimv2", "Win32_Processor",
                  ClassDef("Processors.\r\nOne row per socket.",
                           {Prop("DeviceID", CIM_STRING), Prop("LoadPercentage", 18, WmiVariant::Null(),
                                                                 {{"Units", Text("Percent")}})}));
    server_.Class("root\\cimv2", "CIM_ManagedSystemElement", ClassDef("no group"));
    server_.Class("root\\cimv2", "Win32_Service", ClassDef("Services\nsecond line"));
    server_.Class("root\\cimv2", "Win32_PerfFormattedData_Tcpip_NetworkInterface", ClassDef(""));
    server_.Class("root\\cimv2", "Win32_PerfFormattedData", ClassDef("not listed"));
    server_.Class("root\\cimv2", "Win32_PerfFormattedData_MSSQLSERVER_SQLServerGeneralStatistics", ClassDef(""));
    server_.Class("root\\WMI", "MSAcpi_ThermalZoneTemperature", ClassDef("Thermal zones"));
    server_.Class("root\\OpenHardwareMonitor", "Sensor", ClassDef("Sensors"));
    std::vector<Object> cpus;
    for (int i = 0; i < 3; ++i) {
      cpus.push_back(
          {{Prop("DeviceID", CIM_STRING, Text("CPU" + std::to_string(i))), Prop("LoadPercentage", 18, WmiVariant::Unsigned(VT_UI2, 10 + i))},
           {}});
    }
    server_.Instances("root\\cimv2", "Win32_Processor", cpus);
  }
  CScriptedWmiServer server_;
};

TEST(WmiBrowsePieces, CimTypeNamesAndNumericTypes) {
  const struct {
    int32_t type;
    const char* name;
    bool numeric;
  } cases[] = {
      {2, "sint16", true},   {3, "sint32", true},     {4, "real32", true},     {5, "real64", true},
      {8, "string", false},  {11, "boolean", true},   {13, "object", false},   {16, "sint8", true},
      {17, "uint8", true},   {18, "uint16", true},    {19, "uint32", true},    {20, "sint64", true},
      {21, "uint64", true},  {101, "datetime", false}, {102, "reference", false}, {103, "char16", false},
      {0x2000 | 19, "uint32", false}, {0x2000 | 8, "string", false}, {7, "", false}, {104, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, WmiCimTypeName(c.type)) << c.type;
    EXPECT_EQ(c.numeric, WmiCimTypeNumeric(c.type)) << c.type;
  }
}

TEST(WmiBrowsePieces, NamesAndGroups) {
  const struct {
    const char* text;
    bool ok;
  } names[] = {{"", true},           {"root\\cimv2", true}, {"Win32_Process", true}, {"MSSQL$SQLEXPRESS", true},
               {"a-b.c:d", true},    {"root/cimv2", false}, {"Win32 Process", false}, {"x;y", false},
               {"caf\xc3\xa9", false}, {"a'b", false}};
  for (const auto& n : names) EXPECT_EQ(n.ok, IsWmiName(n.text)) << n.text;
  const struct {
    const char* ns;
    const char* cls;
    const char* group;
  } groups[] = {
      {"root\\cimv2", "Win32_PerfFormattedData_MSSQLSERVER_SQLServerGeneralStatistics", "apps"},
      {"root\\cimv2", "Win32_PerfFormattedData_MSSQL$SQLEXPRESS_Locks", "apps"},
      {"root\\cimv2", "Win32_PerfFormattedData_W3SVC_WebService", "apps"},
      {"root\\cimv2", "Win32_PerfFormattedData_ASPNET_ASPNET", "apps"},
      {"root\\cimv2", "Win32_PerfFormattedData_Tcpip_NetworkInterface", "perf"},
      {"root\\cimv2", "Win32_PerfFormattedData", ""},
      {"root\\virtualization\\v2", "Msvm_ComputerSystem", "apps"},
      {"root\\MSCluster", "MSCluster_Node", "apps"},
      {"root\\WMI", "MSAcpi_ThermalZoneTemperature", "hardware"},
      {"root\\OpenHardwareMonitor", "Sensor", "hardware"},
      {"root\\LibreHardwareMonitor", " gpu ", "hardware"},
      {"root\\cimv2", "Sensor", ""},
      {"root\\Microsoft\\Windows\\Storage", "MSFT_PhysicalDisk", "storage"},
      {"root\\cimv2", "MSFT_PhysicalDisk", ""},
      {"root\\cimv2", "WIN32_LOGICALDISK", "storage"},
      {"root\\cimv2", "Win32_Fan", "hardware"},
      {"root\\cimv2", "Win32_NetworkAdapterConfiguration", "network"},
      {"root\\cimv2", "Win32_Service", "services"},
      {"root\\cimv2", "Win32_Process", "processes"},
      {"root\\cimv2", "Win32_QuickFixEngineering", "os"},
      {"root\\cimv2", "Win32_NTLogEvent", "eventlog"},
      {"root\\cimv2", "Win32_Processor2", ""},
  };
  for (const auto& g : groups) EXPECT_EQ(g.group, WmiClassGroup(g.ns, g.cls)) << g.ns << " " << g.cls;
}

TEST(WmiBrowsePieces, VariantTexts) {
  WmiVariant strings;
  strings.vt = VT_ARRAY | VT_BSTR;
  strings.elements = {Text("a"), Text("b")};
  WmiVariant variants;
  variants.vt = VT_ARRAY | 12;
  variants.elements = {Text("a")};
  WmiVariant decimals;
  decimals.vt = VT_ARRAY | VT_DECIMAL;
  WmiVariant emptyArray;
  emptyArray.vt = VT_ARRAY | VT_UI4;
  WmiVariant many;
  many.vt = VT_ARRAY | VT_BSTR;
  for (int i = 0; i < 100; ++i) many.elements.push_back(Text("0123456789"));
  std::string manyText;
  for (int i = 0; i < 22; ++i) manyText += std::string(i ? ", " : "") + "0123456789";  // 262 bytes: past 256
  WmiVariant numbers;
  numbers.vt = VT_ARRAY | VT_I4;
  numbers.elements = {WmiVariant::Signed(VT_I4, -1), WmiVariant::Signed(VT_I4, 7)};
  const struct {
    WmiVariant v;
    std::string text;
  } cases[] = {
      {WmiVariant{}, ""},
      {WmiVariant::Null(), ""},
      {WmiVariant::NullText(), ""},
      {emptyArray, ""},
      {variants, "(unsupported array type)"},
      {decimals, "(unsupported array type)"},
      {strings, "a, b"},
      {numbers, "-1, 7"},
      {many, manyText},
      {WmiVariant::Bool(true), "1"},
      {WmiVariant::Bool(false), "0"},
      {WmiVariant::Signed(VT_I4, 12345678), "12345678"},
      {WmiVariant::Unsigned(VT_UI8, 18446744073709551615ull), "18446744073709551615"},
      {WmiVariant::Real(VT_R8, 0.1), "0.10000000000000001"},
      {Text("caf\xc3\xa9"), "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    std::string text = "";
    WmiBrowseVariantText(c.v, &text);
    EXPECT_EQ(c.text, text) << c.text;
  }
  std::string appended = "x";
  WmiBrowseVariantText(Text("y"), &appended);
  EXPECT_EQ("xy", appended);
}

TEST(WmiBrowsePieces, CutsUnitsAndMaps) {
  bool cut = false;
  EXPECT_EQ("abc", TruncateUtf8Bytes("abc", 3, &cut));
  EXPECT_FALSE(cut);
  // a four-byte character across the cut is left out whole
  EXPECT_EQ("ab\xE2\x80\xA6", TruncateUtf8Bytes("ab\xF0\x9F\x98\x80z", 4, &cut));
  EXPECT_TRUE(cut);
  EXPECT_EQ("ab\xF0\x9F\x98\x80\xE2\x80\xA6", TruncateUtf8Bytes("ab\xF0\x9F\x98\x80z", 6, nullptr));
  EXPECT_EQ(std::string(256, 'x') + "\xE2\x80\xA6", TruncateUtf8Bytes(std::string(300, 'x'), 256, nullptr));

  const struct {
    const char* units;
    const char* unit;
    const char* xform;
  } units[] = {
      {"tenths of degrees kelvin", "celsius", "scale=0.1;offset=-273.15"},
      {"KB", "kbytes", ""},
      {"kilobytes", "kbytes", ""},
      {"milliseconds", "ms", ""},
      {"Percent", "percent", ""},
      {"", "", ""},
      {"furlongs", "", ""},
  };
  for (const auto& u : units) {
    std::string unit = "?", xform = "?";
    DeriveUnitAndXform(u.units, &unit, &xform);
    EXPECT_EQ(u.unit, unit) << u.units;
    EXPECT_EQ(u.xform, xform) << u.units;
  }

  const struct {
    std::vector<std::string> values;
    const char* map;
  } maps[] = {
      {{"Stopped", "Running"}, "Running:1,*:0"},
      {{"b", "A"}, "A:1,*:0"},
      {{"Degraded", "OK", "Error"}, "OK:1,*:0"},
      {{"a:b", "c:d"}, ""},
      {{"1", "2", "3", "4", "5", "6", "7", "8"}, "1:1,*:0"},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9"}, ""},
      {{std::string(65, 'x')}, ""},
      {{}, ""},
  };
  for (const auto& m : maps) EXPECT_EQ(m.map, SuggestValueMap(m.values)) << m.values.size();
  for (const char* w : {"Running", "OK", "started", "ENABLED", "online", "normal", "true", "up", "active", "healthy"})
    EXPECT_TRUE(IsHealthyWord(w)) << w;
  EXPECT_FALSE(IsHealthyWord("stopped"));
}

// The request checks in their order, with the settings checks the device
// controller applies to what the explorer proposes.
TEST(WmiBrowsePieces, RequestChecksInTheirOrder) {
  const std::string ns = "That namespace is not a WMI namespace name. Use letters, digits, underscores and "
                         "backslashes, for example root\\cimv2.";
  const std::string cls =
      "That class is not a WMI class name. Use letters, digits and underscores, for example Win32_LogicalDisk.";
  const std::string log = "Win32_NTLogEvent is only readable with a filter. An unfiltered query reads the whole event "
                          "log, which can take minutes and load the host. Use the advanced WQL box with a WHERE "
                          "clause, for example: SELECT * FROM Win32_NTLogEvent WHERE Logfile='System' AND "
                          "EventType=1 AND TimeWritten > '20260101000000.000000+000'";
  const std::string select = "SELECT * FROM Win32_Process WHERE Name = '";
  const struct {
    int64_t did;
    std::string ns, cls, wql, message;
  } cases[] = {
      {0, "root/x", "a b", "x;y", "A device id is required."},
      {1, "root/x", "a b", "x;y", ns},
      {1, std::string(129, 'r'), "", "", ns},
      {1, " \troot\\cimv2\r\n", "a b", "x;y", cls},
      {1, "", std::string(129, 'c'), "", cls},
      {1, "", "", std::string(1025, 'x') + ";", "That query is too long."},
      {1, "", "", select + std::string(1024 - select.size() - 1, 'x') + "'", ""},
      {1, "", "", "SELECT * FROM a; DROP", "One statement only -- remove the semicolon."},
      {1, "", "Win32_NTLogEvent", "", log},
      {1, "", "", "select *\tfrom  win32_ntlogevent", log},
      {1, "", "", "SELECT * FROM Win32_NTLogEvent WHERE Logfile='System'", ""},
      {1, "", "", "SELECT * FROM Win32_NTLogEvent\n\tWHERE Logfile='System'", ""},
      {1, "", "", "SELECT * FROM Win32_NTLogEventWHERE", log},
  };
  for (const auto& c : cases) {
    WmiExploreRequest r;
    r.did = c.did;
    r.wmiNamespace = c.ns;
    r.wmiClass = c.cls;
    r.wql = c.wql;
    EXPECT_EQ(c.message, WmiExploreRefusal(r)) << c.ns << "|" << c.cls << "|" << c.wql;
    std::string json;
    EXPECT_EQ(-1, WmiExploreJson(nullptr, r, &json));
    EXPECT_EQ(c.message.empty() ? WmiExploreErrorJson("wmi_unavailable", "No WMI enumerator is available in this build.")
                                : WmiExploreErrorJson("bad_args", c.message),
              json);
  }
  EXPECT_EQ("{\"ok\":false,\"error\":\"a\\\"b\",\"message\":\"line\\nnext\\u0001\"}",
            WmiExploreErrorJson("a\"b", "line\nnext\x01"));
  EXPECT_EQ(25, WmiExploreRowCap(0));
  EXPECT_EQ(200, WmiExploreRowCap(500));
  EXPECT_EQ(120, WmiExplorePropertyCap(0));
  EXPECT_EQ(400, WmiExplorePropertyCap(401));
  // the number check of scale and offset agrees with the console's strict
  // number reader, finite and within 1e308, except that it takes no blanks
  // around the number (the value stands in a settings text)
  for (const char* t : {"0.1", "-273.15", "1e3", "+2", "1.", ".5", "1e308", "-1e308", "1e309", "abc", "", "nan",
                        "inf", "0x10", "1e", "--1", "1.2.3", "1,5"}) {
    double v = 0;
    const bool strict = ParseStrictNumber(t, &v) && !std::isnan(v) && v >= -1e308 && v <= 1e308;
    EXPECT_EQ(strict, IsFiniteNumberText(t)) << t;
  }
  for (const char* padded : {" 1", "1 ", "\t2.5"}) {
    EXPECT_TRUE(ParseStrictNumber(padded)) << padded;
    EXPECT_FALSE(IsFiniteNumberText(padded)) << padded;
  }
}

TEST_F(WmiBrowseTest, ClassesAreGroupedDescribedCountedAndCached) {
  Script();
  std::vector<WmiClassEntry> classes;
  {
    CWmiEnumeratorLive e("10.0.0.5", "CORP\\mon", "pw", 0, false);
    ASSERT_EQ(4, e.ListClasses("root\\cimv2", &classes));
    std::vector<std::string> namespaces;
    EXPECT_EQ(3, e.ListNamespaces(&namespaces));
    EXPECT_EQ((std::vector<std::string>{"root\\cimv2", "root\\WMI", "root\\OpenHardwareMonitor"}), namespaces);
    EXPECT_FALSE(e.TimedOut());
  }
  ASSERT_EQ(4u, classes.size());
  EXPECT_EQ("Win32_Processor", classes[0].name);
  EXPECT_EQ("hardware", classes[0].group);
  EXPECT_EQ("Processors.", classes[0].description);
  EXPECT_EQ(3, classes[0].instances);
  EXPECT_EQ("services", classes[1].group);
  EXPECT_EQ("Services", classes[1].description);
  EXPECT_EQ(-1, classes[1].instances);
  EXPECT_EQ("perf", classes[2].group);
  EXPECT_EQ("apps", classes[3].group);
  // the class answer of the same namespace, from the cache
  {
    CWmiEnumeratorLive e("10.0.0.5", "CORP\\mon", "pw", 0, false);
    WmiExploreRequest r;
    r.did = 2;
    std::string json;
    ASSERT_EQ(0, WmiExploreJson(&e, r, &json));
    EXPECT_EQ("{\"ok\":true,\"ns\":\"root\\\\cimv2\",\"namespaces\":[\"root\\\\cimv2\",\"root\\\\WMI\","
              "\"root\\\\OpenHardwareMonitor\"],\"groups\":["
              "{\"key\":\"hardware\",\"name\":\"Hardware\",\"descr\":\"Thermal zones, fans, batteries, processors, "
              "memory and the BIOS -- what the machine itself reports.\",\"count\":1,\"classes\":[{\"name\":"
              "\"Win32_Processor\",\"descr\":\"Processors.\",\"instances\":3}]},"
              "{\"key\":\"services\",\"name\":\"Services\",\"descr\":\"Windows services, one row per service. Pick "
              "State and the explorer suggests a map= for it.\",\"count\":1,\"classes\":[{\"name\":\"Win32_Service\","
              "\"descr\":\"Services\",\"instances\":-1}]},"
              "{\"key\":\"perf\",\"name\":\"Performance counters\",\"descr\":\"Pre-computed Windows performance "
              "counters, read live from this host. One class per counter set, one row per instance.\",\"count\":1,"
              "\"classes\":[{\"name\":\"Win32_PerfFormattedData_Tcpip_NetworkInterface\",\"descr\":\"\",\"instances\":-1}]},"
              "{\"key\":\"apps\",\"name\":\"Applications\",\"descr\":\"SQL Server, IIS, Exchange, ASP.NET, Hyper-V and "
              "failover-cluster counter sets -- present only when that product is installed.\",\"count\":1,"
              "\"classes\":[{\"name\":\"Win32_PerfFormattedData_MSSQLSERVER_SQLServerGeneralStatistics\",\"descr\":"
              "\"\",\"instances\":-1}]}],\"truncated\":false,\"took_ms\":0}",
              json);
  }
  const int connects = server_.Connects();
  // within 120000 ms: no connection, the namespaces from the entry
  gNow += kWmiClassCacheMs - 1;
  {
    CWmiEnumeratorLive e("10.0.0.5", "CORP\\mon", "pw", 0, false);
    std::vector<WmiClassEntry> again;
    EXPECT_EQ(4, e.ListClasses("root\\cimv2", &again));
    std::vector<std::string> namespaces;
    EXPECT_EQ(3, e.ListNamespaces(&namespaces));
    EXPECT_EQ(3, again[0].instances);
  }
  EXPECT_EQ(connects, server_.Connects());
  // forced: asked again
  {
    CWmiEnumeratorLive e("10.0.0.5", "CORP\\mon", "pw", 0, true);
    std::vector<WmiClassEntry> again;
    EXPECT_EQ(4, e.ListClasses("root\\cimv2", &again));
  }
  EXPECT_EQ(connects + 1, server_.Connects());
  // expired: erased and asked again
  gNow += kWmiClassCacheMs;
  {
    CWmiEnumeratorLive e("10.0.0.5", "CORP\\mon", "pw", 0, false);
    std::vector<WmiClassEntry> again;
    EXPECT_EQ(4, e.ListClasses("root\\cimv2", &again));
  }
  EXPECT_EQ(connects + 2, server_.Connects());
  EXPECT_EQ(1u, WmiClassCacheEntries());
  // the browse's handshakes are its own, never the sensors'
  // a local host browses as the service account
  {
    CWmiEnumeratorLive e("127.0.0.1", "CORP\\mon", "pw", 0, false);
    EXPECT_EQ(4, e.ListClasses("root\\cimv2", &classes));
  }
  const std::vector<std::string> asked = server_.Asked();
  EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), "connect 127.0.0.1 root\\cimv2 as "));
  EXPECT_EQ(asked.end(), std::find(asked.begin(), asked.end(), "connect 127.0.0.1 root\\cimv2 as CORP\\mon"));
  WmiHandshakeForget("wmix|127.0.0.1|root\\cimv2|");
  WmiHandshakeForget("wmix|127.0.0.1|root|");
}

TEST_F(WmiBrowseTest, ListsAreCappedAndCountsStopBeforeTheDeadline) {
  for (int i = 0; i < 700; ++i) server_.Class("root\\cimv2", "Win32_PerfFormattedData_Set" + std::to_string(i), ClassDef(""));
  server_.Class("root\\cimv2", "Win32_Fan", ClassDef("Fans"));
  std::vector<Object> fans(1200, Object{{Prop("DeviceID", CIM_STRING, Text("f"))}, {}});
  server_.Instances("root\\cimv2", "Win32_Fan", fans);
  server_.Class("root\\cimv2", "Win32_Battery", ClassDef("Batteries"));
  std::vector<WmiClassEntry> classes;
  {
    CWmiEnumeratorLive e("10.0.0.6", "", "", 0, false);
    EXPECT_EQ(601, e.ListClasses("root\\cimv2", &classes));
  }
  // at most 64 namespaces, root\cimv2 first
  for (int i = 0; i < 70; ++i) server_.Class("root\\Provider" + std::to_string(i), "Win32_Fan", ClassDef(""));
  WmiClassCacheClear();
  {
    CWmiEnumeratorLive e("10.0.0.6", "", "", 0, false);
    ASSERT_EQ(601, e.ListClasses("root\\cimv2", &classes));
    std::vector<std::string> namespaces;
    EXPECT_EQ(64, e.ListNamespaces(&namespaces));
    EXPECT_EQ("root\\cimv2", namespaces[0]);
    EXPECT_EQ("root\\Provider0", namespaces[1]);
  }
  // the listable classes past 600 are gone, Win32_Fan among them
  EXPECT_EQ("Win32_PerfFormattedData_Set600", classes.back().name);
  std::string json;
  {
    CWmiEnumeratorLive e("10.0.0.6", "", "", 0, false);
    WmiExploreRequest r;
    r.did = 3;
    ASSERT_EQ(0, WmiExploreJson(&e, r, &json));
  }
  EXPECT_NE(std::string::npos, json.find("\"key\":\"perf\",\"name\":\"Performance counters\",\"descr\":\"Pre-computed "
                                         "Windows performance counters, read live from this host. One class per "
                                         "counter set, one row per instance.\",\"count\":200,"))
      << json.substr(0, 600);
  EXPECT_NE(std::string::npos, json.find("],\"truncated\":true,\"took_ms\":0}"));

  // hardware classes counted up to 1000, other groups not
  WmiClassCacheClear();
  CScriptedWmiServer small;
  small.Class("root\\cimv2", "Win32_Fan", ClassDef("Fans"));
  small.Instances("root\\cimv2", "Win32_Fan", fans);
  small.Class("root\\cimv2", "Win32_Battery", ClassDef("Batteries"));
  small.Instances("root\\cimv2", "Win32_Battery", {});
  small.Class("root\\cimv2", "Win32_Service", ClassDef(""));
  {
    CWmiEnumeratorLive e("10.0.0.6", "", "", static_cast<int64_t>(gNow.load()) + 8000, false);
    ASSERT_EQ(3, e.ListClasses("root\\cimv2", &classes));
    EXPECT_EQ(1000, classes[0].instances);
    EXPECT_EQ(0, classes[1].instances);
    EXPECT_EQ(-1, classes[2].instances);
    EXPECT_FALSE(e.TimedOut());
  }
  EXPECT_EQ(1u, WmiClassCacheEntries());
  // 4000 ms before the deadline counting stops: a partial list, not cached
  WmiClassCacheClear();
  {
    CWmiEnumeratorLive e("10.0.0.6", "", "", static_cast<int64_t>(gNow.load()) + 4000, false);
    ASSERT_EQ(3, e.ListClasses("root\\cimv2", &classes));
    EXPECT_EQ(-1, classes[0].instances);
    EXPECT_TRUE(e.TimedOut());
  }
  EXPECT_EQ(0u, WmiClassCacheEntries());
}

TEST_F(WmiBrowseTest, InstanceKeysAndPropertyDescriptions) {
  const std::map<std::string, WmiVariant> key = {{"key", WmiVariant::Bool(true)}};
  server_.Class("root\\cimv2", "Win32_Process",
                ClassDef("", {Prop("Name", CIM_STRING), Prop("Handle", CIM_STRING, WmiVariant::Null(), key),
                              Prop("WorkingSetSize", CIM_UINT64, WmiVariant::Null(), {{"Units", Text("bytes")}})}));
  std::vector<Object> processes;
  for (int i = 0; i < 10; ++i) {
    processes.push_back({{Prop("Name", CIM_STRING, Text("p" + std::to_string(i % 9))),
                          Prop("Handle", CIM_STRING, Text(std::to_string(100 + i))),
                          Prop("WorkingSetSize", CIM_UINT64, WmiVariant::Unsigned(VT_UI8, 4096))},
                         {}});
  }
  server_.Instances("root\\cimv2", "Win32_Process", processes);
  server_.Instances("root\\cimv2", "Win32_Thing",
                    {{{Prop("Caption", CIM_STRING, Text("a"))}, {}}, {{Prop("Caption", CIM_STRING, Text("b"))}, {}}});
  server_.Class("root\\cimv2", "Win32_Idle", ClassDef("", {Prop("DeviceID", CIM_STRING), Prop("Flag", CIM_BOOLEAN)}));
  server_.Instances("root\\cimv2", "Win32_Idle", {});

  CWmiEnumeratorLive e("10.0.0.7", "", "", 0, false);
  auto list = [&](const std::string& cls, int rows, int props, std::string* keyName, std::vector<std::string>* labels,
                  std::vector<WmiPropertyEntry>* properties, int* truncated) {
    WmiExploreRequest r;
    r.wmiNamespace = "root\\cimv2";
    r.wmiClass = cls;
    r.rowCap = rows;
    r.propertyCap = props;
    return e.ListInstances(r, keyName, labels, properties, truncated);
  };
  std::string keyName;
  std::vector<std::string> labels;
  std::vector<WmiPropertyEntry> properties;
  int truncated = 0;
  ASSERT_EQ(10, list("Win32_Process", 20, 120, &keyName, &labels, &properties, &truncated));
  // the key qualifier wins over Name
  EXPECT_EQ("Handle", keyName);
  EXPECT_EQ("100", labels[0]);
  ASSERT_EQ(3u, properties.size());
  EXPECT_FALSE(properties[0].key);
  EXPECT_TRUE(properties[1].key);
  EXPECT_EQ("uint64", properties[2].cimtype);
  EXPECT_TRUE(properties[2].numeric);
  EXPECT_EQ("bytes", properties[2].units);
  EXPECT_EQ(10u, properties[0].samples.size());
  EXPECT_EQ(9u, properties[0].values.size());  // the ninth marks more than eight
  EXPECT_TRUE(properties[2].values.empty());
  EXPECT_EQ(0, truncated);
  // a row beyond the cap, and exactly the property cap, set truncated
  keyName.clear();
  labels.clear();
  properties.clear();
  ASSERT_EQ(4, list("Win32_Process", 4, 3, &keyName, &labels, &properties, &truncated));
  EXPECT_EQ(1, truncated);
  // no class object: the first row describes the columns; no key names: #n
  keyName.clear();
  labels.clear();
  properties.clear();
  truncated = 0;
  ASSERT_EQ(2, list("Win32_Thing", 20, 120, &keyName, &labels, &properties, &truncated));
  EXPECT_EQ("", keyName);
  EXPECT_EQ((std::vector<std::string>{"#1", "#2"}), labels);
  // no instances: the class describes the columns, DeviceID names rows
  keyName.clear();
  labels.clear();
  properties.clear();
  ASSERT_EQ(0, list("Win32_Idle", 20, 120, &keyName, &labels, &properties, &truncated));
  EXPECT_EQ("DeviceID", keyName);
  ASSERT_EQ(2u, properties.size());
  EXPECT_TRUE(properties[0].key);
  EXPECT_EQ("boolean", properties[1].cimtype);
  EXPECT_TRUE(properties[1].numeric);
}

TEST_F(WmiBrowseTest, FailuresSayWhy) {
  Script();
  server_.RefuseUnknownNamespaces(true);
  std::vector<WmiClassEntry> classes;
  std::string code;
  {
    CWmiEnumeratorLive e("10.0.0.5", "", "", 0, false);
    EXPECT_EQ(-1, e.ListClasses("root\\nothing", &classes));
    EXPECT_EQ(WmiHresultText(static_cast<uint32_t>(WBEM_E_INVALID_NAMESPACE)), e.LastError(&code));
    EXPECT_EQ("namespace_missing", code);
    EXPECT_EQ(WBEM_E_INVALID_NAMESPACE, e.FailureCode());
    WmiExploreRequest r;
    r.did = 1;
    r.wmiClass = "Win32_Nope";
    std::string json;
    EXPECT_EQ(-1, WmiExploreJson(&e, r, &json));
    EXPECT_EQ(0u, json.find("{\"ok\":false,\"error\":\"query_failed\",\"message\":\"")) << json;
  }
  // a connect that never answers: "connect_failed" at the deadline, and a
  // second browse joins the running handshake
  SetWmiHandshakeClock(nullptr);
  server_.CloseGate();
  const uint64_t start = MonotonicMs();
  {
    CWmiEnumeratorLive e("10.0.0.6", "", "", static_cast<int64_t>(start) + 1500, false);
    EXPECT_EQ(-1, e.ListClasses("root\\cimv2", &classes));
    const std::string message = e.LastError(&code);
    EXPECT_EQ("connect_failed", code);
    EXPECT_EQ(0u, message.find("No answer: the WMI connection to 10.0.0.6 was not set up within this browse's time "
                               "(the handshake had run "))
        << message;
    EXPECT_EQ(kWmiHsNoAnswer, e.FailureCode());
  }
  EXPECT_GE(MonotonicMs() - start, 1500u);
  {
    CWmiEnumeratorLive e("10.0.0.6", "", "", static_cast<int64_t>(MonotonicMs()) + 300, false);
    EXPECT_EQ(-1, e.ListClasses("root\\cimv2", &classes));
  }
  EXPECT_EQ(1, server_.ConnectsWaiting());
  // the browse's handshakes are its own, never the sensors'
  EXPECT_TRUE(WmiHandshakeKnown("wmix|10.0.0.6|root\\cimv2|"));
  EXPECT_FALSE(WmiHandshakeKnown("10.0.0.6\\root\\cimv2|"));
  server_.OpenGate();
  for (int i = 0; i < 500 && server_.ConnectsWaiting() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // after the late answer the next browse starts afresh and gets through
  {
    CWmiEnumeratorLive e("10.0.0.6", "", "", static_cast<int64_t>(MonotonicMs()) + 8000, false);
    EXPECT_EQ(4, e.ListClasses("root\\cimv2", &classes));
  }
}

TEST_F(WmiBrowseTest, InstanceAnswerMembersCapsAndHints) {
  const std::map<std::string, WmiVariant> kelvin = {{"Units", Text("tenths of degrees kelvin")}};
  server_.Class("root\\WMI", "MSAcpi_ThermalZoneTemperature",
                ClassDef("", {Prop("InstanceName", CIM_STRING), Prop("CurrentTemperature", CIM_UINT32, WmiVariant::Null(), kelvin),
                              Prop("Size", CIM_UINT64, WmiVariant::Null(), {{"Units", Text("KB")}}),
                              Prop("State", CIM_STRING), Prop("Note", CIM_STRING)}));
  std::vector<Object> zones;
  for (int i = 0; i < 30; ++i) {
    zones.push_back({{Prop("InstanceName", CIM_STRING, Text("TZ" + std::to_string(i))),
                      Prop("CurrentTemperature", CIM_UINT32, WmiVariant::Unsigned(VT_UI4, 3031)),
                      Prop("Size", CIM_UINT64, WmiVariant::Unsigned(VT_UI8, 2048)),
                      Prop("State", CIM_STRING, Text(i % 2 ? "Running" : "Stopped")),
                      Prop("Note", CIM_STRING, Text(std::string(300, 'n')))},
                     {}});
  }
  server_.Instances("root\\WMI", "MSAcpi_ThermalZoneTemperature", zones);
  WmiExploreRequest r;
  r.did = 4;
  r.wmiNamespace = " root\\WMI ";
  r.wmiClass = "MSAcpi_ThermalZoneTemperature";
  r.rowCap = 2;
  std::string json;
  {
    CWmiEnumeratorLive e("10.0.0.7", "", "", 0, false);
    ASSERT_EQ(0, WmiExploreJson(&e, r, &json));
  }
  const std::string n256 = std::string(256, 'n') + "\xE2\x80\xA6";
  const std::string celsius = FormatValueWithUnit("celsius", 3031 * 0.1 - 273.15);
  const std::string kbytes = FormatValueWithUnit("kbytes", 2048);
  EXPECT_EQ("{\"ok\":true,\"ns\":\"root\\\\WMI\",\"class\":\"MSAcpi_ThermalZoneTemperature\",\"wql\":\"\",\"key\":"
            "\"InstanceName\",\"instances\":[\"TZ0\",\"TZ1\"],\"rows\":2,\"rowcap\":true,\"props\":["
            "{\"name\":\"InstanceName\",\"cimtype\":\"string\",\"units\":\"\",\"unit\":\"\",\"xform\":\"\","
            "\"numeric\":false,\"key\":true,\"samples\":[\"TZ0\",\"TZ1\"],\"sample_text\":[\"TZ0\",\"TZ1\"],"
            "\"values\":[\"TZ0\",\"TZ1\",\"TZ2\"],\"map\":\"TZ0:1,*:0\",\"truncated\":false},"
            "{\"name\":\"CurrentTemperature\",\"cimtype\":\"uint32\",\"units\":\"tenths of degrees kelvin\",\"unit\":"
            "\"celsius\",\"xform\":\"scale=0.1;offset=-273.15\",\"numeric\":true,\"key\":false,\"samples\":[\"3031\","
            "\"3031\"],\"sample_text\":[\"" + celsius + "\",\"" + celsius + "\"],\"values\":[],\"map\":\"\","
            "\"truncated\":false},"
            "{\"name\":\"Size\",\"cimtype\":\"uint64\",\"units\":\"KB\",\"unit\":\"kbytes\",\"xform\":\"\",\"numeric\":"
            "true,\"key\":false,\"samples\":[\"2048\",\"2048\"],\"sample_text\":[\"" + kbytes + "\",\"" + kbytes +
            "\"],\"values\":[],\"map\":\"\",\"truncated\":false},"
            "{\"name\":\"State\",\"cimtype\":\"string\",\"units\":\"\",\"unit\":\"\",\"xform\":\"\",\"numeric\":false,"
            "\"key\":false,\"samples\":[\"Stopped\",\"Running\"],\"sample_text\":[\"Stopped\",\"Running\"],\"values\":"
            "[\"Stopped\",\"Running\"],\"map\":\"Running:1,*:0\",\"truncated\":false},"
            "{\"name\":\"Note\",\"cimtype\":\"string\",\"units\":\"\",\"unit\":\"\",\"xform\":\"\",\"numeric\":false,"
            "\"key\":false,\"samples\":[\"" + n256 + "\",\"" + n256 + "\"],\"sample_text\":[\"" + n256 + "\",\"" +
            n256 + "\"],\"values\":[\"" + n256 + "\"],\"map\":\"\",\"truncated\":true}"
            "],\"truncated\":true,\"took_ms\":0}",
            json);
  // the default cap of 25 over 30 rows, and exactly 25 rows
  r.rowCap = 0;
  {
    CWmiEnumeratorLive e("10.0.0.7", "", "", 0, false);
    ASSERT_EQ(0, WmiExploreJson(&e, r, &json));
  }
  EXPECT_NE(std::string::npos, json.find("\"rows\":25,\"rowcap\":true,")) << json.substr(0, 300);
  zones.resize(25);
  server_.Instances("root\\WMI", "MSAcpi_ThermalZoneTemperature", zones);
  {
    CWmiEnumeratorLive e("10.0.0.7", "", "", 0, false);
    ASSERT_EQ(0, WmiExploreJson(&e, r, &json));
  }
  EXPECT_NE(std::string::npos, json.find("\"rows\":25,\"rowcap\":false,"));
  EXPECT_NE(std::string::npos, json.find("],\"truncated\":false,\"took_ms\":0}"));
}

TEST_F(WmiBrowseTest, LargeAnswersStopAt524288Bytes) {
  std::vector<Property> columns;
  std::vector<Property> values;
  for (int p = 0; p < 120; ++p) {
    columns.push_back(Prop("P" + std::to_string(p), CIM_STRING));
    values.push_back(Prop("P" + std::to_string(p), CIM_STRING, Text(std::string(200, 'a' + p % 26))));
  }
  server_.Class("root\\cimv2", "Win32_Wide", ClassDef("", columns));
  server_.Instances("root\\cimv2", "Win32_Wide", std::vector<Object>(200, Object{values, {}}));
  WmiExploreRequest r;
  r.did = 4;
  r.wmiClass = "Win32_Wide";
  r.rowCap = 200;
  std::string json;
  CWmiEnumeratorLive e("10.0.0.7", "", "", 0, false);
  ASSERT_EQ(0, WmiExploreJson(&e, r, &json));
  EXPECT_GE(json.size(), kWmiExploreAnswerStop);
  EXPECT_LT(json.size(), kWmiExploreAnswerStop + 200 * 2 * 210 + 4096);  // one property past the stop at most
  EXPECT_NE(std::string::npos, json.find("],\"truncated\":true,\"took_ms\":0}"));
  EXPECT_EQ(std::string::npos, json.find("\"name\":\"P119\""));
}

}  // namespace
