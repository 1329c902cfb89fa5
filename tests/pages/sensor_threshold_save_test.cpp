// The sensor threshold save as the sensor page's dialog posts it, over a
// real server and the product database (SQLite and MariaDB): the form's
// checks, what is stored for the sensor and for one instance, the kept
// rows, refusals that write nothing, the tier gate, and concurrent saves.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "inventory/provisioning/threshold_store.h"
#include "pages/device/sensor_threshold_save.h"
#include "pages/frame/page_escape.h"
#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;
using pagestest::JoinedRow;

class SensorThresholdSave : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    did_ = Db().AddDevice("edge", "10.0.0.1");
    pid_ = Db().AddType("snmp", "cpuload", "CPU load");
    dpid_ = Db().AddSensor(did_, pid_, 60);
    mid_ = SignIn("mid");
  }
  nv_http_reply_t Save(const std::string& body, const std::string& cookie = "") {
    return Post("/api/sensor/threshold/save", cookie.empty() ? mid_ : cookie, body);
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
  std::string Override() {
    return Db().Text("SELECT COALESCE(collection_config_override,'') FROM nrvn_s_device_parameter WHERE dpid=" + D());
  }
  int64_t did_ = 0, pid_ = 0, dpid_ = 0;
  std::string mid_;
};

TEST(ThresholdForm, ChecksInTheOrderAnOperatorMeetsThem) {
  const struct {
    const char *dir, *warn, *wdur, *crit, *cdur, *unw, *unc;
    const char* error;  // "" valid
    const char* op;
  } cases[] = {
      {"lt ", "90", "", "80", "", "", "", "", "<"},
      {" lt", "90", "", "80", "", "", "", "", "<"},
      {"LT", "90", "", "80", "", "", "", "the warning value must be on the safe side of the critical value", ">"},
      {"gt", "80", "", "80", "", "", "", "the warning value must be on the safe side of the critical value", ">"},
      {"", "", "", "", "", "0", "", "", ">"},
      {"", "", "", "", "", "-1", "", "An unusual value must be a number of sigma, 0 or more.", ">"},
      {"", "80", "30s", "", "", "", "", "Sustain must be a whole number of seconds, 0 or more.", ">"},
      {"", "80", "1e3", "", "", "", "", "Sustain must be a whole number of seconds, 0 or more.", ">"},
      {"", "80", "-5", "", "", "", "", "Sustain must be a whole number of seconds, 0 or more.", ">"},
      {"", "80", "", "90", "-1", "", "", "Sustain must be a whole number of seconds, 0 or more.", ">"},
      {"", "1e309", "", "", "", "", "", "Warning value must be a number.", ">"},
      {"", "80", "", "nan", "", "", "", "Critical value must be a number.", ">"},
      {"", "3,5", "", "", "", "", "", "Warning value must be a number.", ">"},
      {"", "0x10", "", "", "", "", "", "Warning value must be a number.", ">"},
      {"", "80", "", "-inf", "", "", "", "Critical value must be a number.", ">"},
      {"", "80", "99999999999999999999", "", "", "", "", "Sustain must be a whole number of seconds, 0 or more.", ">"},
      {"", "", "", "", "", "0x2", "", "An unusual value must be a number of sigma, 0 or more.", ">"},
      {"", "", "", "", "", "", "", "set a warning or a critical value (or Reset to type defaults)", ">"},
      {"", "", "", "", "", "3", "2", "the unusual warning must be fewer sigma than the unusual critical", ">"},
  };
  for (const auto& c : cases) {
    ThresholdSet set;
    std::string error;
    const int r = ValidateThresholdForm(c.dir, c.warn, c.wdur, c.crit, c.cdur, c.unw, c.unc, &set, &error);
    EXPECT_EQ(c.error, error) << c.dir << "|" << c.warn << "|" << c.crit;
    EXPECT_EQ(*c.error ? -1 : 0, r);
    if (!*c.error) {
      EXPECT_EQ(c.op, set.op);
    }
  }
  ThresholdSet set;
  std::string error;
  ASSERT_EQ(0, ValidateThresholdForm("", "70", "0", "90", "120", "", "", &set, &error));
  EXPECT_EQ(0, set.warning.sustain_s);
  EXPECT_EQ(120, set.critical.sustain_s);
}

