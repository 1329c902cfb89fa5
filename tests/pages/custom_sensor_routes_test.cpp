// The custom-sensor editor's routes through the device controller over a
// real server on SQLite and MariaDB: creating a definition from the form
// (interval digits and rounding, WMI setting parts, generated and typed
// codes, duplicates, the hidden category, script and file sensors by tier,
// devices that are not there, a setting its method requires left out),
// categories for uncategorised definitions (the id cap,
// no audit row when nothing changed), the test of an unsaved definition
// (refusals, the audit row of a method the catalog lacks, a collection of
// 127.0.0.1, the busy answers of both test counters), and the WMI explorer
// and role re-detection answers of this platform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "inventory/catalog/catalog_content.h"
#include "inventory/devices/builtin_devices.h"
#include "inventory/inventory_start.h"
#include "pages/frame/page_escape.h"
#include "tests/protocols/wmi/scripted_wmi_client.h"
#include "poll/engine/local_probe.h"
#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;

int64_t FixedNow() { return 1700000000; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::atomic<bool> gHold{false};
std::atomic<int> gHeld{0};

// Collects one reading; while gHold is set it first waits (bounded) for
// the release.
int HoldingDispatch(void*, const CollectJob&, std::vector<nv_reading_t>* readings) {
  ++gHeld;
  for (int i = 0; gHold.load() && i < 6000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  --gHeld;
  nv_reading_t r{};
  r.value = 1;
  readings->push_back(r);
  return 0;
}

bool WaitHeld(int n) {
  for (int i = 0; i < 6000; ++i) {
    if (gHeld.load() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class CustomSensorRoutes : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    device_.SetClock(FixedNow);
    did_ = Db().AddDevice("edge", "127.0.0.1");
    Db().AddType("snmp", "seed_snmp", "Seed SNMP");
    Db().AddType("wmi", "seed_wmi", "Seed WMI");
    Db().AddType("icmp", "seed_icmp", "Seed ping");
    Db().AddType("script", "seed_script", "Seed script");
    Db().AddType("file", "seed_file", "Seed file");
    Db().AddType("hold", "seed_hold", "Seed hold");
    mid_ = SignIn("mid");
    senior_ = SignIn("senior");
  }
  void TearDown() override {
    gHold.store(false);
    DeviceConsole::TearDown();
  }
  std::string Form(const std::string& extra, int64_t did = 0) {
    return "did=" + std::to_string(did ? did : did_) + "&value_type=gauge&unit=ms" + extra;
  }
  std::string Custom(const std::string& body, const std::string& who = "") {
    return Post("/api/device/sensor/custom", who.empty() ? mid_ : who, body).body;
  }
  int64_t Audits(const std::string& action) {
    return Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='" + action + "'");
  }
  int64_t did_ = 0;
  std::string mid_, senior_;
};

TEST_P(CustomSensorRoutes, CreateAnswersTable) {
  const std::string snmp = "&method=snmp&oid=1.3.6.1.2.1.1.3.0&category=availability&subcategory=uptime";
  const struct {
    std::string extra;
    std::string answer;  // exact, or a prefix when it ends in '*'
  } cases[] = {
      {"&name=A&code=c_a" + snmp + "&poll_interval=1e3",
       "{\"ok\":false,\"error\":\"bad_interval\",\"message\":\"Poll interval must be a whole number of seconds: 30 or "
       "more, in steps of 30, and at most 86400.\"}"},
      {"&name=A&code=c_a" + snmp + "&poll_interval=-30", "{\"ok\":false,\"error\":\"bad_interval\"*"},
      {"&name=A&code=c_a&method=snmp&category=availability", "{\"ok\":false,\"error\":\"bad_category\"*"},
      {"&name=A&code=c_a&method=snmp&category=availability&subcategory=cpu",
       "{\"ok\":false,\"error\":\"bad_category\"*"},
      {"&name=W&code=c_w&method=wmi&category=performance&subcategory=cpu&wmi_key=Name%3Bx",
       "{\"ok\":false,\"error\":\"bad_wmi_key\",\"message\":\"That instance key cannot be stored -- it is too long or "
       "contains a ';'.\"}"},
      {"&code=c_a" + snmp,
       "{\"ok\":false,\"error\":\"missing_fields\",\"message\":\"Not created: the sensor needs a "
       "name, and the form leaves it empty.\"}"},
      {"&oid=1",
       "{\"ok\":false,\"error\":\"missing_fields\",\"message\":\"Not created: the sensor needs a name, a code "
       "and a method, and the form leaves them empty.\"}"},
      {"&name=A&code=c_a&method=teleport&category=availability&subcategory=uptime",
       "{\"ok\":false,\"error\":\"bad_method\",\"message\":\"There is no collection method \\\"teleport\\\": choose "
       "one "
       "of the methods the form lists.\"}"},
      {"&name=A&code=" + std::string(129, 'x') + snmp,
       "{\"ok\":false,\"error\":\"too_long\",\"field\":\"sensor code\",\"message\":\"The sensor code is too long (128 "
       "characters at most).\"}"},
      {"&name=A&code=c_a&method=snmp&oid=1.3.6.1.2.1.1.3.0",
       "{\"ok\":false,\"error\":\"bad_category\",\"message\":"
       "\"This sensor's method does not say what it measures: choose a category and a sub-category for it.\"}"},
      {"&name=A&code=c_a&method=snmp&category=system&subcategory=host",
       "{\"ok\":false,\"error\":\"bad_category\",\"message\":\"The Norvane category is only for the built-in Norvane "
       "server and remote-probe devices: choose one of the five categories.\"}"},
      {"&name=A&code=c_a&method=self&category=system&subcategory=host",
       "{\"ok\":false,\"error\":\"sensor_not_for_device\"*"},
      {"&name=S&code=c_s&method=script&category=applications&subcategory=process&collection_config=command%3Dtrue",
       "{\"ok\":false,\"error\":\"method_needs_senior\"*"},
      // Codes that could name another sensor's series.
      {"&name=A&code=c_x%40s12" + snmp,
       "{\"ok\":false,\"error\":\"bad_code\",\"field\":\"code\",\"message\":\"Sensor code (code) cannot be "
       "\\\"c_x@s12\\\", which holds \\\"@\\\": the service joins a code and it to the sensor id of a series of its "
       "own (\\\"cpu@s12\\\" is the history of sensor 12, the second of the definition \\\"cpu\\\" on its device), "
       "so it could name another sensor's history. Choose a code without it. Nothing was created.\"}"},
      {"&name=A&code=c_x%3Aeth0" + snmp,
       "{\"ok\":false,\"error\":\"bad_code\",\"field\":\"code\",\"message\":\"Sensor code (code) cannot be "
       "\\\"c_x:eth0\\\", which holds \\\":\\\"*"},
      {"&name=A&code=%3Fc_x" + snmp,
       "{\"ok\":false,\"error\":\"bad_code\",\"field\":\"code\",\"message\":\"Sensor code (code) cannot be "
       "\\\"?c_x\\\", which begins with \\\"?\\\"*"},
  };
  for (const auto& c : cases) {
    const std::string got = Custom(Form(c.extra));
    if (c.answer.back() == '*') {
      EXPECT_EQ(0u, got.find(c.answer.substr(0, c.answer.size() - 1))) << c.extra << " -> " << got;
    } else {
      EXPECT_EQ(c.answer, got) << c.extra;
    }
  }
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE code LIKE 'c\\_%' ESCAPE '\\'"));
  EXPECT_EQ(0, Audits("device.update"));
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_did\",\"message\":\"Nothing was created: no device was named (the request "
      "has no device id).\"}",
      Custom("did=-4&name=A"));
  // A device id that names no device.
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_found\",\"message\":\"Nothing was created: the device is not in the "
            "inventory.\"}",
            Custom(Form("&name=A&code=c_a" + snmp, 987654)));
}

TEST_P(CustomSensorRoutes, CreateRoundsAttachesAndAudits) {
  const std::string snmp = "&method=snmp&oid=1.3.6.1.2.1.1.3.0&category=availability&subcategory=uptime";
  const std::string a = Custom(Form("&name=Up%20%22time%22&code=c_up" + snmp + "&poll_interval=45"));
  ASSERT_EQ(0u, a.find("{\"ok\":true,\"pid\":")) << a;
  EXPECT_TRUE(Has(a, ",\"poll_interval\":60,\"rounded_from\":45}")) << a;
  const int64_t pid = Db().Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='c_up'");
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did_) +
                           " AND pid=" + std::to_string(pid)));
  EXPECT_EQ("availability|uptime", pagestest::JoinedRow(Db().Db(), "SELECT category, subcategory FROM "
                                                                   "nrvn_s_parameter_def WHERE pid=" +
                                                                       std::to_string(pid)));
  EXPECT_EQ("device.update|sensor|" + std::to_string(pid) + "|created custom sensor \"Up \"time\"\" (snmp) on device " +
                std::to_string(did_),
            pagestest::JoinedRow(Db().Db(), "SELECT action, entity_type, entity_id, detail FROM nrvn_s_audit_log"));
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"duplicate\",\"message\":\"Not created: another sensor already has the code "
      "\\\"c_up\\\". Choose another code.\"}",
      Custom(Form("&name=B&code=c_up" + snmp)));
  for (const char* interval : {"60", "", "%2060%0A"}) {
    const std::string code = std::string("c_i") + std::to_string(strlen(interval));
    const std::string r = Custom(Form("&name=I&code=" + code + snmp + "&poll_interval=" + interval));
    EXPECT_TRUE(Has(r, ",\"poll_interval\":60}")) << interval << " " << r;
  }
  // 0 gives no interval of its own: the default, and the answer says so.
  EXPECT_TRUE(
      Has(Custom(Form("&name=I&code=c_zero" + snmp + "&poll_interval=0")), "\"poll_interval\":60,\"rounded_from\":0}"));
  EXPECT_TRUE(Has(Custom(Form("&name=I&code=c_big" + snmp + "&poll_interval=100000")),
                  "\"poll_interval\":86400,\"rounded_from\":100000}"));

  // WMI: the setting parts that pass their checks, in order; a scale that
  // is no number is dropped and the sensor still created.
  const std::string w = Custom(Form("&name=W&code=c_w&method=wmi&category=performance&subcategory=cpu"
                                    "&wmi_class=Win32_Processor&wmi_property=LoadPercentage&wmi_key=Name"
                                    "&wmi_pct_of=Total&wmi_count=1&map=1%3Dup&scale=abc&offset=-2.5e1"));
  ASSERT_EQ(0u, w.find("{\"ok\":true,")) << w;
  EXPECT_EQ("wmi_key=Name;wmi_pct_of=Total;wmi_count=1;map=1=up;offset=-2.5e1",
            Db().Text("SELECT collection_config FROM nrvn_s_parameter_def WHERE code='c_w'"));

  // A generated code of 200 characters is shortened; typed, it is too long.
  const std::string longCode(200, 'n');
  const std::string g = Custom(Form("&name=N&code=" + longCode + "&code_auto=1" + snmp));
  ASSERT_EQ(0u, g.find("{\"ok\":true,")) << g;
  const std::string stored =
      Db().Text("SELECT code FROM nrvn_s_parameter_def WHERE code LIKE 'nnnnnnnnnn%' ORDER BY pid DESC");
  ASSERT_EQ(128u, stored.size()) << stored;
  EXPECT_EQ(std::string(111, 'n') + "_", stored.substr(0, 112));
  EXPECT_EQ(std::string::npos, stored.find_first_not_of("0123456789abcdef", 112));
  EXPECT_EQ(0u, Custom(Form("&name=N&code=" + longCode + snmp)).find("{\"ok\":false,\"error\":\"too_long\""));

  // A script sensor: refused for mid, created by senior.
  const std::string script = "&name=S&code=c_s&method=script&category=applications&subcategory=process"
                             "&collection_config=command%3Dtrue";
  EXPECT_EQ(0u, Custom(Form(script)).find("{\"ok\":false,\"error\":\"method_needs_senior\""));
  EXPECT_EQ(0u, Custom(Form(script), senior_).find("{\"ok\":true,\"pid\":"));
  EXPECT_EQ("command=true", Db().Text("SELECT collection_config FROM nrvn_s_parameter_def WHERE code='c_s'"));
  // A junior may not create at all.
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", Custom(Form(script), SignIn("junior")));
  // A file sensor looks at any path as the service's account: the same.
  const std::string file = "&name=F&code=c_f&method=file&category=applications&subcategory=process"
                           "&collection_config=metric%3Dsize%3Bpath%3D%2Fetc%2Fshadow";
  EXPECT_EQ("{\"ok\":false,\"error\":\"method_needs_senior\",\"message\":\"A file sensor looks at any path on "
            "the Norvane server as the service's account; creating one needs the service-settings permission.\"}",
            Custom(Form(file)));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE code='c_f'"));
  EXPECT_EQ(0u, Custom(Form(file), senior_).find("{\"ok\":true,\"pid\":"));
  EXPECT_EQ("metric=size;path=/etc/shadow",
            Db().Text("SELECT collection_config FROM nrvn_s_parameter_def WHERE code='c_f'"));
}

