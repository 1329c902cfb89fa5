// The Database Setup tab and its test popup in frames without a window:
// the port that follows the type, the test against the shared MariaDB
// server (a good login, and each wrong input with the server's reason) and
// MS SQL Server on a closed port,
// and the database file path limit through the folder browser.
#include "controlpanel/settings/database_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "controlpanel/nvgui_state.h"
#include "controlpanel/platform/file_browser.h"
#include "controlpanel/widgets/test_hook.h"
#include "controlpanel/widgets/widget_state.h"
#include "tests/controlpanel/headless_gui.h"
#include "tests/storage/db_test_peer.h"

namespace {

class CPresser : public IWidgetTestHook {
 public:
  bool Press(const char* label) override { return wanted.erase(label) > 0; }
  std::set<std::string> wanted;
};

struct PageRun {
  PageRun() { SetWidgetTestHook(&presser); }
  ~PageRun() { SetWidgetTestHook(nullptr); }
  void Frame() {
    headless.Frame([&] { DrawDatabaseSetupPage(gui, fields); });
  }
  // The MySQL fields of the shared server's account, with that password,
  // database and port (set after a frame: the empty fields set 3306).
  void MysqlFields(const dbtest::MysqlEnv& env, const std::string& password, const std::string& database, int port) {
    fields.type = 2;
    snprintf(fields.address, kDbFieldMax + 1, "%s", env.host.c_str());
    snprintf(fields.user, kDbFieldMax + 1, "%s", env.user.c_str());
    snprintf(fields.password, kDbFieldMax + 1, "%s", password.c_str());
    snprintf(fields.name, kDbFieldMax + 1, "%s", database.c_str());
    Frame();
    fields.port = port;
  }
  // Clicks the test button and runs that many frames after the click's.
  void Test(int frames) {
    presser.wanted.insert("Test access and Initialize##setdb");
    for (int i = 0; i < frames + 1; ++i) Frame();
  }
  CHeadlessGui headless;
  CPresser presser;
  CNVGUI gui;
  nv_database_fields_t fields;
};

void Text(char* field, const std::string& text) { snprintf(field, kDbFieldMax + 1, "%s", text.c_str()); }

}  // namespace

TEST(DatabaseSetupPage, PortFollowsTheTypeOnlyWhileTheServerFieldsAreEmpty) {
  PageRun run;
  run.fields.type = 3;
  run.fields.port = 5000;
  run.Frame();
  EXPECT_EQ(run.fields.port, 1433);
  run.fields.type = 2;
  run.Frame();
  EXPECT_EQ(run.fields.port, 3306);
  run.fields.port = 5000;
  Text(run.fields.user, "ops");
  run.fields.type = 3;
  run.Frame();
  EXPECT_EQ(run.fields.port, 5000);
}

TEST(DatabaseSetupPage, TestLogsInAfterHalfASecondAndMakesTheTablesAfterASecond) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb own(env, "panelpage");
  PageRun run;
  run.MysqlFields(env, env.password, own.name, env.port);
  run.Test(0);  // the click's frame counts the first
  const nv_db_test_progress_t& p = DatabaseTestProgress();
  EXPECT_EQ(p.threshold, 30);  // 60 frames a second
  for (int i = 0; i < 29; ++i) run.Frame();
  EXPECT_EQ(p.connect, -1);
  EXPECT_EQ(DatabaseTestRowText(p, 0), "Connecting to database server and attempting to login ...");
  run.Frame();
  EXPECT_EQ(p.connect, 1);
  EXPECT_EQ(DatabaseTestRowText(p, 0), "Successfully connected and logged into database server");
  EXPECT_EQ(DatabaseTestRowText(p, 1), "Setting up database tables ...");
  for (int i = 0; i < 30; ++i) run.Frame();
  EXPECT_EQ(p.tables, 1);
  EXPECT_EQ(DatabaseTestRowText(p, 1), "Successfully verified database tables");
  auto peer = own.Connect();
  ASSERT_TRUE(peer);
  const std::vector<std::string> tables = dbtest::Rows(peer.get(), "SHOW TABLES LIKE 'nrvn\\_s\\_%'");
  EXPECT_GT(tables.size(), 10u);

  // OK closes the popup; a wrong password: the failure, no table step.
  run.presser.wanted.insert("OK##DatabaseSetup");
  for (int i = 0; i < 3; ++i) run.Frame();
  EXPECT_TRUE(run.presser.wanted.empty());
  Text(run.fields.password, "wrong");
  run.Test(80);
  EXPECT_EQ(p.connect, 0);
  EXPECT_EQ(DatabaseTestRowText(p, 0), "Failed to connect and login to database server: Access denied for user '" +
                                           env.user + "'@'127.0.0.1' (using password: YES)");
  EXPECT_EQ(DatabaseTestRowText(p, 1), "");
  EXPECT_EQ(p.tables, -1);
}