TEST_P(SensorThresholdSave, SavesLevelsAndUnusualSigmaThenResetsToTheDefaults) {
  nv_http_reply_t r = Save("dpid=" + D() + "&dir=gt&warn=80&warn_dur=60&crit=95.5&crit_dur=0&unusual=1&unw=2&unc=3");
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("{\"ok\":true}", r.body);
  EXPECT_EQ("warning>80|60|0;warning~2|0|0;critical>95.5|0|0;critical~3|0|0;", Rows());
  EXPECT_EQ("threshold > warn=80 crit=95.5 unusual warn=2 crit=3",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='threshold.save'"));
  // unusual mode off keeps the "~" rows; a ">=" row is carried along
  Db().Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) VALUES (" + D() +
           ", 'warning', '>=', '7', 0, 1)");
  EXPECT_EQ("{\"ok\":true}", Save("dpid=" + D() + "&warn=70").body);
  EXPECT_EQ("warning>70|0|0;warning~2|0|0;warning>=7|0|1;critical~3|0|0;", Rows());
  // unusual mode on with "unw" empty removes the unusual warning
  EXPECT_EQ("{\"ok\":true}", Save("dpid=" + D() + "&warn=70&unusual=1&unc=4").body);
  EXPECT_EQ("warning>70|0|0;warning>=7|0|1;critical~4|0|0;", Rows());
  EXPECT_EQ("{\"ok\":true}", Save("dpid=" + D() + "&action=reset").body);
  EXPECT_EQ("", Rows());
}

TEST_P(SensorThresholdSave, InheritedDefaultsBecomeOwnRows) {
  Db().Run("INSERT INTO nrvn_s_param_threshold_default (pid, severity, operato, tvalue, duration_seconds) VALUES (" +
           std::to_string(pid_) + ", 'critical', '>', '99', 0)");
  Db().Run("INSERT INTO nrvn_s_param_threshold_default (pid, severity, operato, tvalue, duration_seconds) VALUES (" +
           std::to_string(pid_) + ", 'warning', '>=', '5', 30)");
  Db().Run("INSERT INTO nrvn_s_param_threshold_default (pid, severity, operato, tvalue, duration_seconds) VALUES (" +
           std::to_string(pid_) + ", 'critical', '~', '4', 90)");
  EXPECT_EQ("{\"ok\":true}", Save("dpid=" + D() + "&warn=50").body);
  // the critical ">" default is gone: the form gave only a warning
  EXPECT_EQ("warning>50|0|0;warning>=5|30|1;critical~4|90|0;", Rows());
}

TEST_P(SensorThresholdSave, RefusalsWriteNothing) {
  auto no = [](const std::string& error, const std::string& message) {
    return "{\"ok\":false,\"error\":\"" + error + "\",\"message\":\"" + message + "\"}";
  };
  auto sentence = [&no](const std::string& text) {
    std::string m = text;
    m[0] = static_cast<char>(toupper(m[0]));
    return no(text, m.back() == '.' ? m : m + ".");
  };
  const std::string unnamed = no("bad_dpid", "No sensor was named: the request has no sensor id. Nothing was saved.");
  const std::string gone = no("not_found", "There is no sensor with id 987654. Nothing was saved.");
  const struct {
    std::string body, answer;
  } cases[] = {
      {"dpid=0&warn=1", unnamed},
      {"dpid=-4&warn=1", unnamed},
      {"dpid=abc&warn=1", unnamed},
      {"dpid=987654&warn=1", gone},
      {"dpid=987654&warn=1&inst=a", gone},
      {"dpid=" + D() + "&warn=x", sentence("Warning value must be a number.")},
      {"dpid=" + D() + "&warn=1&warn_dur=-5", sentence("Sustain must be a whole number of seconds, 0 or more.")},
      {"dpid=" + D() + "&inst=" + PercentEncode("a\"b") + "&warn=1",
       sentence("this instance's name cannot carry its own thresholds")},
      {"dpid=" + D() + "&inst=a&warn=1&unw=2",
       sentence("an instance's own thresholds are fixed values only; the unusual values are the sensor's")},
      {"dpid=" + D() + "&inst=a&warn=" + PercentEncode("1,5"),
       sentence("the warning and critical values must be numbers (or empty)")},
      {"dpid=" + D() + "&inst=a&warn=90&crit=90",
       sentence("the warning value must be on the safe side of the critical value")},
      {"dpid=" + D() + "&inst=a&dir=lt&warn=90&crit=90",
       sentence("the warning value must be on the safe side of the critical value")},
  };
  for (const auto& c : cases) {
    nv_http_reply_t r = Save(c.body);
    EXPECT_EQ(200, r.status) << c.body;
    EXPECT_EQ(c.answer, r.body) << c.body;
  }
  EXPECT_EQ("", Rows());
  EXPECT_EQ("", Override());
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=987654"));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_threshold"));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='threshold.save'"));
}