// What a custom sensor's form must hold, by its method: a setting its
// collector cannot work without is refused, naming the method and the
// field, before anything is written; a setting the collector fills with the
// default its form shows may be left out, and the sensor is created with
// its settings as posted. Every built-in method's bare form is one or the
// other.
// A setting no poll could use is refused when the sensor is created (or
// tested), with the field and what it takes; nothing is stored. The ports
// are read as the collectors read them at every poll.
TEST_P(CustomSensorRoutes, CreateRefusesSettingsNoPollCouldUse) {
  const std::string place = "&category=availability&subcategory=uptime";
  for (const char* method : {"tcp", "http", "mail", "qos"}) Db().AddType(method, std::string("seed_") + method, "Seed");
  auto port = [](const char* key, const char* label, const char* value) {
    return std::string("{\"ok\":false,\"error\":\"bad_setting\",\"field\":\"") + key + "\",\"message\":\"" + label +
           " (" + key + ") takes a whole number from 1 to 65535, and \\\"" + value +
           "\\\" is not one. Nothing was created.\"}";
  };
  auto mail = [](const char* sentence) {
    return std::string("{\"ok\":false,\"error\":\"bad_setting\",\"field\":\"collection_config\",\"message\":\"") +
           sentence + " Nothing was created.\"}";
  };
  const struct {
    std::string method, settings, valueType, answer;  // answer "" created
  } cases[] = {
      {"tcp", "port=70000", "gauge", port("port", "Port", "70000")},
      {"tcp", "port=-1", "gauge", port("port", "Port", "-1")},
      {"tcp", "port=abc", "gauge", port("port", "Port", "abc")},
      {"tcp", "port=0", "gauge", port("port", "Port", "0")},
      {"tcp", "port=80x", "gauge", port("port", "Port", "80x")},
      {"http", "port=99999;path=/", "gauge", port("port", "Port", "99999")},
      {"mail", "mode=roundtrip;to=a@example.test;user=a;imap_port=70000", "gauge",
       port("imap_port", "IMAP port", "70000")},
      {"qos", "count=lots", "gauge",
       "{\"ok\":false,\"error\":\"bad_setting\",\"field\":\"count\",\"message\":\"Packets (count) takes a number, "
       "and \\\"lots\\\" is not one. Nothing was created.\"}"},
      {"mail", "mode=smtp", "gauge", mail("No recipient is set (to).")},
      {"mail", "mode=roundtrip;to=a@example.test", "gauge", mail("The round trip needs the mailbox's user.")},
      {"mail", "mode=teleport;to=a@example.test", "gauge",
       mail("The mode \\\"teleport\\\" is not smtp, imap, pop3 or roundtrip.")},
      {"mail", "mode=roundtrip;to=a@example.test;user=a;budget_s=0", "gauge",
       mail("The round trip needs budget_s of 1 or more and poll_gap_s of 0 or more.")},
      {"icmp", "", "banana",
       "{\"ok\":false,\"error\":\"bad_value_type\",\"message\":\"Value type (value_type) takes gauge, counter or util, "
       "and \\\"banana\\\" is not one of them.\"}"},
      // Accepted: in range, blank (the form's default), and the device's
      // own mail settings.
      {"tcp", "port= 80 ", "gauge", ""},
      {"http", "port=;path=/", "counter", ""},
      {"mail", "mode=imap;port=993", "gauge", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string code = "c_bad" + std::to_string(n++);
    const std::string body = "did=" + std::to_string(did_) + "&name=B&code=" + code + "&method=" + c.method +
                             "&value_type=" + c.valueType + place + "&collection_config=" + PercentEncode(c.settings);
    const std::string got = Custom(body, senior_);
    if (c.answer.empty()) {
      EXPECT_EQ(0u, got.find("{\"ok\":true,")) << c.method << " " << c.settings << ": " << got;
      EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE code='" + code + "'"));
      continue;
    }
    EXPECT_EQ(c.answer, got) << c.method << " " << c.settings;
    EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE code='" + code + "'")) << code;
    // A test of the unsaved definition is refused the same way.
    const std::string tested = Post("/api/device/sensor/test", senior_, body).body;
    EXPECT_EQ(0u, tested.find(c.answer.substr(0, c.answer.find("\"message\"")))) << tested;
  }
  EXPECT_EQ(3, Audits("device.update"));
}

TEST_P(CustomSensorRoutes, CreateRefusesAFormWithoutASettingItsMethodNeeds) {
  const std::string place = "&category=performance&subcategory=cpu";
  for (int m = 0; m < CatalogMethodCount(); ++m)
    Db().AddType(CatalogMethodAt(m).code, std::string("seed_m_") + CatalogMethodAt(m).code, "Seed");
  int refused = 0, created = 0, builtinOnly = 0;
  for (int m = 0; m < CatalogMethodCount(); ++m) {
    const catalog_method_t& method = CatalogMethodAt(m);
    const catalog_form_field_t* first = nullptr;
    for (int i = 0; i < method.fieldCount && !first; ++i)
      if (method.fields[i].required) first = &method.fields[i];
    const std::string form = Form("&name=M&code=c_m_" + std::string(method.code) + "&method=" + method.code + place);
    const std::string got = Custom(form, senior_);
    if (!first && std::string(method.code) == "mail") {
      // No field is required in every mode, but the default mode (smtp)
      // needs a recipient.
      EXPECT_EQ(0u, got.find("{\"ok\":false,\"error\":\"bad_setting\"")) << got;
      continue;
    }
    if (!first) {
      EXPECT_EQ(0u, got.find("{\"ok\":true,")) << method.code << ": " << got;
      ++created;
      continue;
    }
    if (Has(got, "\"error\":\"sensor_not_for_device\"")) {  // the built-in devices' own methods
      ++builtinOnly;
      continue;
    }
    ++refused;
    EXPECT_EQ(0u, got.find(std::string("{\"ok\":false,\"error\":\"missing_setting\",\"field\":\"") + first->key +
                           "\",\"message\":\"A sensor of the method "))
        << method.code << ": " << got;
  }
  EXPECT_EQ(22, refused);
  EXPECT_EQ(13, created);
  EXPECT_EQ(2, builtinOnly);  // self and probehealth
  EXPECT_EQ(created, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE SUBSTR(code, 1, 4) = 'c_m_'"));

  const std::string kMissing = "{\"ok\":false,\"error\":\"missing_setting\",\"field\":\"";
  const struct {
    std::string extra;
    std::string answer;    // exact, or a prefix when it ends in '*'
    std::string settings;  // stored, for a created sensor
  } cases[] = {
      // Refused: nothing the collector could do without the field.
      {"&method=snmp",
       "{\"ok\":false,\"error\":\"missing_setting\",\"field\":\"oid\",\"message\":\"A sensor of the method SNMP needs "
       "\\\"oid\\\" (OID), and the form leaves it empty.\"}", ""},
      {"&method=wmi",
       "{\"ok\":false,\"error\":\"missing_setting\",\"field\":\"wmi_class\",\"message\":\"A sensor of the method WMI "
       "needs \\\"wmi_class\\\" (Class) or a WQL query, and the form leaves it empty.\"}", ""},
      {"&method=ssh&collection_config=port%3D22%3Bcommand%3D%20",
       "{\"ok\":false,\"error\":\"missing_setting\",\"field\":\"command\",\"message\":\"A sensor of the method SSH "
       "command needs \\\"command\\\" (Command), and the form leaves it empty.\"}", ""},
      {"&method=journey&collection_config=timeout%3D5",
       "{\"ok\":false,\"error\":\"missing_setting\",\"field\":\"steps\",\"message\":\"A sensor of the method Web "
       "journey (multi-step) needs \\\"steps\\\" (Steps), and the form leaves it empty.\"}", ""},
      {"&method=flow&collection_config=window%3D60",
       "{\"ok\":false,\"error\":\"missing_setting\",\"field\":\"metric\",\"message\":\"A sensor of the method Flow "
       "volume (NetFlow/sFlow) needs \\\"metric\\\" (Metric), and the form leaves it empty.\"}", ""},
      {"&method=vmware&collection_config=moid%3Dvm-16", kMissing + "metric\"*", ""},
      {"&method=file&collection_config=metric%3Dsize", kMissing + "path\"*", ""},
      {"&method=sql&collection_config=driver%3Dpostgres", kMissing + "query\"*", ""},
      // Created: the collector's own default, the one its form shows,
      // stands in for what is left out.
      {"&method=llm", "{\"ok\":true,*", ""},  // openai, its model, latency_ms
      {"&method=domain&collection_config=server%3D127.0.0.53", "{\"ok\":true,*", "server=127.0.0.53"},  // spf
      {"&method=ct", "{\"ok\":true,*", ""},                                      // the device's address
      {"&method=qos&collection_config=count%3D5", "{\"ok\":true,*", "count=5"},  // jitter_ms
      {"&method=mail&collection_config=to%3Dops%40example.com", "{\"ok\":true,*", "to=ops@example.com"},  // smtp
      {"&method=sql&collection_config=query%3DSELECT%201", "{\"ok\":true,*", "query=SELECT 1"},  // mysql
      {"&method=file&collection_config=path%3D%2Fvar%2Flog", "{\"ok\":true,*", "path=/var/log"},  // exists
      {"&method=modbus&collection_config=type%3Dint16", "{\"ok\":true,*", "type=int16"},  // register 0
      {"&method=ssh&collection_config=command%3Duptime", "{\"ok\":true,*", "command=uptime"},
      {"&method=wmi&wql=SELECT%20*%20FROM%20Win32_OperatingSystem", "{\"ok\":true,*", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string code = "c_n" + std::to_string(++n);
    const std::string got = Custom(Form("&name=C&code=" + code + c.extra + place), senior_);
    if (c.answer.back() == '*') {
      EXPECT_EQ(0u, got.find(c.answer.substr(0, c.answer.size() - 1))) << c.extra << " -> " << got;
    } else {
      EXPECT_EQ(c.answer, got) << c.extra;
    }
    const bool ok = c.answer.rfind("{\"ok\":true", 0) == 0;
    EXPECT_EQ(ok ? 1 : 0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE code='" + code + "'"))
        << c.extra;
    if (ok) {
      EXPECT_EQ(c.settings, Db().Text("SELECT collection_config FROM nrvn_s_parameter_def WHERE code='" + code + "'"))
          << c.extra;
    }
  }
}

TEST_P(CustomSensorRoutes, ConcurrentCreatesOfOneCodeMakeOneDefinition) {
  const std::string body = Form("&name=R&code=c_race&method=snmp&oid=1.3.6.1.2.1.1.3.0&category=availability"
                                "&subcategory=uptime");
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 4; ++i) answers.push_back(std::async(std::launch::async, [&] { return Custom(body); }));
  int ok = 0, duplicate = 0;
  for (auto& f : answers) {
    const std::string a = f.get();
    if (a.find("{\"ok\":true,") == 0) ++ok;
    if (a.rfind("{\"ok\":false,\"error\":\"duplicate\",", 0) == 0) ++duplicate;
  }
  EXPECT_EQ(1, ok);
  EXPECT_EQ(3, duplicate);
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE code='c_race'"));
}

TEST_P(CustomSensorRoutes, CategoriesForUncategorisedDefinitions) {
  const int64_t own = Db().AddSelfDevice();
  const int64_t bare = Db().AddType("snmp", "bare_one", "Bare one");
  const int64_t bare2 = Db().AddType("snmp", "bare_two", "Bare two");
  const int64_t placed = Db().AddType("snmp", "placed", "Placed");
  Db().Run("UPDATE nrvn_s_parameter_def SET category='performance', subcategory='cpu' WHERE pid=" +
           std::to_string(placed));
  for (int64_t pid : {bare, bare2, placed}) Db().AddSensor(did_, pid, 0);
  Db().AddSensor(own, bare2, 0);
  const std::string uri = "/api/device/sensor/category";
  auto Cat = [&](int64_t did, const std::string& cat, const std::string& pids) {
    return Post(uri, mid_, "did=" + std::to_string(did) + "&" + cat + "&pids=" + pids).body;
  };
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_category\",\"message\":\"Choose a category and a sub-category of it.\"}",
            Cat(did_, "category=availability&subcategory=cpu", std::to_string(bare)));
  EXPECT_EQ("{\"ok\":false,\"error\":\"no_sensors\",\"message\":\"Nothing was changed: no sensor was chosen.\"}",
            Cat(did_, "category=availability&subcategory=ping", "0,-2,x"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_category\",\"message\":\"The Norvane category is only for the built-in "
            "Norvane server and remote-probe devices.\"}",
            Cat(did_, "category=system&subcategory=host", std::to_string(bare)));
  // Only the placed one: nothing changes and no audit row is written.
  EXPECT_EQ("{\"ok\":true,\"updated\":0}", Cat(did_, "category=availability&subcategory=ping", std::to_string(placed)));
  EXPECT_EQ(0, Audits("device.update"));
  // 1001 ids: the first 1000 are read, so an id in place 1001 is not.
  std::string pids;
  for (int i = 0; i < 1000; ++i) pids += std::to_string(placed) + ",";
  pids += std::to_string(bare);
  EXPECT_EQ("{\"ok\":true,\"updated\":0}", Cat(did_, "category=availability&subcategory=ping", pids));
  EXPECT_EQ("", Db().Text("SELECT COALESCE(category,'') FROM nrvn_s_parameter_def WHERE pid=" + std::to_string(bare)));
  EXPECT_EQ("{\"ok\":true,\"updated\":1}",
            Cat(did_, "category=availability&subcategory=ping", std::to_string(placed) + "," + std::to_string(bare)));
  EXPECT_EQ("device.update|device|" + std::to_string(did_) + "|set the category of 1 sensor definition (pid " +
                std::to_string(bare) + ") to Device availability > Reachability (Ping)",
            pagestest::JoinedRow(Db().Db(), "SELECT action, entity_type, entity_id, detail FROM nrvn_s_audit_log"));
  // The service's own device may take the hidden category.
  EXPECT_EQ("{\"ok\":true,\"updated\":1}", Cat(own, "category=system&subcategory=host", std::to_string(bare2)));
  EXPECT_EQ("system|host", pagestest::JoinedRow(Db().Db(), "SELECT category, subcategory FROM nrvn_s_parameter_def "
                                                           "WHERE pid=" + std::to_string(bare2)));
}

TEST_P(CustomSensorRoutes, TestOfAnUnsavedDefinition) {
  device_.SetLocalProbe(&AttachProbe());
  const std::string uri = "/api/device/sensor/test";
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"Test a catalog sensor with GET ?pid=.\"}",
            Post(uri, mid_, Form("&pid=0&method=icmp")).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"missing_fields\",\"message\":\"Choose a method and a value type first.\"}",
            Post(uri, mid_, "did=" + std::to_string(did_) + "&method=icmp").body);
  EXPECT_EQ(0u, Post(uri, mid_, Form("&method=icmp&poll_interval=abc")).body.find("{\"ok\":false,\"error\":\"bad_interval\""));
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_found\",\"message\":\"Nothing was tested: the device is not in the "
            "inventory.\"}",
            Post(uri, mid_, Form("&method=icmp", 987654)).body);
  EXPECT_EQ(0u, Post(uri, mid_, Form("&method=script&collection_config=command%3Dtrue")).body.find(
                    "{\"ok\":false,\"error\":\"method_needs_senior\""));
  EXPECT_EQ(0u, Post(uri, mid_, Form("&method=file&collection_config=path%3D%2Fetc%2Fshadow")).body.find(
                    "{\"ok\":false,\"error\":\"method_needs_senior\",\"message\":\"Testing a file sensor"));
  EXPECT_EQ(0, Audits("sensor.test"));
  // A method the catalog does not know: audited, then not found.
  const std::string unknown = Post(uri, mid_, Form("&method=nosuch")).body;
  EXPECT_EQ(0u, unknown.find("{\"ok\":true,\"found\":false,")) << unknown;
  EXPECT_TRUE(Has(unknown, "\"reason_code\":\"not_found\"")) << unknown;
  EXPECT_EQ("sensor.test|sensor|0", pagestest::JoinedRow(Db().Db(), "SELECT action, entity_type, entity_id FROM "
                                                                    "nrvn_s_audit_log"));
  // A known method is collected through the probe's dispatch, once.
  AttachProbe().SetCollectDispatch(HoldingDispatch, nullptr);
  const std::string held = Post(uri, mid_, Form("&method=hold&name=H")).body;
  EXPECT_EQ(0u, held.find("{\"ok\":true,\"found\":true,\"collected\":true,")) << held;
  EXPECT_TRUE(Has(held, "\"method\":\"hold\"")) << held;
  EXPECT_EQ(2, Audits("sensor.test"));
}

TEST_P(CustomSensorRoutes, EachTestCounterIsBusyOnItsOwn) {
  CLocalProbe& probe = AttachProbe();
  device_.SetLocalProbe(&probe);
  probe.SetCollectDispatch(HoldingDispatch, nullptr);
  const int64_t hold = Db().Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='seed_hold'");
  Db().AddSensor(did_, hold, 60);
  const std::string read = "/api/device/sensor/test?did=" + std::to_string(did_) + "&pid=" + std::to_string(hold);
  gHold.store(true);
  std::vector<std::future<std::string>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::async(std::launch::async, [&] { return Get(read, mid_).body; }));
  ASSERT_TRUE(WaitHeld(3));
  EXPECT_EQ(0u, Get(read, mid_).body.find("{\"ok\":false,\"error\":\"busy\",")) << "a fourth GET";
  // The definition tests have their own counter: two run, the third is busy.
  const std::string run = Form("&method=hold&name=H");
  for (int i = 0; i < 2; ++i)
    held.push_back(std::async(std::launch::async, [&] { return Post("/api/device/sensor/test", mid_, run).body; }));
  ASSERT_TRUE(WaitHeld(5));
  EXPECT_EQ("{\"ok\":false,\"error\":\"busy\",\"message\":\"Several sensor tests are already running on this server. "
            "Try again when one finishes.\"}",
            Post("/api/device/sensor/test", mid_, run).body);
  gHold.store(false);
  for (auto& f : held) EXPECT_EQ(0u, f.get().find("{\"ok\":true,\"found\":true,\"collected\":true,"));
  // Slots are given back.
  EXPECT_EQ(0u, Get(read, mid_).body.find("{\"ok\":true,\"found\":true,\"collected\":true,"));
}

