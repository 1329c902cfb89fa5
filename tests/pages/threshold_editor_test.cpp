// The threshold editor of "/device/threshold" over a real server and the
// product database (SQLite and MariaDB): what a GET shows of the levels in
// force, the form's checks in their order with the red banner, what a save
// and a reset store and audit, the sensor's other thresholds kept, a sensor
// of another device left alone, the junior's refusal and the escaping of
// every text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "inventory/provisioning/threshold_store.h"
#include "pages/device/threshold_editor.h"
#include "storage/dbu/dbu_transaction.h"
#include "tests/storage/db_test_peer.h"
#include "tests/pages/device_console_fixture.h"
#include "web/format/value_format.h"
#include "tests/service/source_tree.h"

namespace {

using pagestest::DeviceConsole;
using pagestest::JoinedRow;

class ThresholdEditor : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    editor_.SetDatabaseSource([](void* c) { return static_cast<ThresholdEditor*>(c)->Db().Db(); }, this);
    editor_.SetClock([]() -> int64_t { return 1700000000; });
    ASSERT_EQ(0, server_->AddHandler("/device/threshold", &editor_,
                                     {WebRouteClass::kSession, kWebReadWrite, 0, kWebSmallBodyMax}));
    did_ = Db().AddDevice("core & <edge>", "10.0.0.1");
    other_ = Db().AddDevice("other", "10.0.0.2");
    pid_ = Db().AddType("snmp", "cpu.load", "CPU \"load\"");
    Db().Run("UPDATE nrvn_s_parameter_def SET unit='%' WHERE pid=" + std::to_string(pid_));
    dpid_ = Db().AddSensor(did_, pid_, 60);
    mid_ = SignIn("mid");
  }
  std::string Uri(int64_t did = -1) const {
    return "/device/threshold?did=" + std::to_string(did < 0 ? did_ : did) + "&dpid=" + std::to_string(dpid_);
  }
  nv_http_reply_t Form(const std::string& body, const std::string& cookie = "", int64_t did = -1) {
    return Post(Uri(did), cookie.empty() ? mid_ : cookie, body);
  }
  std::string D() const { return std::to_string(dpid_); }
  std::string Rows() {
    std::string all;
    for (const char* sev : {"warning", "critical"})
      for (const char* op : {">", "<", "~", ">="}) {
        const std::string r = JoinedRow(Db().Db(), std::string("SELECT tvalue, duration_seconds, is_default FROM "
                                                               "nrvn_s_threshold WHERE dpid=") + D() +
                                                       " AND severity='" + sev + "' AND operato='" + op + "'");
        if (!r.empty()) all += std::string(sev) + op + r + ";";
      }
    return all;
  }
  void AddDefault(const char* severity, const char* op, const char* value, int duration) {
    Db().Run("INSERT INTO nrvn_s_param_threshold_default (pid, severity, operato, tvalue, duration_seconds) VALUES (" +
             std::to_string(pid_) + ", '" + severity + "', '" + op + "', '" + value + "', " +
             std::to_string(duration) + ")");
  }
  int64_t Audits() { return Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='threshold.save'"); }
  static bool Has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

  CWGUIModelViewControllerNV_Threshold editor_{nullptr};
  int64_t did_ = 0, other_ = 0, pid_ = 0, dpid_ = 0;
  std::string mid_;
};

