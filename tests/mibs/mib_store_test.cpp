// The store file: its format check and refusals, the view, the longest-prefix
// look-up, and compiles that replace a store while it is read or that fail.
#include "mibs/store/mib_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mibs/compile/mib_store_writer.h"
#include "tests/mibs/mib_store_fixture.h"

namespace {

using nvtest::MibStoreFixture;

class MibStoreTest : public MibStoreFixture {
 protected:
  void WriteSystemModule() {
    Write("SYS", "SYS-MIB DEFINITIONS ::= BEGIN\n"
                 "system OBJECT IDENTIFIER ::= { mib-2 1 }\n"
                 "sysDescr OBJECT-TYPE SYNTAX DisplayString MAX-ACCESS read-only ::= { system 1 }\n"
                 "ifEntry OBJECT-TYPE SYNTAX IfEntry ::= { mib-2 2 2 1 }\n"
                 "ifAdminStatus OBJECT-TYPE SYNTAX INTEGER { up(1), down(2) } ::= { ifEntry 7 }\nEND\n");
  }
  // A raw SQLite file built by the given statements.
  std::string RawFile(const std::string& sql) {
    const std::string path = Store("raw.db");
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
    return path;
  }
  int VersionOf(const std::string& path, std::string* reason) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const int v = MibStoreFormatVersion(db, reason);
    sqlite3_close(db);
    return v;
  }
};