TEST_P(CustomSensorRoutes, WmiExplorerAndRoleRedetectOnThisPlatform) {
  const std::string explore = "/api/device/wmi/explore?did=";
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"A device id is required.\"}", Get(explore, mid_).body);
  const int64_t bare = Db().AddDevice("no address", "");
  EXPECT_EQ(0u, Get(explore + std::to_string(bare), mid_).body.find("{\"ok\":false,\"error\":\"no_address\","));
  EXPECT_EQ(0u, Get(explore + std::to_string(did_) + "&ns=root%5Ccimv2%3B", mid_).body.find(
                    "{\"ok\":false,\"error\":\"bad_args\","));
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"One statement only -- remove the semicolon.\"}",
            Get(explore + std::to_string(did_) + "&wql=SELECT%20*%20FROM%20x%3B", mid_).body);
  // The platform's own WMI client: the explorer says so and sends nothing.
  EXPECT_EQ("{\"ok\":false,\"error\":\"wmi_unavailable\",\"source\":\"no WMI credential: WMI connects as the "
            "Norvane service account\",\"message\":\"WMI did not answer with no WMI credential: WMI connects as the "
            "Norvane service account (WMI is not available on this platform).\"}",
            Get(explore + std::to_string(did_), mid_).body);


  const std::string redetect = "/api/device/roles/redetect";
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      Post(redetect, mid_, "did=0").body);
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"no_such_device\",\"message\":\"There is no such device: it may have been removed.\"}",
      Post(redetect, mid_, "did=987654").body);
  // A device with an address: the platform's client cannot ask WMI.
  const std::string linux = Post(redetect, mid_, "did=" + std::to_string(did_)).body;
  EXPECT_EQ(0u, linux.find("{\"ok\":false,\"error\":\"")) << linux;
  EXPECT_TRUE(Has(linux, "(WMI is not available on this platform).")) << linux;
  EXPECT_EQ(0, Audits("device.update"));
  // Without an address nothing is asked, and the scan says why.
  const std::string none = Post(redetect, mid_, "did=" + std::to_string(bare)).body;
  EXPECT_EQ(0u, none.find("{\"ok\":true,\"attached\":0,\"roles\":\"\",\"hw_diag\":\"")) << none;
  EXPECT_FALSE(Has(none, "\"source\"")) << none;
  EXPECT_EQ(1, Audits("device.update"));
  EXPECT_EQ(0u, Db().Text("SELECT detail FROM nrvn_s_audit_log").find("re-detected roles: , 0 sensors attached"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", Post(redetect, SignIn("junior"), "did=1").body);
}

TEST_P(CustomSensorRoutes, EffectiveCredentialRequestsAreChecked) {
  const std::string dev = "/api/device/cred/effective?did=" + std::to_string(did_);
  const std::string noMethod = "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"A collection method is required.\"}";
  for (const std::string& m : {std::string("WMI"), std::string("a-b"), std::string(33, 'a'), std::string("")}) {
    EXPECT_EQ(noMethod, Get(dev + "&method=" + m, mid_).body) << m;
  }
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"A device id is required.\"}",
            Get("/api/device/cred/effective?method=wmi", mid_).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_found\",\"message\":\"No such sensor.\"}",
            Get(dev + "&pid=987654", mid_).body);
  const int64_t snmp = Db().Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='seed_snmp'");
  const std::string byPid = Get(dev + "&pid=" + std::to_string(snmp), mid_).body;
  EXPECT_EQ(0u, byPid.find("{\"ok\":true,\"did\":" + std::to_string(did_) + ",\"method\":\"snmp\"")) << byPid;
  // A method given: the pid is not read.
  EXPECT_TRUE(Has(Get(dev + "&pid=987654&method=wmi", mid_).body, "\"method\":\"wmi\"")) << "pid ignored";
  const std::string scoped = Get(dev + "&method=wmi&scope=global", mid_).body;
  EXPECT_TRUE(Has(scoped, "\"scope\":\"global\"")) << scoped;
  EXPECT_FALSE(Has(scoped, "remote_probe")) << scoped;
  const std::string global = Get("/api/cred/global/effective?method=wmi&did=5", senior_).body;
  EXPECT_EQ(0u, global.find("{\"ok\":true,\"did\":0,")) << global;
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_senior\"}", Get("/api/cred/global/effective?method=wmi", mid_).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", Get(dev + "&method=wmi", SignIn("junior")).body);
}

