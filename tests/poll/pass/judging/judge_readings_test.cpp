// Judging the readings of one result: worst instance and polarity, messages,
// instance memory of failed and missing instances, wanted and required
// instances, utilisation, instance thresholds.
#include <gtest/gtest.h>

#include "poll/pass/due_sensor_row.h"
#include "poll/pass/judging/judge_readings.h"

namespace {

constexpr int64_t kT = 1700000000;

nv_reading_t R(const std::string& instance, double v, const std::string& label = "") {
  nv_reading_t r;
  r.instance = instance;
  r.label = label;
  r.value = v;
  return r;
}

struct Sensor {
  DueSensorRow row;
  CollectJob job;
  JudgingInputs in;
  CollectNote note;
  std::map<std::string, double> series;
  JudgedReadings out;

  Sensor(const std::string& unit, std::vector<ThresholdRule> rules, const std::string& state = "") {
    row.dpid = 7;
    row.did = 3;
    row.pid = 11;
    row.code = row.plain_code = "s";
    row.value_type = "gauge";
    row.unit = unit;
    row.rate_state = state;
    job.method = "wmi";
    in.default_rules[row.pid] = std::move(rules);
  }
  void Judge(const std::vector<nv_reading_t>& readings) {
    JudgeReadings(row, job, readings, note, in, kT, kT, &series, &out);
  }
};

TEST(JudgeReadings, WorstInstanceAndMessagesByPolarity) {
  struct Case {
    std::string unit;
    std::vector<ThresholdRule> rules;
    std::vector<nv_reading_t> readings;
    std::string status, worst, message, threshold;
  } cases[] = {
      {"percent", {{0, "warning", ">", 80, 0, 1}, {0, "critical", ">", 90, 0, 1}},
       {R("c", 85, "C:"), R("d", 50, "D:")}, "warning", "C:", "85 (C:)", " C: 85 % above 80 %"},
      {"percent", {{0, "warning", "<", 20, 0, 1}}, {R("a", 10), R("b", 5)}, "warning", "b", "5 (b)",
       " b 5 % below 20 %"},
      {"percent", {{0, "critical", "==", 0, 0, 1}}, {R("a", 0), R("b", 3)}, "critical", "a", "0 (a)",
       " a 0 % (threshold == 0 %)"},
      {"status", {{0, "critical", "!=", 1, 0, 1}}, {R("a", 1), R("b", 0), R("c", 0)}, "critical", "b",
       "2 of 3 failing", ": 2 of 3 failing (b 0)"},
      {"bytes", {{0, "warning", ">", 1e9, 0, 1}}, {R("a", 1), R("b", 2)}, "ok", "b", "3 (Total)", ""},
      {"percent", {}, {R("", 42)}, "ok", "", "42", ""},
  };
  for (const Case& c : cases) {
    Sensor s(c.unit, c.rules);
    s.Judge(c.readings);
    EXPECT_EQ(c.status, s.out.status) << c.message;
    EXPECT_EQ(c.worst, s.out.worst_instance) << c.message;
    EXPECT_EQ(c.message, s.out.message);
    EXPECT_EQ(c.threshold, s.out.threshold_message) << c.message;
    EXPECT_EQ(static_cast<int>(c.readings.size()), s.out.stored);
  }
}

TEST(JudgeReadings, FailedAndMissingInstancesAreRememberedForADay) {
  const std::string t = std::to_string(kT);
  const std::string old = "@a=" + std::to_string(kT - 60) + ";@b=" + std::to_string(kT - 600) + ",warning," +
                          std::to_string(kT - 600) + ";@gone=" + std::to_string(kT - 90000) + ";@m=" +
                          std::to_string(kT - 100) + ";?old=" + std::to_string(kT - 50) + ",was slow;^a";
  Sensor s("status", {{0, "critical", "!=", 1, 0, 1}}, old);
  s.note.missing_instances = {"b"};
  s.note.missing_labels = {"b"};
  s.note.missing_reasons = {"not found"};
  s.Judge({R("a", 1)});
  EXPECT_EQ("ok", s.out.status);
  EXPECT_EQ("1 of 3 failing, 1 unread", s.out.message) << "b was warning 10 minutes ago: remembered, not unread";
  EXPECT_EQ("", s.out.threshold_message);
  EXPECT_EQ(2, s.out.instance_marks);
  EXPECT_EQ("warning", s.out.remembered_status);
  EXPECT_EQ("b", s.out.remembered_name);
  EXPECT_EQ("a", s.out.previous_worst);
  EXPECT_EQ(1.0, s.series["?s:b"]);
  EXPECT_EQ(1.0, s.series["?s:m"]);
  EXPECT_EQ(0u, s.series.count("?s:gone")) << "forgotten after a day";
  EXPECT_EQ("~a=m1,v0,n1;@m=" + std::to_string(kT - 100) + ";@a=" + t + ";@b=" + t + ",warning," + std::to_string(kT - 600) +
                ";?b=" + t + ",not found;?old=" + std::to_string(kT - 50) + ",was slow",
            s.out.state);

  // Nothing present and nothing failed: the memory is written again unchanged.
  Sensor quiet("status", {}, "@a=5,critical,4;x=1");
  quiet.Judge({});
  EXPECT_EQ("x=1;@a=5,critical,4", quiet.out.state);
  EXPECT_EQ(0, quiet.out.instance_marks);
}

TEST(JudgeReadings, WantedAndRequiredInstances) {
  Sensor wanted("percent", {});
  wanted.row.override_text = "{\"instances\":\"a,b\"}";
  wanted.Judge({R("a", 1), R("b", 2), R("z", 3), R("", 4)});
  EXPECT_EQ(3, wanted.out.stored);
  EXPECT_EQ(0u, wanted.series.count("s:z"));

  Sensor required("percent", {});
  required.job.cfg = "wmi_require_instances=1";
  required.note.missing_instances = {"q"};
  required.Judge({R("a", 1), R("", 4)});
  EXPECT_EQ(0, required.out.stored) << "required instances without a wanted list: never a reading";
  EXPECT_EQ("ok", required.out.status);
  EXPECT_EQ("", required.out.message);
  EXPECT_EQ(0, required.out.instance_marks);
}

TEST(JudgeReadings, UtilisationIsClampedBelow130AndNeedsASpeed) {
  const std::string before = std::to_string(kT - 10);
  Sensor s("percent", {}, "1:c=0,t=" + before + ";2:c=0,t=" + before + ";3:c=0,t=" + before);
  s.row.value_type = "util";
  s.in.speeds[s.row.did] = {{"1", 1000}, {"2", 1000}, {"3", 0}};
  s.Judge({R("1", 1375), R("2", 1750), R("3", 5), R("4", 5)});
  EXPECT_EQ(100, s.series["s:1"]) << "110 % is reported as 100";
  EXPECT_EQ(140, s.series["s:2"]);
  EXPECT_EQ(0u, s.series.count("s:3"));
  EXPECT_EQ(0u, s.series.count("s:4"));
  EXPECT_EQ(0u, s.out.state.find("1:c=1375,t=" + std::to_string(kT) + ";2:c=1750,t="));
}

TEST(JudgeReadings, InstanceThresholdsReplaceTheTypeLevels) {
  Sensor s("percent", {{0, "warning", ">", 80, 0, 1}});
  s.row.override_text = "{\"thr:a\":\"50,60\"}";
  s.Judge({R("a", 55), R("b", 55)});
  EXPECT_EQ("warning", s.out.status);
  EXPECT_EQ("a", s.out.worst_instance);
  EXPECT_EQ(" a 55 % above 50 %", s.out.threshold_message);
}

}  // namespace
