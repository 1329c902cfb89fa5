// A sensor's places and the candidates for a new vantage over probes that
// reached its device, one that never tried, one that did not reach it, a
// paused, a disabled and a local probe row; additions with their refusals,
// the cap of four under two concurrent additions, copied thresholds, and the
// JSON of the vantage dialog. On SQLite and on the throwaway MariaDB.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "poll/reach/reach_records.h"
#include "probes/central/vantages/sensor_places.h"
#include "tests/probes/central/plan_test_db.h"

namespace {

constexpr int64_t kNow = 1700000000;

std::string Describe(const std::vector<PlaceOption>& options) {
  std::string out;
  for (const PlaceOption& o : options)
    out += std::to_string(o.pbid) + " " + o.kind + (o.offered ? " offered" : " refused") +
           (o.reason.empty() ? "" : " [" + o.reason + "]") + (o.mark.empty() ? "" : " (" + o.mark + ")") +
           (o.why.empty() ? "" : ": " + o.why) + "\n";
  return out;
}

class Vantages : public centraltest::PlanDb {
 protected:
  void SetUp() override {
    PlanDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* methods[][2] = {{"903", "http"}, {"904", "push"}, {"907", "modbus"}};
    for (const auto& m : methods)
      Exec(std::string("INSERT INTO nrvn_s_collection_method (mid, code, mname, is_builtin, detail_kind, created_at) "
                       "VALUES (") +
           m[0] + ", '" + m[1] + "', 'm', 0, '" + m[1] + "', 1)");
    const char* types[][3] = {{"9003", "903", "t_http"}, {"9004", "904", "t_push"}, {"9007", "907", "t_modbus"}};
    for (const auto& t : types)
      Exec(std::string("INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, is_builtin, "
                       "default_poll_interval, collection_config) VALUES (") +
           t[0] + ", '" + t[2] + "', 'p', " + t[1] + ", 'number', 0, 60, '')");
    AddProbe(3);
    Exec("UPDATE nrvn_s_probe SET pbname='site \"a\" <b>' WHERE pbid=3");
    AddProbe(4);
    Exec("UPDATE nrvn_s_probe SET status='disabled' WHERE pbid=4");
    AddProbe(5);
    Exec("UPDATE nrvn_s_probe SET is_local=1 WHERE pbid=5");
    AddProbe(6, ", paused", ", 1");
    AddProbe(7);
    AddProbe(8);
    AddProbe(9);
    AddDevice(20, 0);
    AddSensor(201, 20, 9003, 0, 0, 1, 60, R"({"path":"/x"})");
    AddSensor(202, 20, 9007);
    AddSensor(203, 20, 9004);
    for (const char* severity : {"warning", "critical"})
      Exec(std::string("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) VALUES "
                       "(201, '") +
           severity + "', '>', '5', 0, 1)");
    ReachWriteCacheClear();
    for (int64_t pbid : {4, 5, 3, 6, 9}) ASSERT_EQ(1, RecordDeviceReach(db(), true, 20, pbid, kNow - 60, "ping", "", 0));
    ASSERT_EQ(1, RecordDeviceReach(db(), false, 20, 8, kNow - 60, "ping", "no answer", 0));
  }
  SensorPlaces Places(int64_t dpid) {
    SensorPlaces places;
    PlaceProbes probes;
    EXPECT_EQ(1, BuildSensorPlaces(db(), &places, dpid, &probes));
    return places;
  }
  std::string Options(int64_t dpid, std::string* note = nullptr) {
    std::vector<PlaceOption> options;
    std::string word;
    EXPECT_EQ(1, SensorPlaceOptions(db(), Places(dpid), kNow, &options, &word));
    if (note) *note = word;
    return Describe(options);
  }
};

TEST_P(Vantages, CandidatesSayWhyTheyAreOfferedOrNot) {
  EXPECT_EQ(
      "3 probe offered\n"
      "6 probe offered (paused)\n"
      "7 probe refused [never tried]: p7 has never tried to reach this device\n"
      "8 probe refused [not reached]: p8 is not known to reach this device (p8: not reached, last tried 60 s ago "
      "(no answer))\n"
      "9 probe offered\n",
      Options(201));
  // A probe without recorded capabilities runs the default methods only.
  std::string modbus = Options(202);
  EXPECT_NE(std::string::npos, modbus.find("3 probe refused [method]: site \"a\" <b> does not run modbus sensors"))
      << modbus;
  std::string note;
  EXPECT_EQ("", Options(203, &note));
  EXPECT_EQ("central", note);
  // Recorded capabilities decide for themselves.
  Exec("UPDATE nrvn_s_probe SET capabilities='{\"methods\":[\"modbus\"]}' WHERE pbid=9");
  modbus = Options(202);
  EXPECT_NE(std::string::npos, modbus.find("9 probe offered\n")) << modbus;
  EXPECT_NE(std::string::npos, Options(201).find("9 probe refused [method]: p9 does not run http sensors"));
  // This server is a candidate of a probe's device.
  Exec("UPDATE nrvn_s_device SET monitored_by_probe_id=3 WHERE did=20");
  ASSERT_EQ(1, RecordDeviceReach(db(), true, 20, 1, kNow - 60, "ping", "", 0));
  const std::string owned = Options(201);
  EXPECT_EQ(0u, owned.find("1 local offered\n")) << owned;
  EXPECT_EQ(std::string::npos, owned.find("\n3 ")) << "the owner polls it already";
}

TEST_P(Vantages, AddingAPlace) {
  PlaceChangeOutcome out;
  ASSERT_EQ(1, AddSensorPlace(db(), &out, 201, 3, kNow));
  EXPECT_EQ(201, out.dpid);
  EXPECT_GT(out.new_dpid, 0);
  EXPECT_EQ(2, out.places);
  EXPECT_EQ("site \"a\" <b>", out.name);
  const std::string n = N(out.new_dpid);
  EXPECT_EQ("20|9003|60|{\"path\":\"/x\"}|1|3|201",
            One("SELECT did, pid, poll_interval, collection_config_override, enabled, vantage_pbid, primary_dpid FROM "
                "nrvn_s_device_parameter WHERE dpid=" +
                n));
  EXPECT_EQ((std::vector<std::string>{"critical|>|5", "warning|>|5"}),
            Rows("SELECT severity, operato, tvalue FROM nrvn_s_threshold WHERE dpid=" + n +
                 " ORDER BY severity"));
  // The places of the vantage are its primary's.
  const SensorPlaces places = Places(out.new_dpid);
  EXPECT_EQ(201, places.dpid);
  ASSERT_EQ(2u, places.places.size());
  EXPECT_EQ("this server", places.places[0].name);
  EXPECT_TRUE(places.places[0].primary);
  EXPECT_EQ(out.new_dpid, places.places[1].dpid);
  EXPECT_EQ(3, places.places[1].pbid);
  int64_t primary = 0, pbid = 0;
  EXPECT_EQ(1, ReadSensorLink(db(), out.new_dpid, &primary, &pbid));
  EXPECT_EQ(201, primary);
  EXPECT_EQ(3, pbid);
  std::vector<int64_t> copies;
  EXPECT_EQ(1, ListVantageCopies(db(), &copies, 201));
  EXPECT_EQ(std::vector<int64_t>{out.new_dpid}, copies);
  EXPECT_EQ(1, ListProbeVantageCopies(db(), &copies, 20, 3));
  EXPECT_EQ(std::vector<int64_t>{out.new_dpid}, copies);
  EXPECT_EQ(1, ListProbeVantageCopies(db(), &copies, 20, 6));
  EXPECT_TRUE(copies.empty());

  struct Refusal {
    int64_t dpid, target;
    int rc;
    std::string code, message;
  } refusals[] = {
      {201, 3, -5, "place", "site \"a\" <b> already monitors this sensor"},
      {201, 1, -5, "place", "This server already monitors this sensor"},
      {201, 4, -5, "unknown", "Probe 4 is not a place this sensor can be monitored from"},
      {201, 5, -5, "unknown", "Probe 5 is not a place this sensor can be monitored from"},
      {201, 7, -5, "never tried", "p7 has never tried to reach this device"},
      {202, 3, -5, "method", "site \"a\" <b> does not run modbus sensors"},
      {203, 3, -5, "central", "This sensor is computed by this server for every device"},
      {999, 3, -2, "", ""},
      {201, 0, -2, "", ""},
  };
  for (const Refusal& r : refusals) {
    PlaceChangeOutcome o;
    EXPECT_EQ(r.rc, AddSensorPlace(db(), &o, r.dpid, r.target, kNow)) << r.dpid << " at " << r.target;
    EXPECT_EQ(r.code, o.code) << r.dpid << " at " << r.target;
    EXPECT_EQ(r.message, o.message) << r.dpid << " at " << r.target;
  }
  EXPECT_EQ("1", One("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE primary_dpid=201"));
}

TEST_P(Vantages, TwoAdditionsAtThreePlacesMakeFourNotFive) {
  PlaceChangeOutcome out;
  ASSERT_EQ(1, AddSensorPlace(db(), &out, 201, 3, kNow));
  ASSERT_EQ(1, AddSensorPlace(db(), &out, 201, 6, kNow));
  // Probes 8 and 9 both reach the device now: either would be offered alone.
  ASSERT_EQ(1, RecordDeviceReach(db(), true, 20, 8, kNow, "ping", "", 0));
  auto other = Reconnect();
  ASSERT_NE(nullptr, other);
  int rcs[2] = {0, 0};
  PlaceChangeOutcome outs[2];
  std::thread a([&] { rcs[0] = AddSensorPlace(db(), &outs[0], 201, 9, kNow); });
  std::thread b([&] { rcs[1] = AddSensorPlace(other.get(), &outs[1], 201, 8, kNow); });
  a.join();
  b.join();
  EXPECT_EQ(1, (rcs[0] == 1) + (rcs[1] == 1)) << rcs[0] << " " << rcs[1];
  EXPECT_EQ(1, (rcs[0] == -4) + (rcs[1] == -4)) << rcs[0] << " " << rcs[1];
  EXPECT_EQ(4, Places(201).places.size());
  EXPECT_EQ("3", One("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE primary_dpid=201"));
  // The cap, with nothing written.
  EXPECT_EQ(-4, AddSensorPlace(db(), &out, 201, rcs[0] == 1 ? 8 : 9, kNow));
  EXPECT_EQ("cap", out.code);
  EXPECT_EQ(4, out.places);
  EXPECT_EQ("3", One("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE primary_dpid=201"));
}

TEST_P(Vantages, ADeletedProbeIsNamedAndTheJsonIsEscaped) {
  AddSensor(204, 20, 9003, 77, 201);
  AddSensor(205, 20, 9003, 0, 0);
  Exec("UPDATE nrvn_s_probe SET pbname='' WHERE pbid=7");
  PlaceProbes probes;
  ASSERT_EQ(1, LoadPlaceProbes(db(), &probes));
  EXPECT_EQ("probe 77 (deleted)", PlaceName(probes, 77, false));
  EXPECT_EQ("Probe 77 (deleted)", PlaceName(probes, 77, true));
  EXPECT_EQ("probe 7", PlaceName(probes, 7, false));
  EXPECT_EQ("This server", PlaceName(probes, 1, true));
  const SensorPlaces places = Places(204);
  ASSERT_EQ(2u, places.places.size());
  EXPECT_EQ("probe 77 (deleted)", places.places[1].name);
  std::vector<PlaceOption> options;
  std::string note;
  ASSERT_EQ(1, SensorPlaceOptions(db(), places, kNow, &options, &note));
  PlaceOption odd;
  odd.pbid = 12;
  odd.name = std::string("a\"b\\<c\x01\n", 8);
  odd.kind = "probe";
  odd.mark = "offline";
  const std::string json = SensorVantageJson(places, {odd}, "central");
  EXPECT_EQ("{\"ok\":true,\"dpid\":201,\"did\":20,\"code\":\"t_http\",\"method\":\"http\",\"cap\":4,\"used\":2,"
            "\"places\":[{\"dpid\":201,\"pbid\":1,\"name\":\"this server\",\"primary\":true},{\"dpid\":204,\"pbid\":"
            "77,\"name\":\"probe 77 (deleted)\",\"primary\":false}],\"candidates\":[{\"pbid\":12,\"name\":"
            "\"a\\\"b\\\\\\u003cc\\u0001\\n\",\"kind\":\"probe\",\"offered\":false,\"why\":\"\",\"reason\":\"\","
            "\"mark\":\"offline\",\"verdict\":\"\",\"line\":\"\"}],\"refused\":\"central\"}",
            json);
  // A vantage of a vantage has no places.
  AddSensor(206, 20, 9003, 3, 204);
  SensorPlaces none;
  EXPECT_EQ(0, BuildSensorPlaces(db(), &none, 206, &probes));
  EXPECT_EQ(-1, BuildSensorPlaces(db(), &none, 201, nullptr));
  EXPECT_EQ(0, BuildSensorPlaces(db(), &none, 999, &probes));
}

INSTANTIATE_TEST_SUITE_P(Db, Vantages, ::testing::Values(CDBU::kSqlite, CDBU::kMysql), centraltest::DialectName);

}  // namespace
