// A temp folder per test, module files written into it, compiles into a
// store and the store's objects read back through its view.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mibs/compile/mib_compiler.h"
#include "mibs/store/mib_store.h"

namespace nvtest {

struct MibStoreObject {
  std::string oid, module, enums, baseType, syntax;
  int isColumn = 0;
  int64_t nameRank = 0;
};

class MibStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("nv.mibs." + std::to_string(getpid()) + "." + info->test_suite_name() + "." + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "src");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Src() const { return (dir_ / "src").string(); }
  std::string Store(const std::string& name = "store.db") const { return (dir_ / name).string(); }

  void Write(const std::string& relative, const std::string& text) {
    const std::filesystem::path p = dir_ / "src" / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }

  int Compile(sqlite3* shipped = nullptr, const std::string& store = "", const std::string& folder = "") {
    const std::string target = store.empty() ? Store() : store;
    const std::string src = folder.empty() ? Src() : folder;
    stats_ = MibCompileStats();
    return CompileMibStore(target.c_str(), src.c_str(), shipped, &stats_);
  }

  // name to its objects, in OID key order.
  std::multimap<std::string, MibStoreObject> Objects(const std::string& store = "") {
    std::multimap<std::string, MibStoreObject> out;
    sqlite3* db = OpenMibStoreReadOnly((store.empty() ? Store() : store).c_str());
    EXPECT_NE(db, nullptr);
    if (!db) return out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT name, oid, module, enums, base_type, is_column, name_rank, syntax FROM "
                                 "nrvn_s_mib_object ORDER BY oid_key",
                                 -1, &st, nullptr),
              SQLITE_OK);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      auto text = [st](int i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      MibStoreObject o{text(1), text(2), text(3), text(4), text(7), sqlite3_column_int(st, 5),
                       sqlite3_column_int64(st, 6)};
      out.emplace(text(0), o);
    }
    sqlite3_finalize(st);
    MibStoreClose(db);
    return out;
  }

  std::string OidOf(const std::string& name, const std::string& store = "") {
    const auto all = Objects(store);
    auto it = all.find(name);
    return it == all.end() ? std::string("none") : it->second.oid;
  }

  static std::string Meta(sqlite3* db, const std::string& key) {
    sqlite3_stmt* st = nullptr;
    std::string out = "none";
    if (sqlite3_prepare_v2(db, "SELECT value FROM nrvn_s_mib_meta WHERE key = ?", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }

  std::filesystem::path dir_;
  MibCompileStats stats_;
};

}  // namespace nvtest
