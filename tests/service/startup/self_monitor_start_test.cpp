// End to end: console starts of the built norvand on a fresh SQLite data
// home create the server's own device with its "self" sensors once, say so
// once, repair an operator's changes at the next start, and attach the log
// disk sensor when the log folder is a volume of its own.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "storage/dbu/dbu.h"
#include "tests/service/startup/norvand_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace {

class SelfMonitorStartTest : public nvtest::NorvandFixture {
 protected:
  // One console run until the web interface is up, then Ctrl-C; its output.
  std::string Run(const std::string& tmpfsFolder = "") {
    std::filesystem::remove(dir_ / "stdout");
    Start({"-console"}, "", tmpfsFolder);
    EXPECT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    kill(pid_, SIGINT);
    const int st = WaitExit();
    EXPECT_TRUE(WIFEXITED(st)) << st;
    return Stdout();
  }
  std::vector<std::string> Query(const std::string& sql) {
    CDBU db(CDBU::kSqlite);
    EXPECT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    return dbtest::Rows(&db, sql);
  }
  void Exec(const std::string& sql) {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    ASSERT_GE(db.Update(sql.c_str(), -1), 0) << sql << ": " << db.LastErrorText();
  }
  // The "self" codes the server device lacks.
  std::vector<std::string> Missing() {
    return Query("SELECT pd.code FROM nrvn_s_parameter_def pd JOIN nrvn_s_collection_method cm ON cm.mid = pd.mid "
                 "WHERE cm.code = 'self' AND pd.pid NOT IN (SELECT dp.pid FROM nrvn_s_device_parameter dp JOIN "
                 "nrvn_s_device d ON d.did = dp.did WHERE d.guid = 'norvane-self-00000000000000000000000') ORDER BY "
                 "pd.code");
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(SelfMonitorStartTest, TheServerDeviceIsMadeOnceRepairedLaterAndFollowsTheLogVolume) {
  WriteConfig();
  std::string out = Run();
  const std::regex created(R"(\[selfmon\] 'Self-Monitor' group created, 'Norvane server' device created \(did (\d+)\), )"
                           R"(\d+ self sensor\(s\) attached, 0 misplaced sensor\(s\) removed\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, created)) << out;
  const std::string did = m[1].str();
  EXPECT_EQ(1, Count(out, "[selfmon] 'Self-Monitor' group present, 'Norvane server' device present (did " + did +
                              "), 1 self sensor(s) attached, 0 misplaced sensor(s) removed\n"))
      << "the second call attaches the database size: " << out;
  EXPECT_EQ((std::vector<std::string>{"self_db_disk_pct", "self_log_disk_pct"}), Missing()) << "one volume";

  out = Run();
  EXPECT_EQ(0, Count(out, "[selfmon]")) << out;

  // An operator renames the group and copies a "self" sensor elsewhere; the
  // log folder gets a volume of its own.
  Exec("UPDATE nrvn_s_device SET display_name = 'Ops' WHERE guid = 'norvane-group-0000000000000000000000'");
  Exec("INSERT INTO nrvn_s_device (guid, display_name, status, is_monitored, is_custom) VALUES ('d-plain', 'plain', "
       "'discovered', 0, 0)");
  Exec("INSERT INTO nrvn_s_device_parameter (did, pid, enabled) SELECT d.did, pd.pid, 1 FROM nrvn_s_device d, "
       "nrvn_s_parameter_def pd WHERE d.guid = 'd-plain' AND pd.code = 'self_cpu_pct'");
  const std::string gid = Query("SELECT did FROM nrvn_s_device WHERE guid = 'norvane-group-0000000000000000000000'")[0];
  std::filesystem::create_directories(home_ / "logs");
  out = Run((home_ / "logs").string());
  EXPECT_EQ(1, Count(out, "[selfmon] renamed the built-in group 'Ops' -> 'Self-Monitor' (did " + gid + ")\n")) << out;
  EXPECT_EQ(1, Count(out, "device present (did " + did + "), 0 self sensor(s) attached, 1 misplaced sensor(s) "
                          "removed\n"))
      << out;
  EXPECT_EQ(1, Count(out, "device present (did " + did + "), 1 self sensor(s) attached, 0 misplaced sensor(s) "
                          "removed\n"))
      << out;
  EXPECT_EQ(std::vector<std::string>{"self_db_disk_pct"}, Missing()) << "the log folder is a volume of its own";
  EXPECT_EQ(std::vector<std::string>{"Self-Monitor"},
            Query("SELECT display_name FROM nrvn_s_device WHERE did = " + gid));
  EXPECT_EQ(std::vector<std::string>{"0"},
            Query("SELECT COUNT(*) FROM nrvn_s_device_parameter dp JOIN nrvn_s_device d ON d.did = dp.did WHERE "
                  "d.guid = 'd-plain'"));
}

}  // namespace