TEST_F(MibStoreTest, LongestPrefixLookUp) {
  WriteSystemModule();
  ASSERT_EQ(Compile(), 4);
  sqlite3* db = OpenMibStoreReadOnly(Store().c_str());
  ASSERT_NE(db, nullptr);
  std::string name, suffix, enums, base;
  bool column = true;
  size_t end = 0;
  ASSERT_TRUE(MibStoreLookupPrefix("1.3.6.1.2.1.1.1.0", db, &name, &suffix, &column, &enums, &base, &end));
  EXPECT_EQ(name, "sysDescr");
  EXPECT_EQ(suffix, "0");
  EXPECT_EQ(end, 15u);
  EXPECT_FALSE(column);
  EXPECT_EQ(base, "DisplayString");  // its convention is not in the folder
  ASSERT_TRUE(MibStoreLookupPrefix("1.3.6.1.2.1.1.1", db, &name, &suffix, nullptr, nullptr, nullptr, &end));
  EXPECT_EQ(suffix, "");
  EXPECT_EQ(end, 15u);
  ASSERT_TRUE(MibStoreLookupPrefix("1.3.6.1.2.1.2.2.1.7.12", db, &name, &suffix, &column, &enums, nullptr, nullptr));
  EXPECT_EQ(name, "ifAdminStatus");
  EXPECT_EQ(suffix, "12");
  EXPECT_TRUE(column);
  EXPECT_EQ(enums, "1=up;2=down");
  ASSERT_TRUE(MibStoreLookupPrefix("1.3.6.1.2.1.1.9.9", db, &name, &suffix, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(name, "system");
  EXPECT_EQ(suffix, "9.9");
  // Arcs after an invalid one are not considered; no valid first arc is no match.
  name = "untouched";
  EXPECT_FALSE(MibStoreLookupPrefix("1.3.6.1.x.5", db, &name, &suffix, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(MibStoreLookupPrefix("1.3.6.1.2.1.01.1", db, &name, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(MibStoreLookupPrefix("01.3", db, &name, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(MibStoreLookupPrefix("", db, &name, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(MibStoreLookupPrefix("1.3.6.1.2.1.1.1.0", nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(name, "untouched");
  MibStoreClose(db);
  MibStoreClose(nullptr);
}

TEST_F(MibStoreTest, MetaRowsAndTheViewNeedTheFunctions) {
  WriteSystemModule();
  ASSERT_EQ(Compile(), 4);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Store().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(raw, "SELECT * FROM nrvn_s_mib_object", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(Meta(raw, "schema_version"), "2");
  EXPECT_EQ(Meta(raw, "objects"), "4");
  EXPECT_EQ(Meta(raw, "modules"), "1");
  EXPECT_EQ(Meta(raw, "types"), "4");
  EXPECT_EQ(Meta(raw, "oid_key"), "ber-arcs");
  EXPECT_GT(std::stoll(Meta(raw, "created_at")), 1700000000);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM nrvn_s_mib_meta", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 6);
  sqlite3_finalize(st);
  sqlite3_close(raw);
  const auto all = Objects();  // through OpenMibStoreReadOnly the view reads
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all.find("sysDescr")->second.module, "SYS-MIB");
  EXPECT_EQ(all.find("ifAdminStatus")->second.syntax, "INTEGER up 1 down 2");
}

TEST_F(MibStoreTest, FormatVersionsAndRefusals) {
  struct Case {
    const char* value;
    int version;
    const char* reason;
  } cases[] = {
      {"2", 2, ""},
      {"3", 3, ""},
      {" 7", 7, ""},
      {"0", 0, "its schema_version is not a number: \"0\""},
      {"100000", 0, "its schema_version is not a number: \"100000\""},
      {"2x", 0, "its schema_version is not a number: \"2x\""},
      {"abc", 0, "its schema_version is not a number: \"abc\""},
      {"", 0, "its schema_version is not a number: \"\""},
  };
  for (const Case& c : cases) {
    const std::string path = RawFile(
        "CREATE TABLE nrvn_s_mib_meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
        "INSERT INTO nrvn_s_mib_meta VALUES ('schema_version', '" +
        std::string(c.value) + "')");
    std::string reason = "old";
    EXPECT_EQ(VersionOf(path, &reason), c.version) << c.value;
    EXPECT_EQ(reason, c.reason) << c.value;
    sqlite3* db = OpenMibStoreReadOnly(path.c_str());
    EXPECT_EQ(db != nullptr, c.version == 2) << c.value;
    MibStoreClose(db);
  }
  std::string reason;
  EXPECT_EQ(VersionOf(RawFile("CREATE TABLE nrvn_s_mib_meta (key TEXT, value TEXT)"), &reason), 0);
  EXPECT_EQ(reason, "nrvn_s_mib_meta has no schema_version");
  EXPECT_EQ(VersionOf(RawFile("CREATE TABLE other (x)"), &reason), 0);
  EXPECT_EQ(reason, "no such table: nrvn_s_mib_meta");
  EXPECT_EQ(VersionOf(RawFile("CREATE TABLE nrvn_s_mib_object (oid TEXT)"), &reason), 1);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(MibStoreFormatVersion(nullptr, &reason), 0);
  EXPECT_EQ(OpenMibStoreReadOnly(nullptr), nullptr);
  EXPECT_EQ(OpenMibStoreReadOnly(Store("missing.db").c_str()), nullptr);
  Write("notsqlite", "IF-MIB DEFINITIONS ::= BEGIN END");
  EXPECT_EQ(OpenMibStoreReadOnly((Src() + "/notsqlite").c_str()), nullptr);
}

TEST_F(MibStoreTest, EmptyOrMissingFolderGivesAnEmptyStore) {
  for (const std::string& folder : {Src(), Src() + "/missing"}) {
    ASSERT_EQ(Compile(nullptr, "", folder), 0) << folder;
    sqlite3* db = OpenMibStoreReadOnly(Store().c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Meta(db, "objects"), "0");
    EXPECT_EQ(Meta(db, "modules"), "0");
    EXPECT_EQ(Meta(db, "types"), "0");
    MibStoreClose(db);
  }
  EXPECT_EQ(CompileMibStore(nullptr, Src().c_str(), nullptr, nullptr), -1);
  stats_.resolved = 9;
  EXPECT_EQ(CompileMibStore(Store().c_str(), nullptr, nullptr, &stats_), -1);
  EXPECT_EQ(stats_.resolved, 0);
}

TEST_F(MibStoreTest, CompileWhileAnotherConnectionReadsReplacesTheStore) {
  Write("a", "A-MIB DEFINITIONS ::= BEGIN old OBJECT IDENTIFIER ::= { enterprises 1 } END");
  ASSERT_EQ(Compile(), 1);
  sqlite3* reader = OpenMibStoreReadOnly(Store().c_str());
  ASSERT_NE(reader, nullptr);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT name FROM nrvn_s_mib_obj", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);  // a read in progress
  Write("a", "A-MIB DEFINITIONS ::= BEGIN new OBJECT IDENTIFIER ::= { enterprises 2 } END");
  EXPECT_EQ(Compile(), 1);
  EXPECT_FALSE(std::filesystem::exists(Store() + ".tmp"));
  sqlite3_finalize(st);
  std::string name;
  EXPECT_TRUE(MibStoreLookupPrefix("1.3.6.1.4.1.1", reader, &name, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(name, "old");
  MibStoreClose(reader);
  EXPECT_EQ(OidOf("new"), "1.3.6.1.4.1.2");
  EXPECT_EQ(OidOf("old"), "none");
}

TEST_F(MibStoreTest, AFailedReplaceLeavesTheOldTargetAndNoTemporaryFile) {
  Write("a", "A-MIB DEFINITIONS ::= BEGIN x OBJECT IDENTIFIER ::= { enterprises 1 } END");
  const std::string target = Store("held");  // a folder with content cannot be replaced by a file
  std::filesystem::create_directories(target + "/inside");
  EXPECT_EQ(Compile(nullptr, target), -1);
  EXPECT_EQ(stats_.resolved, 1);
  EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

TEST_F(MibStoreTest, AnOidThatDoesNotEncodeFailsTheWriteBeforeAnyFile) {
  const std::string path = Store("w.db");
  std::ofstream(path) << "old";
  MibObjectRow good, bad;
  good.oid = "1.3.6.1";
  good.name = "internet";
  bad.oid = "1.x.3";
  bad.name = "bad";
  EXPECT_EQ(WriteMibStore({good, bad}, path, 1), -1);
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
  // Rows without an oid are passed over; equal keys keep the latest row.
  MibObjectRow none, again = good;
  again.name = "later";
  EXPECT_EQ(WriteMibStore({good, none, again}, path, 1), 1);
  std::string name;
  sqlite3* db = OpenMibStoreReadOnly(path.c_str());
  ASSERT_TRUE(MibStoreLookupPrefix("1.3.6.1", db, &name, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(name, "later");
  MibStoreClose(db);
}

TEST_F(MibStoreTest, LinksAndSpecialFilesInTheFolderAreNotRead) {
  Write("real", "R-MIB DEFINITIONS ::= BEGIN real OBJECT IDENTIFIER ::= { enterprises 1 } END");
  std::filesystem::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "o") << "O-MIB DEFINITIONS ::= BEGIN linked OBJECT IDENTIFIER ::= { enterprises 2 } END";
  std::filesystem::create_symlink(dir_ / "outside" / "o", dir_ / "src" / "filelink");
  std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "src" / "folderlink");
  ASSERT_EQ(mkfifo((dir_ / "src" / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(Compile(), 1);
  EXPECT_EQ(OidOf("linked"), "none");
  EXPECT_EQ(OidOf("real"), "1.3.6.1.4.1.1");
}

}  // namespace