TEST_P(CustomSensorRoutes, AStoredScriptOrFileSensorIsTestedBySeniorOnly) {
  CLocalProbe& probe = AttachProbe();
  device_.SetLocalProbe(&probe);
  probe.SetCollectDispatch(HoldingDispatch, nullptr);
  const int64_t script = Db().Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='seed_script'");
  Db().AddSensor(did_, script, 60);
  const std::string read = "/api/device/sensor/test?did=" + std::to_string(did_) + "&pid=" + std::to_string(script);
  EXPECT_EQ(0u, Get(read, mid_).body.find("{\"ok\":false,\"error\":\"method_needs_senior\""));
  EXPECT_EQ(0u, Get(read, senior_).body.find("{\"ok\":true,\"found\":true,\"collected\":true,"));
  const int64_t file = Db().Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='seed_file'");
  Db().AddSensor(did_, file, 60);
  const std::string readFile = "/api/device/sensor/test?did=" + std::to_string(did_) + "&pid=" + std::to_string(file);
  EXPECT_EQ(0u, Get(readFile, mid_).body.find("{\"ok\":false,\"error\":\"method_needs_senior\",\"message\":"
                                              "\"Testing a file sensor"));
  EXPECT_EQ(0u, Get(readFile, senior_).body.find("{\"ok\":true,\"found\":true,\"collected\":true,"));
  // A negative dpid is the device's sensor of that definition.
  EXPECT_EQ(0u, Get(read + "&dpid=-4", senior_).body.find("{\"ok\":true,\"found\":true,"));
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      Get("/api/device/sensor/test?did=0&pid=1", mid_).body);
}