TEST_P(ThresholdEditor, AGetShowsTheDefaultsInForceEscapedWithoutBannerOrReset) {
  AddDefault("warning", ">", "80", 30);
  AddDefault("critical", ">", "95.5", 0);
  const nv_http_reply_t r = Get(Uri(), mid_);
  ASSERT_EQ(200, r.status);
  const std::string& b = r.body;
  EXPECT_TRUE(Has(b, "<title>Thresholds \xE2\x80\x94 CPU &quot;load&quot; \xC2\xB7 Norvane</title>")) << b;
  EXPECT_TRUE(Has(b, "<span class=\"crumb\">core &amp; &lt;edge&gt; / thresholds</span>"));
  EXPECT_TRUE(Has(b, "<p class=\"ctx\"><span class=\"pname\">CPU &quot;load&quot;</span> \xC2\xB7 cpu.load \xC2\xB7 % "
                     "\xC2\xB7 core &amp; &lt;edge&gt;</p>"));
  EXPECT_TRUE(Has(b, "<option value=\"gt\" selected>Above (&gt;)</option><option value=\"lt\">Below (&lt;)</option>"));
  EXPECT_TRUE(Has(b, "name=\"warn\" type=\"number\" step=\"any\" inputmode=\"decimal\" aria-describedby=\"warn-echo\" "
                     "value=\"80\"><span class=\"u\">%</span><span class=\"thr-echo\" id=\"warn-echo\" "
                     "data-thr-echo=\"warn\" data-thr-unit=\"%\">= 80 %</span>"));
  EXPECT_TRUE(Has(b, "value=\"95.5\"><span class=\"u\">%</span>"));
  EXPECT_TRUE(Has(b, "name=\"dur\" type=\"number\" min=\"0\" step=\"1\" inputmode=\"numeric\" value=\"30\">"));
  EXPECT_FALSE(Has(b, "class=\"banner"));
  EXPECT_FALSE(Has(b, "value=\"reset\""));
  EXPECT_TRUE(Has(b, "<a class=\"back\" href=\"/device?did=" + std::to_string(did_) + "\">"));
  EXPECT_TRUE(Has(b, "<form method=\"post\" action=\"/device/threshold?did=" + std::to_string(did_) +
                         "&amp;dpid=" + D() + "\">"));
  EXPECT_TRUE(Has(b, "<script src=\"/nv-ui.js?v="));
  EXPECT_TRUE(Has(b, "data-thr-echo=\"")) << "the echo script is inlined";
  EXPECT_TRUE(Has(b, "NV.fmtValue"));
}

TEST_P(ThresholdEditor, AnotherDevicesSensorIsNotFoundAndAPostThereWritesNothing) {
  for (const std::string& uri : {"/device/threshold?dpid=" + D(), Uri(other_), std::string("/device/threshold?did=") +
                                                                                   std::to_string(did_) + "&dpid=999"}) {
    const nv_http_reply_t r = Get(uri, mid_);
    EXPECT_EQ(200, r.status) << uri;
    EXPECT_TRUE(Has(r.body, "<h1>Parameter not found</h1><p class=\"ctx\">No monitored parameter matches this "
                            "device.</p></div>\n</main>\n</body>\n</html>\n"))
        << uri;
    EXPECT_FALSE(Has(r.body, "<script")) << uri;
  }
  Db().Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, is_default, enabled) "
           "VALUES (" + D() + ", 'warning', '>', '50', 0, 0, 1)");
  for (const char* body : {"action=save&warn=70", "action=reset"}) {
    const nv_http_reply_t r = Form(body, "", other_);
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(Has(r.body, "<h1>Parameter not found</h1>")) << body;
  }
  EXPECT_EQ("warning>50|0|0;", Rows());
  EXPECT_EQ(0, Audits());
}

