// The custom-sensor form reader without a server: the WMI setting checks,
// the interval digits, the settings text built from the WMI parts, the
// method-specific fields, and the shortening of generated codes at
// character boundaries.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "inventory/catalog/sensor_definitions.h"
#include "pages/sensors/custom/custom_sensor_form.h"
#include "protocols/wmi/wmi_explore.h"
#include "protocols/wmi/wmi_input_checks.h"
#include "service/hash/fnv1a.h"
#include "service/text/utf16_units.h"

namespace {

TEST(WmiInputChecks, SafeTextAndFiniteNumbers) {
  EXPECT_TRUE(IsSafeWqlText("Name", 128));
  EXPECT_TRUE(IsSafeWqlText(std::string(128, 'a'), 128));
  EXPECT_FALSE(IsSafeWqlText(std::string(129, 'a'), 128));
  EXPECT_FALSE(IsSafeWqlText("", 128));
  for (const char* bad : {"a;b", "a\nb", "a\tb", "\x7f"}) {
    EXPECT_FALSE(IsSafeWqlText(bad, 128)) << bad;
  }
  // a NUL inside the text (as a C string it would read as just "a")
  EXPECT_FALSE(IsSafeWqlText(std::string("a\0b", 3), 128));
  EXPECT_TRUE(IsSafeWqlText("caf\xc3\xa9 'x' = \"y\"", 128));
  for (const char* good : {"0", "-1", "+2.5", ".5", "5.", "1e3", "-2.5E-1", "1000000"}) {
    EXPECT_TRUE(IsFiniteNumberText(good)) << good;
  }
  for (const char* bad : {"", "abc", "1e", "e3", ".", "-", "1.2.3", " 1", "1 ", "inf", "nan", "0x10", "1e999",
                          "-1e400", "1,5", "1e+"}) {
    EXPECT_FALSE(IsFiniteNumberText(bad)) << bad;
  }
}

TEST(CustomSensorForm, IntervalDigits) {
  const struct {
    const char* text;
    int rc;
    int64_t value;
    const char* digits;
  } cases[] = {
      {"", 0, 0, ""},         {" \t\r\n", 0, 0, ""},   {"45", 1, 45, "45"}, {"0045", 1, 45, "45"},
      {"000", 1, 0, "0"},     {" 60\n", 1, 60, "60"},  {"1e3", -1, 0, ""},  {"-30", -1, 0, ""},
      {"+30", -1, 0, ""},     {"3 0", -1, 0, ""},      {"30s", -1, 0, ""},
      {"99999999999999999999", 1, 1000000000000000, "99999999999999999999"},
  };
  for (const auto& c : cases) {
    int64_t value = 0;
    std::string digits;
    EXPECT_EQ(c.rc, ReadPollIntervalText(c.text, &value, &digits)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
    EXPECT_EQ(c.digits, digits) << c.text;
  }
}

struct Posted {
  std::map<std::string, std::string> fields;
  CustomFormField Field() const {
    return [this](const char* name) {
      auto it = fields.find(name);
      return it == fields.end() ? std::string() : it->second;
    };
  }
};

TEST(CustomSensorForm, WmiPartsInOrderAndOtherMethodsCopyTheirSettings) {
  Posted p{{{"name", "n"}, {"code", "c"}, {"method", "wmi"}, {"value_type", "float"}, {"wmi_key", "Name"},
            {"wmi_pct_of", "a;b"}, {"wmi_count", "yes"}, {"map", std::string(257, 'm')}, {"scale", "0.001"},
            {"offset", "1e999"}, {"collection_config", "ignored=1"}, {"poll_interval", "32"}, {"is_walk", "1"}}};
  SensorDefinitionDraft d;
  std::string error;
  ASSERT_EQ(0, ReadCustomSensorFields(p.Field(), &d, &error)) << error;
  EXPECT_EQ("wmi_key=Name;scale=0.001", d.settings);
  EXPECT_EQ(30, d.pollInterval);
  EXPECT_EQ(1, d.walk);
  p.fields["wmi_key"] = "";
  p.fields["wmi_count"] = "1";
  d = SensorDefinitionDraft();
  ASSERT_EQ(0, ReadCustomSensorFields(p.Field(), &d, &error));
  EXPECT_EQ("wmi_count=1;scale=0.001", d.settings);
  p.fields["wmi_key"] = std::string(129, 'k');
  EXPECT_EQ(-1, ReadCustomSensorFields(p.Field(), &d, &error));
  EXPECT_EQ(kBadWmiKeyJson, error);

  Posted snmp{{{"method", "snmp"}, {"collection_config", "x=1"}, {"poll_interval", ""}}};
  d = SensorDefinitionDraft();
  ASSERT_EQ(0, ReadCustomSensorFields(snmp.Field(), &d, &error));
  EXPECT_EQ("", d.settings);
  EXPECT_EQ(60, d.pollInterval);
  Posted http{{{"method", "http"}, {"collection_config", "url=http://x/;a=b"}, {"poll_interval", "100000"}}};
  d = SensorDefinitionDraft();
  ASSERT_EQ(0, ReadCustomSensorFields(http.Field(), &d, &error));
  EXPECT_EQ("url=http://x/;a=b", d.settings);
  EXPECT_EQ(86400, d.pollInterval);
  Posted half{{{"method", "http"}, {"category", "performance"}}};
  EXPECT_EQ(-1, ReadCustomSensorFields(half.Field(), &d, &error));
  EXPECT_EQ(kBadCategoryJson, error);
}

TEST(CustomSensorForm, ShortenedCodesKeepWholeCharacters) {
  SensorDefinitionDraft d;
  d.code = std::string(128, 'a');
  EXPECT_EQ(d.code, ShortenSensorCode(d));
  d.code = std::string(200, 'a');
  char hash[24];
  snprintf(hash, sizeof hash, "_%016llx", static_cast<unsigned long long>(Fnv1a64(d.code)));
  EXPECT_EQ(std::string(111, 'a') + hash, ShortenSensorCode(d));
  // 110 letters then a four-byte character (2 units) would reach 112: cut before it.
  d.code = std::string(110, 'a') + "\xf0\x9f\x98\x80" + std::string(40, 'b');
  const std::string cut = ShortenSensorCode(d);
  EXPECT_EQ(std::string(110, 'a') + "_", cut.substr(0, 111));
  EXPECT_LE(Utf16Length(cut), 128u);
  // 109 letters and the character fit exactly 111 units.
  d.code = std::string(109, 'a') + "\xf0\x9f\x98\x80" + std::string(40, 'b');
  EXPECT_EQ(std::string(109, 'a') + "\xf0\x9f\x98\x80_", ShortenSensorCode(d).substr(0, 114));
}

TEST(WmiExplore, InputRefusalsThenNoEnumerator) {
  WmiExploreRequest r;
  r.did = 1;
  std::string json;
  EXPECT_EQ(-1, WmiExploreJson(nullptr, r, &json));
  EXPECT_EQ("{\"ok\":false,\"error\":\"wmi_unavailable\",\"message\":\"No WMI enumerator is available in this build.\"}",
            json);
  const struct {
    std::string ns, cls, wql;
  } bad[] = {
      {"root/cimv2", "", ""},          {std::string(129, 'r'), "", ""}, {"", "Win32 Process", ""},
      {"", "", "SELECT * FROM a; DROP"}, {"", "", std::string(1025, 'x')}, {"", "Win32_NTLogEvent", ""},
      {"", "", "select * from win32_ntlogevent"},
  };
  for (const auto& b : bad) {
    WmiExploreRequest q;
    q.did = 1;
    q.wmiNamespace = b.ns;
    q.wmiClass = b.cls;
    q.wql = b.wql;
    EXPECT_EQ(-1, WmiExploreJson(nullptr, q, &json));
    EXPECT_EQ(0u, json.find("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"")) << b.ns << b.cls << b.wql;
  }
  WmiExploreRequest ok;
  ok.did = 1;
  ok.wmiNamespace = "root\\cimv2";
  ok.wql = "SELECT * FROM Win32_NTLogEvent WHERE EventCode = 4625";
  EXPECT_EQ("", WmiExploreRefusal(ok));
  EXPECT_EQ(25, WmiExploreRowCap(0));
  EXPECT_EQ(25, WmiExploreRowCap(-3));
  EXPECT_EQ(200, WmiExploreRowCap(500));
  EXPECT_EQ(7, WmiExploreRowCap(7));
}

}  // namespace