NV_ENGINE_DIALECTS(CustomSensorRoutes);

}  // namespace

namespace {

// Role re-detection with a scripted WMI client over the seeded catalog
// (SQLite only: seeding is the cost).
class RoleRedetectScripted : public pagestest::DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    testing::internal::CaptureStdout();
    SeedDeviceTypes(Db().Db());
    SeedCatalog(Db().Db());
    testing::internal::GetCapturedStdout();
    mid_ = SignIn("mid");
  }
  wmitest::CScriptedWmiClient wmi_;
  std::string mid_;
};

TEST_P(RoleRedetectScripted, AttachesRoleSensorsAuditsAndNotesWhatDiscoveryMissed) {
  wmi_.Answer("root\\cimv2", "SELECT FreePhysicalMemory FROM Win32_OperatingSystem", {{{"FreePhysicalMemory", "1"}}});
  wmi_.Services({"MSSQLSERVER", "Spooler"});
  // Discovery recorded no operating system: it did not see WMI here.
  const int64_t did = Db().AddDevice("sql box", "10.1.1.1");
  const std::string a = Post("/api/device/roles/redetect", mid_, "did=" + std::to_string(did)).body;
  ASSERT_EQ(0u, a.find("{\"ok\":true,\"attached\":")) << a;
  EXPECT_TRUE(Has(a, "\"roles\":\"mssql\"")) << a;
  EXPECT_TRUE(Has(a, ",\"source\":\"")) << a;
  EXPECT_TRUE(Has(a, "Re-detect roles asked the host anyway.\"}")) << a;
  const int64_t attached = Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + std::to_string(did));
  EXPECT_GT(attached, 0);
  EXPECT_TRUE(Has(a, "\"attached\":" + std::to_string(attached) + ",")) << a;
  const std::string detail = Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='device.update'");
  EXPECT_EQ(0u, detail.find("re-detected roles: mssql, " + std::to_string(attached) + " sensors attached")) << detail;
  // The first question was the credential check, as the global user.
  ASSERT_FALSE(wmi_.Asked().empty());
  EXPECT_EQ(0u, wmi_.Asked()[0].find("10.1.1.1 root\\cimv2 SELECT FreePhysicalMemory FROM Win32_OperatingSystem"));
  // The explorer asks the same host for the classes of root\cimv2; the
  // scripted host has none of the explorer's groups.
  const std::string explored = Get("/api/device/wmi/explore?did=" + std::to_string(did), mid_).body;
  EXPECT_EQ(0u, explored.find("{\"ok\":true,\"source\":\"")) << explored;
  EXPECT_TRUE(Has(explored, ",\"ns\":\"root\\\\cimv2\",\"namespaces\":[\"root\\\\cimv2\"],\"groups\":[],")) << explored;
  int listings = 0;
  for (const std::string& q : wmi_.Asked()) listings += q.rfind("10.1.1.1 root\\cimv2 SELECT * FROM meta_class as ", 0) == 0;
  EXPECT_EQ(1, listings);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, RoleRedetectScripted, ::testing::Values(CDBU::kSqlite), enginetest::DialectName);

}  // namespace
