// The sensor test answer (a row per verdict rule, the notes and the advice),
// the audit detail of an unsaved definition, the number and duration words,
// the WMI failure words and sentences, the WMI check over a scripted client
// and over the platform's own, and the diagnosis envelopes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_rpc_errors.h"
#include "protocols/wmi/wmi_thread_outcome.h"
#include "collectors/mgmt/wmi/wmi_credential_test.h"
#include "inventory/credentials/sql_credential_test.h"
#include "inventory/credentials/user_credential.h"
#include "pages/sensors/checks/credential_checks.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "pages/sensors/checks/effective_credentials.h"
#include "pages/sensors/checks/sensor_test_answer.h"
#include "pages/sensors/tab/sensor_text.h"
#include "collect/settings/flat_json.h"
#include "poll/sensor_test/sensor_test_result.h"

namespace {

SensorTestResult Found() {
  SensorTestResult r;
  r.read = true;
  r.method = "snmp";
  r.unit = "ms";
  r.interval_s = 60;
  return r;
}

SensorTestResult Collected(int count, double value, const std::string& label = "") {
  SensorTestResult r = Found();
  r.ok = true;
  r.has_readings = true;
  r.count = count;
  r.first_value = value;
  r.first_label = label;
  return r;
}

std::string Json(const SensorTestResult& r) {
  std::string out;
  SensorTestResultJson(r, &out);
  return out;
}
std::string Field(const SensorTestResult& r, const char* key) { return JsonFieldGet(Json(r), key, "<none>"); }

TEST(SensorTestAnswer, OneVerdictPerRule) {
  struct Case {
    std::string what;
    SensorTestResult r;
    std::string message;
    std::string severity;
  };
  std::vector<Case> cases;
  {
    SensorTestResult r = Collected(1, 5);  // not found wins over everything else
    r.read = false;
    r.outcome = "remote_probe";
    cases.push_back({"not found", r, "Sensor not found for this device.", "err"});
  }
  {
    SensorTestResult r = Found();
    r.outcome = "remote_probe";
    r.probe_name = "branch-7";
    r.collect_ms = 900000;
    cases.push_back({"remote probe", r,
                     "This device is polled by probe branch-7. A test from this server would not use that probe's "
                     "network, so none was run -- add the sensor and read its first poll.",
                     "warn"});
  }
  for (auto [age, words] : std::vector<std::pair<int64_t, const char*>>{
           {0, "15 minutes"}, {90, "90 seconds"}, {3600, "1 hour"}, {7200, "2 hours"}, {150, "3 minutes"}}) {
    SensorTestResult r = Found();
    r.outcome = "remote_no_reading";
    r.probe_name = "edge";
    r.max_age_s = age;
    cases.push_back({std::string("remote no reading ") + words, r,
                     std::string("Probe edge has shipped no reading for this sensor in the last ") + words +
                         "; nothing was tested from this server.",
                     "warn"});
  }
  {
    SensorTestResult r = Found();
    r.outcome = "remote_failed";
    r.reason = "Not answered: the probe could not reach it";
    cases.push_back({"remote failed", r,
                     "Not answered: the probe could not reach it. Nothing was tested from this server.", "err"});
    r.reason = "Timed out.";
    cases.push_back({"remote failed, period", r, "Timed out. Nothing was tested from this server.", "err"});
    r.outcome = "remote_empty";
    r.reason = "Not judged: nothing shipped";
    cases.push_back({"remote empty", r, "Not judged: nothing shipped. Nothing was tested from this server.", "warn"});
  }
  cases.push_back({"one reading", Collected(1, 40), "OK -- collected value 40 ms", "ok"});
  cases.push_back({"three readings", Collected(3, 7, "eth0"), "OK -- 3 values (first: 7 ms @ eth0)", "ok"});
  cases.push_back({"three readings, no label", Collected(3, 7), "OK -- 3 values (first: 7 ms)", "ok"});
  {
    SensorTestResult r = Found();
    r.message = "no_response";
    r.detail = "The device did not answer.";
    cases.push_back({"diag no_response", r, "The device did not answer.", "err"});
    r.message = "refused";
    r.detail = "The agent refused the user.";
    cases.push_back({"diag refused", r, "The agent refused the user.", "warn"});
    r.message = "ok";
    r.detail = "Collected successfully.";
    cases.push_back({"diag ok without a value", r, "Collected successfully.", "warn"});
    r.outcome = "diag";
    r.message = "The sensor's definition could not be read from the database, so nothing was tested. Try again.";
    r.detail.clear();
    cases.push_back({"diag sentence without text", r, r.message, "err"});
  }
  {
    SensorTestResult r = Found();
    r.outcome = "no_address";
    cases.push_back({"no address", r,
                     "Nothing was collected, and this device has no address to collect from -- set its address (or "
                     "test a sensor that does not need one).",
                     "err"});
    r.outcome = "no_data";
    for (auto [method, text] : std::vector<std::pair<const char*, const char*>>{
             {"icmp", "No ping reply from the device."},
             {"tcp", "TCP port not reachable."},
             {"http", "No HTTP response (or the check condition failed)."},
             {"wmi", "No WMI result -- credentials, class, or property may be wrong."},
             {"dns", "No data returned."}}) {
      r.method = method;
      cases.push_back({method, r, text, "err"});
    }
  }
  {
    SensorTestResult r = Collected(1, 3);
    r.probe_name = "edge";
    cases.push_back({"shipped by a probe", r, "Latest reading shipped by probe edge: OK -- collected value 3 ms", "ok"});
  }
  {
    SensorTestResult r = Collected(5, 1);
    r.missing_count = 2;
    r.missing_text = "access denied";
    cases.push_back({"unreadable", r, "OK -- 5 values (first: 1 ms). 2 of 7 instances unreadable: access denied.",
                     "warn"});
    r.missing_text = "gone.";
    cases.push_back({"unreadable, period", r, "OK -- 5 values (first: 1 ms). 2 of 7 instances unreadable: gone.",
                     "warn"});
    r = Collected(0, 1);
    r.missing_count = 1;
    cases.push_back({"one instance", r, "OK -- collected value 1 ms. 1 of 1 instance unreadable.", "warn"});
  }
  for (const Case& c : cases) {
    const std::string json = Json(c.r);
    EXPECT_EQ(c.message, JsonFieldGet(json, "message", "<none>")) << c.what << ": " << json;
    EXPECT_EQ(c.severity, JsonFieldGet(json, "severity", "<none>")) << c.what;
    const bool collected = c.r.read && c.r.ok;
    EXPECT_EQ(collected ? "" : c.message, JsonFieldGet(json, "reason", "<none>")) << c.what;
    EXPECT_EQ("", JsonFieldGet(json, "interval_advice", "<none>")) << c.what;
  }
}

TEST(SensorTestAnswer, IntervalAdviceAtAndPastTheInterval) {
  SensorTestResult r = Collected(1, 2);
  r.collect_ms = 60000;
  EXPECT_EQ("", Field(r, "interval_advice"));
  EXPECT_EQ("ok", Field(r, "severity"));
  r.collect_ms = 60001;
  EXPECT_EQ("This took 61 s; the interval is 60 s. Set it to 90 s or more.", Field(r, "interval_advice"));
  EXPECT_EQ("warn", Field(r, "severity"));
  EXPECT_EQ("OK -- collected value 2 ms This took 61 s; the interval is 60 s. Set it to 90 s or more.",
            Field(r, "message"));

  SensorTestResult failed = Found();
  failed.rc = -1;
  failed.collect_ms = 70000;
  failed.method = "icmp";
  for (int note : {1, 5}) {
    failed.note_code = note;
    EXPECT_EQ("This did not finish within the 70 s the Test allowed; the interval is 60 s. Set it to 90 s or more.",
              Field(failed, "interval_advice"))
        << note;
  }
  failed.note_code = 3;
  EXPECT_EQ("", Field(failed, "interval_advice"));
  failed.note_code = -1;
  EXPECT_EQ("", Field(failed, "interval_advice"));

  SensorTestResult remote = Found();
  remote.outcome = "remote_empty";
  remote.collect_ms = 999999;
  EXPECT_EQ("", Field(remote, "interval_advice"));
  SensorTestResult missing = Collected(1, 1);
  missing.read = false;
  missing.collect_ms = 999999;
  EXPECT_EQ("", Field(missing, "interval_advice"));
}

TEST(SensorTestAnswer, KeysInOrderAndAValueThatIsNotANumberIsNull) {
  SensorTestResult r = Collected(1, std::numeric_limits<double>::quiet_NaN(), "a\"b");
  r.took_ms = 42;
  r.unit = "";
  const std::string json = Json(r);
  EXPECT_EQ(0u, json.find("{\"ok\":true,\"found\":true,\"collected\":true,\"count\":1,\"severity\":\"ok\","
                          "\"method\":\"snmp\",\"label\":\"a\\\"b\",\"diag\":\"\",\"value\":null,"))
      << json;
  EXPECT_NE(std::string::npos, json.find("\"took_ms\":42,\"reason\":\"\",\"reason_code\":\"\","
                                         "\"interval_advice\":\"\",\"interval_s\":60}"))
      << json;
  r.first_value = std::numeric_limits<double>::infinity();
  EXPECT_NE(std::string::npos, Json(r).find("\"value\":null,"));
  SensorTestResult missing;
  const std::string none = Json(missing);
  EXPECT_EQ(0u, none.find("{\"ok\":true,\"found\":false,\"collected\":false,"));
}

TEST(SensorTestAnswer, UnsavedDefinitionAuditText) {
  EXPECT_EQ("tested an unsaved icmp definition on device 7", TestSensorDefinition("icmp", "command=x", 7));
  EXPECT_EQ("tested an unsaved sql definition on device 7", TestSensorDefinition("sql", "", 7));
  EXPECT_EQ("tested an unsaved sql definition on device 7: query=SELECT 1",
            TestSensorDefinition("sql", "query=SELECT 1\ntimeout=5", 7));
  EXPECT_EQ("tested an unsaved ssh definition on device 3: command=df -h; echo a=b",
            TestSensorDefinition("ssh", "command=df -h; echo a=b", 3));
  const std::string longCommand(300, 'x');
  EXPECT_EQ("tested an unsaved script definition on device 1: command=" + std::string(120, 'x'),
            TestSensorDefinition("script", "command=" + longCommand, 1));
  // Bytes 119 to 121 are one three-byte character.
  std::string text(119, 'a');
  text += "\xE2\x82\xAC";
  text += std::string(78, 'b');
  ASSERT_EQ(200u, text.size());
  EXPECT_EQ(std::string(119, 'a'), TruncateUtf8To120(text));
  EXPECT_EQ("short", TruncateUtf8To120("short"));
}

TEST(SensorTextWords, NumbersAndDurations) {
  EXPECT_EQ("42", JsonNumberText(42.0));
  EXPECT_EQ("0.5", JsonNumberText(0.5));
  EXPECT_EQ("1.23457e+06", JsonNumberText(1234567.5));
  EXPECT_EQ("9e+18", JsonNumberText(9e18));
  EXPECT_EQ("0", JsonNumberText(-0.0));
  EXPECT_EQ("null", JsonNumberText(std::nan("")));
  EXPECT_EQ("null", JsonNumberText(-std::numeric_limits<double>::infinity()));
  EXPECT_EQ("15 minutes", DurationWords(0));
  EXPECT_EQ("15 minutes", DurationWords(-4));
  EXPECT_EQ("45 seconds", DurationWords(45));
  EXPECT_EQ("119 seconds", DurationWords(119));
  EXPECT_EQ("3 minutes", DurationWords(121));
  EXPECT_EQ("1 hour", DurationWords(3600));
  EXPECT_EQ("2 hours", DurationWords(7200));
  EXPECT_EQ("90 minutes", DurationWords(5400));
}

TEST(WmiDiagnosis, WordsAndSentences) {
  const std::string account = "this device's own WMI credential";
  struct Case {
    uint32_t code;
    const char* reason;
    const char* word;
    const char* sentence;
  } cases[] = {
      {0x80070005u, "whatever", "refused", "WMI refused this device's own WMI credential: access denied."},
      {0x80041003u, "", "refused", "WMI refused this device's own WMI credential: access denied."},
      {0x8007052Eu, "access denied", "refused",
       "WMI refused this device's own WMI credential: the sign-in failed (unknown user name or bad password)."},
      {0xA0490001u, "the service is stopping", "not_asked", "WMI was not asked (the service is stopping)."},
      {0xA0490004u, "out of time. ", "not_asked", "WMI was not asked (out of time)."},
      {0xA0490005u, "", "not_asked", "WMI was not asked (no reason was given)."},
      {0xA0490002u, "not connected within 60 s.", "unreachable", "WMI could not reach the host (not connected within 60 s)."},
      {0xA0490003u, "TCP/135 closed", "unreachable", "WMI could not reach the host (TCP/135 closed)."},
      {0x80070035u, ". . .", "unreachable", "WMI could not reach the host (no reason was given)."},
      {0x800706BAu, "RPC server unavailable", "unreachable", "WMI could not reach the host (RPC server unavailable)."},
      {0x80010108u, "gone", "unreachable", "WMI could not reach the host (gone)."},
      {0x80041010u, "invalid class", "no_response",
       "WMI did not answer with this device's own WMI credential (invalid class)."},
      {0, "WMI is not available on this platform", "no_response",
       "WMI did not answer with this device's own WMI credential (WMI is not available on this platform)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.word, WmiOutcomeWord(c.code)) << std::hex << c.code;
    EXPECT_EQ(c.sentence, WmiFailureSentence(c.code, c.reason, account)) << std::hex << c.code;
    CredentialDiagnosis d;
    d.elapsedMs = 77;
    DiagnoseWmiFailure(c.code, c.reason, account, &d);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(c.word, d.code);
    EXPECT_EQ(account, d.source);
    EXPECT_EQ(c.sentence, d.message);
    EXPECT_EQ(77, d.elapsedMs);
  }
  DiagnoseWmiFailure(0, "x", account, nullptr);
  for (uint32_t c : {0x80010007u, 0x80010012u, 0x80010108u, 0x800706BAu, 0x800706BEu, 0x800706BFu})
    EXPECT_TRUE(IsRpcDisconnectError(c)) << std::hex << c;
  for (uint32_t c : {0u, 0x80070005u, 0x800706BBu, 0x80010109u}) EXPECT_FALSE(IsRpcDisconnectError(c)) << std::hex << c;
}

TEST(WmiDiagnosis, AccountNamesTheServiceAccountForThisMachine) {
  UserCredential own;
  own.user = "CORP\\svc";
  own.password = "pw-never-shown";
  own.found = true;
  const std::string service = "the Norvane service account (Windows does not use a stored credential for this machine)";
  EXPECT_EQ(service, WmiAccountDescription(own, "localhost", false));
  EXPECT_EQ(service, WmiAccountDescription(own, "127.0.0.9", false));
  EXPECT_EQ(service, WmiAccountDescription(own, "192.0.2.1", true));
  EXPECT_EQ("this device's own WMI credential", WmiAccountDescription(own, "192.0.2.1", false));
  own.fromGlobal = true;
  EXPECT_EQ("the global WMI credential", WmiAccountDescription(own, "192.0.2.1", false));
  UserCredential none;
  EXPECT_EQ("no WMI credential: WMI connects as the Norvane service account",
            WmiAccountDescription(none, "localhost", false));
}

// The scripted WMI server answering the credential check's query; connects
// to a host fail with the HRESULT scripted for it.
class CodedWmiClient : public wmiscript::CScriptedWmiServer {
 public:
  CodedWmiClient() {
    Answer("root\\cimv2", kQuery, {wmiscript::TextObject({{"FreePhysicalMemory", "1024"}})});
  }
  std::vector<std::string> Queries() {
    std::vector<std::string> out;
    for (const std::string& line : Asked())
      if (line.rfind("query ", 0) == 0) out.push_back(line.substr(6));
    return out;
  }
  static constexpr const char* kQuery = "SELECT FreePhysicalMemory FROM Win32_OperatingSystem";
};

TEST(WmiDiagnosis, RolesCheckOverTheScriptedClientAndThePlatformClient) {
  UserCredential cred;
  cred.user = "CORP\\mon";
  cred.password = "pw";
  cred.found = true;
  {
    CodedWmiClient client;
    CredentialDiagnosis d;
    DiagnoseWmiRoles("192.0.2.5", cred, &d);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ("this device's own WMI credential", d.source);
    EXPECT_EQ("", d.code);
    ASSERT_EQ(1u, client.Queries().size());
    EXPECT_EQ("192.0.2.5 root\\cimv2 SELECT FreePhysicalMemory FROM Win32_OperatingSystem as CORP\\mon",
              client.Queries()[0]);
    struct Case {
      uint32_t code;
      const char* word;
    } cases[] = {{0x80070005u, "refused"},     {0x80041003u, "refused"},     {0x8007052Eu, "refused"},
                 {0xA0490001u, "not_asked"},   {0xA0490004u, "not_asked"},   {0xA0490005u, "not_asked"},
                 {0xA0490002u, "unreachable"}, {0xA0490003u, "unreachable"}, {0x80070035u, "unreachable"},
                 {0x80010007u, "unreachable"}, {0x80010012u, "unreachable"}, {0x80010108u, "unreachable"},
                 {0x800706BAu, "unreachable"}, {0x800706BEu, "unreachable"}, {0x800706BFu, "unreachable"},
                 {0x80041010u, "no_response"}, {0x00000001u, "no_response"}};
    int n = 0;
    for (const Case& c : cases) {
      // A host of its own per code: a failed connect is remembered for its key.
      const std::string host = "192.0.2." + std::to_string(10 + n++);
      std::string reason = WmiHresultText(c.code);
      if (static_cast<int32_t>(c.code) < 0) {
        client.ConnectResult(host, static_cast<int32_t>(c.code));
      } else {
        // A success code that brings no row: the collector says so.
        client.Answer("root\\cimv2", CodedWmiClient::kQuery, {}, static_cast<int32_t>(c.code));
        reason =
            "The query ran and matched no rows: Win32_OperatingSystem has no instances in root\\cimv2 on this host - "
            "the credential and the class are fine.";
      }
      DiagnoseWmiRoles(host, cred, &d);
      EXPECT_FALSE(d.ok);
      EXPECT_EQ(c.word, d.code) << std::hex << c.code;
      EXPECT_EQ(WmiFailureSentence(c.code, reason, d.source), d.message);
    }
    // This machine: no credential is sent, and the account says so.
    client.Answer("root\\cimv2", CodedWmiClient::kQuery, {wmiscript::TextObject({{"FreePhysicalMemory", "1024"}})});
    DiagnoseWmiRoles("localhost", cred, &d);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ("localhost root\\cimv2 SELECT FreePhysicalMemory FROM Win32_OperatingSystem as ", client.Queries().back());
    EXPECT_EQ("the Norvane service account (Windows does not use a stored credential for this machine)", d.source);
  }
  CredentialDiagnosis d;
  DiagnoseWmiRoles("192.0.2.5", cred, &d);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ("no_response", d.code);
  EXPECT_EQ("WMI did not answer with this device's own WMI credential (WMI is not available on this platform).",
            d.message);
  EXPECT_EQ(kWmiNotAvailableCode, ThreadWmiOutcome().timing.final_hr);
  CredentialTestResult t;
  TestWmiCredential("192.0.2.5", cred, &t);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ("no_response", t.status);
  EXPECT_EQ("WMI is not available on this platform", t.message);
}

TEST(DiagnosisEnvelopes, ErrorJsonAndSourceField) {
  CredentialDiagnosis d;
  d.code = "refused";
  d.source = "the global \"SNMP\" credential";
  d.message = "line one\nline \"two\"";
  EXPECT_EQ("{\"ok\":false,\"error\":\"refused\",\"source\":\"the global \\\"SNMP\\\" credential\","
            "\"message\":\"line one\\nline \\\"two\\\"\"}",
            DiagnosisErrorJson(d));
  EXPECT_EQ("{\"ok\":true,\"source\":\"a \\\"b\\\"\",\"rows\":[]}", WithSourceField("{\"ok\":true,\"rows\":[]}", "a \"b\""));
  EXPECT_EQ("{\"ok\":false,\"error\":\"x\"}", WithSourceField("{\"ok\":false,\"error\":\"x\"}", "s"));
  EXPECT_EQ("{\"ok\":true}", WithSourceField("{\"ok\":true}", "s"));
  EXPECT_EQ("", WithSourceField("", "s"));
  EXPECT_EQ("{\"ok\":true,\"source\":\"s\",", WithSourceField("{\"ok\":true,", "s"));
  CredentialDiagnosis moved;
  d.ok = true;
  d.elapsedMs = 12;
  CredentialDiagnosisMove(&moved, &d);
  EXPECT_TRUE(moved.ok);
  EXPECT_EQ("refused", moved.code);
  EXPECT_EQ(12, moved.elapsedMs);
}

TEST(CredentialWords, KindsLabelsAndSourceSentences) {
  EXPECT_EQ("snmp", CredentialKindOf("snmp"));
  EXPECT_EQ("", CredentialKindOf("SNMP"));
  EXPECT_EQ("", CredentialKindOf("icmp"));
  EXPECT_EQ("database (SQL)", CredentialKindLabel("sql"));
  EXPECT_EQ("BMC (IPMI)", CredentialKindLabel("ipmi"));
  EXPECT_EQ("Web / API", CredentialKindLabel("http"));
  EXPECT_EQ("", CredentialKindLabel(""));
  EXPECT_EQ("SHA-256", UpperAsciiCopy("sha-256"));
  struct Case {
    const char* kind;
    bool found, global, scope;
    const char* sentence;
  } cases[] = {
      {"icmp", false, false, false,
       "no stored credential: Ping sensors use none, or carry their login in the sensor's own settings"},
      {"sql", true, true, false, "the global database (SQL) credential"},
      {"ssh", true, false, false, "this device's own SSH credential"},
      {"snmp", false, false, true, "no global SNMP credential is set: the product's default community is used (not shown)"},
      {"snmp", false, false, false, "no SNMP credential: the probe's default community is used (not shown)"},
      {"wmi", false, false, true, "no global WMI credential is set: WMI connects as the Norvane service account"},
      {"wmi", false, false, false, "no WMI credential: WMI connects as the Norvane service account"},
      {"aws", false, false, true, "no global AWS credential is set, so the test cannot sign in"},
      {"vmware", false, false, false,
       "no VMware vCenter credential: none is set for this device or as a global default, so the test cannot sign in"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.sentence, CredentialSourceText(c.kind, c.found, c.global, c.scope, "Ping")) << c.kind;
  EXPECT_EQ("x' OR '1'='1", MethodNameFromCatalog(nullptr, "x' OR '1'='1"));
  EXPECT_EQ("SNMP", MethodNameFromCatalog(nullptr, "snmp"));
}

}  // namespace
