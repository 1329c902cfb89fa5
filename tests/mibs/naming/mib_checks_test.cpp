// Store verdicts and their log lines over real files: nothing, a folder, an
// empty file, other format versions, an empty store and a good one.
#include "mibs/naming/mib_checks.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mibs/compile/mib_compiler.h"
#include "mibs/store/mib_store.h"

namespace {

namespace fs = std::filesystem;

const char kModule[] =
    "TEST-MIB DEFINITIONS ::= BEGIN\n"
    "IMPORTS enterprises, OBJECT-TYPE, Integer32 FROM SNMPv2-SMI;\n"
    "testRoot OBJECT IDENTIFIER ::= { enterprises 99999 }\n"
    "testValue OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS current DESCRIPTION \"v\" ::= { testRoot 1 }\n"
    "END\n";

class MibChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("nv.mibchk." + std::to_string(getpid()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "empty");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // A good store compiled from the test module.
  std::string GoodStore() {
    std::ofstream(dir_ / "src" / "TEST-MIB.txt") << kModule;
    std::string path = P("good.db");
    EXPECT_GT(CompileMibStore(path.c_str(), P("src").c_str(), nullptr, nullptr), 0);
    return path;
  }
  // A copy of a good store whose schema version reads as the given text.
  std::string StoreOfVersion(const std::string& version) {
    std::string good = GoodStore();
    std::string path = P("v" + version + ".db");
    fs::copy_file(good, path, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string sql = "UPDATE nrvn_s_mib_meta SET value = '" + version + "' WHERE key = 'schema_version'";
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
    sqlite3_close(db);
    return path;
  }
  fs::path dir_;
};

TEST_F(MibChecksTest, VerdictsAndReasons) {
  std::ofstream(dir_ / "empty.db").close();
  fs::create_directories(dir_ / "mibdefault.db");
  std::string emptyStore = P("nothing.db");
  CompileMibStore(emptyStore.c_str(), P("empty").c_str(), nullptr, nullptr);
  struct {
    std::string path;
    int verdict;
    std::string reasonStart;
  } cases[] = {
      {"", 0, ""},
      {P("missing.db"), 0, ""},
      {P("mibdefault.db"), -1, "it is a folder"},
      {P("empty.db"), -1, "it is not a MIB set (no such table: nrvn_s_mib_meta"},
      {StoreOfVersion("3"), -1,
       "it is in a newer format (MIB schema version 3); this norvand reads version 2"},
      {StoreOfVersion("1"), -1,
       "it is in an older format (MIB schema version 1); this norvand reads version 2"},
      {emptyStore, -1, "it holds no MIB objects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int64_t objects = 7, modules = 7;
    std::string reason = "stale";
    EXPECT_EQ(c.verdict, CheckMibStore(c.path.c_str(), &objects, &modules, &reason));
    EXPECT_EQ(0, reason.rfind(c.reasonStart, 0)) << reason;
    if (c.reasonStart.empty()) {
      EXPECT_EQ("", reason);
    }
    EXPECT_EQ(0, objects);
    EXPECT_EQ(0, modules);
  }
  EXPECT_EQ(0, CheckMibStore(nullptr, nullptr, nullptr, nullptr));

  int64_t objects = 0, modules = 0;
  std::string reason;
  EXPECT_EQ(1, CheckMibStore(GoodStore().c_str(), &objects, &modules, &reason));
  EXPECT_GE(objects, 2);
  EXPECT_EQ(1, modules);
}

TEST_F(MibChecksTest, ShippedSetLines) {
  const std::string tail =
      ": the SNMP walk names only the built-in MIB-II set, and uploaded MIBs cannot reference standard nodes -- "
      "reinstall or copy the file from the installer";
  EXPECT_EQ("[mibs] shipped MIB set: 1234 objects in 56 modules (/opt/nv/mibdefault.db)",
            CheckShippedMibSet("/opt/nv/mibdefault.db", 1, 1234, 56, ""));
  EXPECT_EQ("[mibs] WARNING: the shipped MIB set mibdefault.db was not found beside norvand (/opt/nv/mibdefault.db)" +
                tail,
            CheckShippedMibSet("/opt/nv/mibdefault.db", 0, 0, 0, ""));
  EXPECT_EQ("[mibs] WARNING: the shipped MIB set mibdefault.db beside norvand could not be used (/x: it is a folder)" +
                tail,
            CheckShippedMibSet("/x", -1, 0, 0, "it is a folder"));
  EXPECT_EQ("[mibs] WARNING: the shipped MIB set mibdefault.db beside norvand could not be used (/x: unknown reason)" +
                tail,
            CheckShippedMibSet("/x", -1, 0, 0, ""));
}

TEST_F(MibChecksTest, LocalStoreOfAnotherFormatWarnsOncePerProcessAndOnceFlagsAreTakenOnce) {
  std::string good = GoodStore();
  std::string warning = "stale";
  sqlite3* db = MibLocalStoreUsable(good.c_str(), &warning);
  ASSERT_NE(nullptr, db);
  EXPECT_EQ("", warning);
  MibStoreClose(db);
  EXPECT_EQ(nullptr, MibLocalStoreUsable(P("missing.db").c_str(), &warning));
  EXPECT_EQ("", warning);

  std::string v3 = StoreOfVersion("3");
  EXPECT_EQ(nullptr, MibLocalStoreUsable(v3.c_str(), nullptr));  // no warning wanted: the flag stays free
  EXPECT_EQ(nullptr, MibLocalStoreUsable(v3.c_str(), &warning));
  EXPECT_EQ("[mibs] WARNING: the uploaded MIB store miblocal.db (" + v3 +
                ") is in a newer format (MIB schema version 3): the uploaded MIBs are recompiled at the next start; "
                "until then the walk does not name their objects",
            warning);
  EXPECT_EQ(nullptr, MibLocalStoreUsable(v3.c_str(), &warning));
  EXPECT_EQ("", warning);

  EXPECT_TRUE(MibCompileOnce());
  EXPECT_FALSE(MibCompileOnce());
}

}  // namespace