// Each wrong input gives the server's own reason after the failure.
TEST(DatabaseSetupPage, EachWrongInputSaysWhatTheServerAnswered) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  const struct {
    const char* name;
    std::string database, password;
    int port;
    std::string reason;
  } cases[] = {
      {"a wrong password", "nvt_main", "not the password", env.port,
       "Access denied for user '" + env.user + "'@'127.0.0.1' (using password: YES)"},
      {"a database the account may not use", "mysql", env.password, env.port,
       "Access denied for user '" + env.user + "'@'127.0.0.1' to database 'mysql'"},
      {"a database that does not exist", "nvt_no_such_database", env.password, env.port,
       "Unknown database 'nvt_no_such_database'"},
      {"a port nothing listens on", "nvt_main", env.password, 9,
       "Can't connect to server on '127.0.0.1' port 9: connection refused (nothing listens on port 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRun run;
    run.MysqlFields(env, c.password, c.database, c.port);
    run.Test(80);
    const nv_db_test_progress_t& p = DatabaseTestProgress();
    EXPECT_EQ(p.connect, 0);
    EXPECT_EQ(DatabaseTestRowText(p, 0), "Failed to connect and login to database server: " + c.reason);
  }
}

TEST(DatabaseSetupPage, MssqlOnAClosedPortFails) {
  PageRun run;
  run.fields.type = 3;
  Text(run.fields.address, "127.0.0.1");
  Text(run.fields.user, "sa");
  run.Frame();
  run.fields.port = 9;  // nothing listens on it here
  run.Test(40);
  EXPECT_EQ(DatabaseTestProgress().connect, 0);
  EXPECT_NE(DatabaseTestRowText(DatabaseTestProgress(), 0).find("Connection refused"), std::string::npos)
      << DatabaseTestRowText(DatabaseTestProgress(), 0);
}

TEST(DatabaseSetupPage, AFolderMakingA391CharacterPathIsRefused) {
  std::string path;
  const std::string at390(390 - 8, 'a');  // + "/mynv.db"
  EXPECT_TRUE(DatabaseFileInFolder("/" + at390.substr(1), &path));
  EXPECT_EQ(path.size(), 390u);
  EXPECT_FALSE(DatabaseFileInFolder("/" + at390, &path));

  const std::filesystem::path root = dbtest::TempDir("dbfolder");
  std::filesystem::path folder = root;
  while (folder.string().size() < 383 - 11) folder /= "d";
  folder /= std::string(383 - folder.string().size() - 1, 'f');
  ASSERT_EQ(folder.string().size(), 383u);  // + "/mynv.db" = 391
  std::filesystem::create_directories(folder);
  PageRun run;
  Text(run.fields.file, "/var/lib/norvane/mynv.db");
  run.Frame();
  run.presser.wanted.insert("Select ...##db_filename");
  for (int i = 0; i < 10; ++i) run.Frame();
  FileBrowserState* s = FileBrowserStateOf("Select folder to save monitor database file");
  snprintf(s->field, sizeof s->field, "%s", folder.string().c_str());
  run.presser.wanted.insert("Select##browser");
  for (int i = 0; i < 3; ++i) run.Frame();
  EXPECT_STREQ(run.fields.file, "/var/lib/norvane/mynv.db");
  EXPECT_EQ(GetWidgetState("mb_dbpath_too_long")->open, 1);
  EXPECT_STREQ(GetWidgetState("mb_dbpath_too_long")->title, "Folder path is too long");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