TEST_P(ThresholdEditor, SaveStoresTheLevelsAuditsAndShowsSavedThenResetRestoresTheDefaults) {
  AddDefault("warning", ">", "80", 0);
  nv_http_reply_t r = Form("did=1&dpid=1&action=save&dir=+lt+&warn=+20.5&crit=10&dur=0");
  ASSERT_EQ(200, r.status);
  EXPECT_TRUE(Has(r.body, "<div class=\"banner ok\" role=\"status\">Saved. This device now uses a custom threshold "
                          "for this parameter.</div>"))
      << r.body.substr(0, 2000);
  EXPECT_EQ("warning<20.5|0|0;critical<10|0|0;", Rows());
  EXPECT_EQ("threshold < warn=20.500000 crit=10.000000",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='threshold.save'"));
  EXPECT_EQ(D(), Db().Text("SELECT entity_id FROM nrvn_s_audit_log WHERE action='threshold.save'"));
  // the stored levels are shown again, with the reset button
  r = Get(Uri(), mid_);
  EXPECT_TRUE(Has(r.body, "<option value=\"gt\">Above (&gt;)</option><option value=\"lt\" selected>"));
  EXPECT_TRUE(Has(r.body, "value=\"20.5\">"));
  EXPECT_TRUE(Has(r.body, "This parameter has a custom threshold for this device."));
  EXPECT_TRUE(Has(r.body, "<button type=\"submit\" name=\"action\" value=\"reset\" class=\"btn\">Reset to "
                          "default</button>"));
  r = Form("action=save&warn=90");
  EXPECT_EQ("warning>90|0|0;", Rows());
  EXPECT_EQ("threshold > warn=90.000000 crit=-",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='threshold.save' ORDER BY alid DESC"));
  r = Form("action=reset&warn=junk");
  EXPECT_TRUE(Has(r.body, "<div class=\"banner info\" role=\"status\">Reset. This parameter now uses the inherited "
                          "default threshold.</div>"));
  EXPECT_EQ("", Rows());
  EXPECT_TRUE(Has(r.body, "value=\"80\">")) << "the default is in force again";
  EXPECT_EQ("reset thresholds to type defaults",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='threshold.save' ORDER BY alid DESC"));
  // a reset without own rows succeeds too
  r = Form("action=reset");
  EXPECT_TRUE(Has(r.body, "Reset. This parameter now uses the inherited default threshold."));
  EXPECT_EQ(4, Audits());
}

TEST_P(ThresholdEditor, TheFormsChecksComeInOrderAndARefusalKeepsTheStoredValues) {
  Db().Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, is_default, enabled) "
           "VALUES (" + D() + ", 'warning', '>', '50', 15, 0, 1)");
  const struct {
    const char* body;
    const char* message;  // "" saved
  } cases[] = {
      {"warn=90&crit=80&dir=gt", "For an &quot;above&quot; threshold, critical must be at or above warning."},
      {"warn=10&crit=20&dir=lt", "For a &quot;below&quot; threshold, critical must be at or below warning."},
      {"dur=60", "Enter a warning or critical value, or use Reset to default."},
      {"warn=abc&crit=x", "Warning value must be a number."},
      {"warn=1&crit=x", "Critical value must be a number."},
      {"warn=1e309", "Warning value must be a number."},
      {"warn=70&dur=30s", "Sustain must be a whole number of seconds, 0 or more."},
      {"warn=70&dur=1e3", "Sustain must be a whole number of seconds, 0 or more."},
      {"warn=70&dur=-5", "Sustain must be a whole number of seconds, 0 or more."},
      {"warn=90&crit=80&dir=lt", ""},
      {"warn=80&crit=80&dir=gt", ""},
      {"warn=80&crit=80&dir=lt", ""},
  };
  for (const auto& c : cases) {
    const std::string before = Rows();
    const nv_http_reply_t r = Form(std::string("action=save&") + c.body);
    EXPECT_EQ(200, r.status) << c.body;
    if (*c.message) {
      EXPECT_TRUE(Has(r.body, std::string("<div class=\"banner err\" role=\"alert\">") + c.message + "</div>"))
          << c.body << "\n" << r.body.substr(0, 1500);
      EXPECT_FALSE(Has(r.body, "banner ok")) << c.body;
      EXPECT_EQ(before, Rows()) << c.body;
      EXPECT_TRUE(Has(r.body, "value=\"" + std::string(before.find("50|") != std::string::npos ? "50" : "80") +
                                  "\">"))
          << "the stored value is shown again: " << c.body;
    } else {
      EXPECT_TRUE(Has(r.body, "banner ok")) << c.body;
    }
  }
  EXPECT_EQ("warning<80|0|0;critical<80|0|0;", Rows());
}

TEST_P(ThresholdEditor, ASaveKeepsTheOtherThresholdsAndCopiesInheritedOnesOnce) {
  AddDefault("warning", ">=", "5", 30);
  AddDefault("critical", "~", "4", 90);
  AddDefault("critical", ">", "99", 0);
  EXPECT_TRUE(Has(Form("action=save&warn=50&dur=20").body, "banner ok"));
  // the inherited ">=" and "~" are own rows now (kept, is_default 1); the
  // inherited ">" is replaced by the form
  EXPECT_EQ("warning>50|20|0;warning>=5|30|1;critical~4|90|1;", Rows());
  // a second save does not copy them again, and keeps them
  EXPECT_TRUE(Has(Form("action=save&warn=60&crit=70").body, "banner ok"));
  EXPECT_EQ("warning>60|0|0;warning>=5|30|1;critical>70|0|0;critical~4|90|1;", Rows());
  EXPECT_EQ(4, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_threshold WHERE dpid=" + D()));
  EXPECT_TRUE(Has(Form("action=reset").body, "banner info"));
  EXPECT_EQ("", Rows());
}

TEST_P(ThresholdEditor, OwnRowsThatAreAllDisabledStillLetTheDefaultsBeCopied) {
  AddDefault("warning", ">=", "5", 30);
  Db().Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) VALUES (" + D() +
           ", 'critical', '<', '1', 0, 0)");
  EXPECT_TRUE(Has(Form("action=save&warn=50").body, "banner ok"));
  EXPECT_EQ("warning>50|0|0;warning>=5|30|1;", Rows());
}

TEST_P(ThresholdEditor, AJuniorMayLookButAPostIsRefusedWithNothingWritten) {
  const std::string junior = SignIn("junior");
  EXPECT_EQ(200, Get(Uri(), junior).status);
  const nv_http_reply_t r = Form("action=save&warn=70", junior);
  EXPECT_EQ(403, r.status);
  EXPECT_TRUE(Has(r.body, "<title>Not permitted</title>")) << r.body;
  EXPECT_TRUE(Has(r.body, "<code>mid</code>")) << r.body;
  EXPECT_EQ("", Rows());
  EXPECT_EQ(0, Audits());
  // without a session the gate sends the browser to the sign-in page
  const nv_http_reply_t anonymous = Get(Uri());
  EXPECT_EQ(302, anonymous.status);
  EXPECT_EQ("/login", anonymous.HeaderValue("Location"));
  // a cookie-borne POST from another site is refused before the editor
  const nv_http_reply_t cross = Post(Uri(), mid_, "action=save&warn=70", "Origin: http://evil.example\r\n");
  EXPECT_EQ(403, cross.status);
  EXPECT_EQ("", Rows());
}

TEST_P(ThresholdEditor, DisplayChoicesUnitsAndMessagesAreShownAsAsked) {
  nv_http_reply_t r = Get(Uri() + "&theme=uswds&hc=yes&rm=", mid_);
  EXPECT_TRUE(Has(r.body, "<body data-nv-login=\"/login\" data-theme=\"uswds\" data-hc=\"true\" data-rm=\"true\">"));
  EXPECT_TRUE(Has(r.body, "href=\"/device?did=" + std::to_string(did_) + "&amp;theme=uswds&amp;hc=1&amp;rm=1\""));
  r = Get(Uri() + "&theme=dark&hc=0", mid_);
  EXPECT_TRUE(Has(r.body, "<body data-nv-login=\"/login\">"));
  // a unit the table does not know is shown as it is; a blank one shows no
  // unit span and no third separator
  Db().Run("UPDATE nrvn_s_parameter_def SET unit='<furlongs>' WHERE pid=" + std::to_string(pid_));
  Form("action=save&warn=3");
  r = Get(Uri(), mid_);
  EXPECT_TRUE(Has(r.body, "cpu.load \xC2\xB7 &lt;furlongs&gt; \xC2\xB7 core"));
  EXPECT_TRUE(Has(r.body, "<span class=\"u\">&lt;furlongs&gt;</span>"));
  EXPECT_TRUE(Has(r.body, "data-thr-unit=\"&lt;furlongs&gt;\">= 3 &lt;furlongs&gt;</span>"));
  Db().Run("UPDATE nrvn_s_parameter_def SET unit='' WHERE pid=" + std::to_string(pid_));
  r = Get(Uri(), mid_);
  EXPECT_TRUE(Has(r.body, "cpu.load \xC2\xB7 core &amp; &lt;edge&gt;</p>"));
  EXPECT_FALSE(Has(r.body, "class=\"u\""));
}

// The COMMIT of a save loses its connection: a second session kills the
// console's one just before COMMIT is sent. Both the editor and the save
// API then ask to reload the page to see whether the change was stored.
struct nv_commit_killer_t {
  std::unique_ptr<CDBU> admin;
  int64_t id = 0;
  int fired = 0;
};

TEST_P(ThresholdEditor, ALostCommitAsksToReloadTheEditorAndTheApiAlike) {
  if (GetParam() != CDBU::kMysql) GTEST_SKIP() << "a lost COMMIT needs the MariaDB server";
  dbtest::MysqlEnv env;
  ASSERT_TRUE(dbtest::GetMysqlEnv(&env));
  nv_commit_killer_t killer;
  killer.admin = dbtest::MysqlConnect(env, "");
  ASSERT_TRUE(killer.admin);
  auto arm = [&] {
    ASSERT_EQ(1, CDBU::SelectFirstInt64(Db().Db(), "SELECT CONNECTION_ID()", &killer.id));
    killer.fired = 0;
    CDBUTransaction::SetBeforeCommitForTest(
        [](CDBU*, void* c) {
          auto* k = static_cast<nv_commit_killer_t*>(c);
          if (k->fired++) return;
          const std::string kill = "KILL CONNECTION " + std::to_string(k->id);
          k->admin->Update(kill.c_str(), -1);
        },
        &killer);
  };
  arm();
  nv_http_reply_t r = Form("action=save&warn=70");
  CDBUTransaction::SetBeforeCommitForTest(nullptr, nullptr);
  EXPECT_EQ(1, killer.fired);
  EXPECT_EQ(200, r.status);
  EXPECT_TRUE(Has(r.body, "<div class=\"banner err\" role=\"alert\">The connection to the database was lost while "
                          "the thresholds were being saved - reload the page to see whether they were stored before "
                          "trying again.</div>"))
      << r.body.substr(0, 1500);
  EXPECT_EQ("", Rows()) << "the server rolled the killed session back";
  EXPECT_EQ(0, Audits());
  arm();
  r = Post("/api/sensor/threshold/save", mid_, "dpid=" + D() + "&warn=70");
  CDBUTransaction::SetBeforeCommitForTest(nullptr, nullptr);
  EXPECT_EQ(1, killer.fired);
  EXPECT_EQ("{\"ok\":false,\"error\":\"save failed\",\"message\":\"the database did not complete the change - "
            "reload the page to see whether it was stored before trying again.\"}",
            r.body);
  EXPECT_EQ("", Rows());
  // the next save finds the connection again
  EXPECT_TRUE(Has(Form("action=save&warn=71").body, "banner ok"));
  EXPECT_EQ("warning>71|0|0;", Rows());
}

NV_ENGINE_DIALECTS(ThresholdEditor);

// The server's value texts and the console script's NV.fmtValue are held to
// one table of cases (the browser test runs the script over the same file).
TEST(FormatValueCases, TheSharedTableMatchesTheServersFormatting) {
  std::string bad;
  const auto rows = nvtest::SourceCaseTable("tests/pages/golden/fmt_value_cases.tsv", &bad);
  EXPECT_EQ("", bad);
  for (const auto& [unit, value, want] : rows)
    EXPECT_EQ(want, FormatValueWithUnit(unit, strtod(value.c_str(), nullptr))) << unit << " " << value;
  EXPECT_GE(rows.size(), 50u);
}

}  // namespace