TEST_P(SensorThresholdSave, InstanceEntriesLiveInTheOverride) {
  EXPECT_EQ("{\"ok\":true}", Save("dpid=" + D() + "&inst=" + PercentEncode("eth0 & 1") + "&warn=90").body);
  EXPECT_EQ("{\"thr:eth0 & 1\":\"90,\"}", Override());
  EXPECT_EQ("{\"ok\":true}", Save("dpid=" + D() + "&inst=b&dir=lt&warn=10&crit=20").body)
      << "an instance is judged in its sensor's direction (above), whatever the form says";
  EXPECT_EQ("{\"thr:eth0 & 1\":\"90,\",\"thr:b\":\"10,20\"}", Override());
  EXPECT_EQ("{\"ok\":true}", Save("dpid=" + D() + "&inst=b&action=reset").body);
  EXPECT_EQ("{\"thr:eth0 & 1\":\"90,\"}", Override());
  // a reset without an entry: nothing to write, still audited
  EXPECT_EQ("{\"ok\":true}", Save("dpid=" + D() + "&inst=zz&action=reset").body);
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='threshold.save' AND "
                           "detail='instance zz: back to the sensor''s thresholds'"));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='threshold.save' AND "
                           "detail='instance b threshold warn,crit=10,20'"));
  EXPECT_EQ(4, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='threshold.save'"));
  EXPECT_EQ("", Rows());
}

// An instance's own levels are judged with its sensor's direction: a pair
// ordered for the other direction is refused with nothing written, whatever
// direction the form names ("below", warning 20, critical 10 on an "above"
// sensor would read every healthy value above 10 as critical).
TEST_P(SensorThresholdSave, AnInstanceKeepsItsSensorsDirection) {
  const std::string wrong = "the warning value must be on the safe side of the critical value";
  const struct {
    const char* sensor;  // the sensor's own save first, "" none (inherits ">")
    const char* form;
    const char* error;  // "" accepted
    const char* entry;
  } cases[] = {
      {"", "dir=lt&warn=20&crit=10", nullptr, nullptr},
      {"", "dir=gt&warn=20&crit=10", nullptr, nullptr},
      {"", "dir=lt&warn=10&crit=20", "", "10,20"},
      {"", "warn=20&crit=20", nullptr, nullptr},
      {"", "dir=lt&warn=20", "", "20,"},
      {"dir=lt&warn=30&crit=10", "dir=gt&warn=10&crit=20", nullptr, nullptr},
      {"dir=lt&warn=30&crit=10", "warn=20&crit=10", "", "20,10"},
      {"dir=lt&warn=30&crit=10", "dir=lt&warn=20&crit=10", "", "20,10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sensor) + " / " + c.form);
    Db().Run("DELETE FROM nrvn_s_threshold WHERE dpid=" + D());
    Db().Run("UPDATE nrvn_s_device_parameter SET collection_config_override=NULL WHERE dpid=" + D());
    if (*c.sensor) {
      ASSERT_EQ("{\"ok\":true}", Save("dpid=" + D() + "&" + c.sensor).body);
    }
    const std::string before = Rows();
    const std::string body = Save("dpid=" + D() + "&inst=disk1&" + c.form).body;
    if (!c.error) {
      EXPECT_EQ("{\"ok\":false,\"error\":\"" + wrong + "\",\"message\":\"The" + wrong.substr(3) + ".\"}", body);
      EXPECT_EQ("", Override()) << "nothing written";
    } else {
      EXPECT_EQ("{\"ok\":true}", body);
      EXPECT_EQ(std::string("{\"thr:disk1\":\"") + c.entry + "\"}", Override());
    }
    EXPECT_EQ(before, Rows()) << "the sensor's own rows are untouched";
  }
}

TEST_P(SensorThresholdSave, AJuniorIsRefusedAndAReadOnlyTokenToo) {
  nv_http_reply_t r = Save("dpid=" + D() + "&warn=80", SignIn("junior"));
  EXPECT_EQ(403, r.status);
  EXPECT_NE(std::string::npos, r.body.find("requires_mid")) << r.body;
  nv_http_reply_t t = Post("/api/sensor/threshold/save", Token("mid", false), "dpid=" + D() + "&warn=80");
  EXPECT_NE(200, t.status);
  EXPECT_NE(std::string::npos, t.body.find("read_only_token")) << t.body;
  EXPECT_EQ("", Rows());
}

TEST_P(SensorThresholdSave, ConcurrentSavesLeaveWholeSetsAndEveryInstanceEntry) {
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this, i, &answers] {
      answers[i] = Save("dpid=" + D() + "&inst=i" + std::to_string(i) + "&warn=" + std::to_string(10 + i)).body;
    });
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ("{\"ok\":true}", a);
  const std::string o = Override();
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(std::string::npos, o.find("\"thr:i" + std::to_string(i) + "\":\"" + std::to_string(10 + i) + ",\""))
        << o;
  threads.clear();
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([this, i] {
      Save("dpid=" + D() + "&warn=" + std::to_string(60 + i) + "&crit=" + std::to_string(90 + i) +
           "&unusual=1&unw=2&unc=3");
    });
  for (auto& t : threads) t.join();
  const std::string rows = Rows();
  EXPECT_TRUE(rows == "warning>60|0|0;warning~2|0|0;critical>90|0|0;critical~3|0|0;" ||
              rows == "warning>61|0|0;warning~2|0|0;critical>91|0|0;critical~3|0|0;")
      << rows;
}

NV_ENGINE_DIALECTS(SensorThresholdSave);

}  // namespace
