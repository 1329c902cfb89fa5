// Walk naming: the built-in table, precedence between the four sources, the
// value texts, and a bulk walk of the local snmpd named as snmpwalk names it.
#include "mibs/naming/mib_walk_naming.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "mibs/compile/mib_compiler.h"
#include "mibs/store/mib_store.h"
#include "protocols/snmp/snmp_message.h"
#include "protocols/snmp/snmp_requests.h"
#include "tests/service/source_tree.h"

namespace {

namespace fs = std::filesystem;

std::string Module(const std::string& name, const std::string& body) {
  return name + " DEFINITIONS ::= BEGIN\nIMPORTS enterprises, OBJECT-TYPE, Integer32 FROM SNMPv2-SMI;\n" + body +
         "END\n";
}

class MibWalkNamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("nv.mibwalk." + std::to_string(getpid()) + "." + info->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    for (sqlite3* db : open_) MibStoreClose(db);
    fs::remove_all(dir_);
  }
  // Compiles the texts (name -> text) into a store and opens it.
  sqlite3* Store(const std::string& tag, const std::map<std::string, std::string>& texts) {
    fs::path src = dir_ / tag;
    fs::create_directories(src);
    for (const auto& [name, text] : texts) std::ofstream(src / name) << text;
    std::string path = (dir_ / (tag + ".db")).string();
    EXPECT_GT(CompileMibStore(path.c_str(), src.c_str(), nullptr, nullptr), 0);
    sqlite3* db = OpenMibStoreReadOnly(path.c_str());
    EXPECT_NE(nullptr, db);
    open_.push_back(db);
    return db;
  }
  fs::path dir_;
  std::vector<sqlite3*> open_;
};

TEST(MibBuiltinTable, HoldsTheStandardRowsAndNamesTheLongestPrefix) {
  EXPECT_EQ(157u, MibBuiltinTable().size());
  std::string name, suffix;
  bool column = false;
  ASSERT_TRUE(MibBuiltinLookup("1.3.6.1.2.1.2.2.1.2.3", &name, &suffix, &column));
  EXPECT_EQ("ifDescr", name);
  EXPECT_EQ("3", suffix);
  EXPECT_TRUE(column);
  ASSERT_TRUE(MibBuiltinLookup("1.3.6.1.2.1.1.5.0", &name, &suffix, &column));
  EXPECT_EQ("sysName", name);
  EXPECT_EQ("0", suffix);
  EXPECT_FALSE(column);
  ASSERT_TRUE(MibBuiltinLookup("1.3.6.1.2.1.47", &name, &suffix, &column));
  EXPECT_EQ("entityPhysical", name);
  EXPECT_EQ("", suffix);
  ASSERT_TRUE(MibBuiltinLookup("1.3.6.1.4.1.9.9", &name, &suffix, nullptr));
  EXPECT_EQ("enterprises", name);
  EXPECT_EQ("9.9", suffix);
  EXPECT_FALSE(MibBuiltinLookup("1.3.6.1.2.10", &name, &suffix, nullptr));  // 1.3.6.1.2.1 is no prefix of it
  EXPECT_FALSE(MibBuiltinLookup("2.5", nullptr, nullptr, nullptr));
}

TEST_F(MibWalkNamingTest, PrecedenceOnEqualLengthAndLongerMatchesWin) {
  std::vector<MibObjectRow> none;
  sqlite3* uploaded = Store("up", {{"UP.mib", Module("UP-MIB", "upNode OBJECT IDENTIFIER ::= { enterprises 9 9 13 }\n")}});
  sqlite3* shippedSame =
      Store("ship", {{"SHIP.mib", Module("SHIP-MIB", "shipNode OBJECT IDENTIFIER ::= { enterprises 9 9 13 }\n")}});
  sqlite3* shippedLonger = Store(
      "ship2", {{"SHIP2.mib", Module("SHIP2-MIB", "shipNode OBJECT IDENTIFIER ::= { enterprises 9 9 13 }\n"
                                                  "shipLeaf OBJECT IDENTIFIER ::= { shipNode 1 }\n")}});
  std::string name, suffix;
  bool column = true;
  ASSERT_TRUE(MibLookupForWalk("1.3.6.1.4.1.9.9.13.1.4", none, &name, &suffix, &column, nullptr, nullptr, shippedSame,
                               uploaded));
  EXPECT_EQ("upNode", name);
  EXPECT_EQ("1.4", suffix);
  ASSERT_TRUE(MibLookupForWalk("1.3.6.1.4.1.9.9.13.1.4", none, &name, &suffix, &column, nullptr, nullptr,
                               shippedLonger, uploaded));
  EXPECT_EQ("shipLeaf", name);
  EXPECT_EQ("4", suffix);

  std::vector<MibObjectRow> product(2);
  product[0].oid = "1.3.6.1.4.1.9.9.13";
  product[0].name = "productNode";
  product[0].enums = "1=up;2=down";
  product[0].base_type = "INTEGER";
  product[1].oid = "1.3.6.1.4.1.9.9.1";  // text prefix of ...9.9.13 but not an OID prefix
  product[1].name = "wrongNode";
  std::string enums, base;
  ASSERT_TRUE(MibLookupForWalk("1.3.6.1.4.1.9.9.13.7", product, &name, &suffix, &column, &enums, &base, shippedSame,
                               uploaded));
  EXPECT_EQ("productNode", name);
  EXPECT_EQ("7", suffix);
  EXPECT_EQ("1=up;2=down", enums);
  EXPECT_EQ("INTEGER", base);

  // Without a source that knows more, the built-in table answers; nothing
  // at all for an OID outside every source.
  ASSERT_TRUE(MibLookupForWalk("1.3.6.1.2.1.2.2.1.2.3", none, &name, &suffix, &column, &enums, &base, nullptr, nullptr));
  EXPECT_EQ("ifDescr", name);
  EXPECT_EQ("3", suffix);
  EXPECT_TRUE(column);
  EXPECT_EQ("", enums);
  EXPECT_FALSE(MibLookupForWalk("1.2.840.1", none, &name, &suffix, &column, &enums, &base, nullptr, nullptr));
  EXPECT_EQ("", name);
  EXPECT_FALSE(column);
}

TEST(MibWalkValueText, TextsByKind) {
  auto vb = [](int32_t kind, int64_t number, std::string text = "", OidArcs oid = {}) {
    snmp_varbind_t v;
    v.kind = kind;
    v.number = number;
    v.text = std::move(text);
    v.oid = std::move(oid);
    return v;
  };
  struct {
    snmp_varbind_t v;
    std::string text;
  } cases[] = {
      {vb(snmp_varbind_t::kInteger, -5), "-5"},
      {vb(snmp_varbind_t::kCounter32, 4294967295LL), "4294967295"},
      {vb(snmp_varbind_t::kGauge32, 7), "7"},
      {vb(snmp_varbind_t::kTimeTicks, 12345), "12345"},
      {vb(snmp_varbind_t::kCounter64, -1), "18446744073709551615"},
      {vb(snmp_varbind_t::kOctetString, 0, "eth0"), "eth0"},
      {vb(snmp_varbind_t::kOctetString, 0, ""), ""},
      {vb(snmp_varbind_t::kOctetString, 0, std::string("\x00\x0a\xff", 3)), "00:0a:ff"},
      {vb(snmp_varbind_t::kOctetString, 0, std::string(40, '\x01')),
       [] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += i ? ":01" : "01";
         return s;
       }()},
      {vb(snmp_varbind_t::kOid, 0, "", {1, 3, 6, 1, 4294967295u}), "1.3.6.1.4294967295"},
      {vb(snmp_varbind_t::kIpAddress, 0, "10.1.2.3"), "10.1.2.3"},
      {vb(snmp_varbind_t::kNull, 0), ""},
      {vb(snmp_varbind_t::kNoSuch, 0), ""},
      {vb(snmp_varbind_t::kEndOfMibView, 0), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, MibWalkValueText(c.v)) << c.v.kind;
}

// The name and instance snmpwalk prints for each OID of a subtree.
std::map<std::string, std::string> SnmpwalkNames(const std::string& dirs, const std::string& target,
                                                 const std::string& community, const std::string& root) {
  std::map<std::string, std::string> out;
  for (const char* numeric : {"-On", "-OS"}) {
    std::string cmd = "timeout 20 snmpwalk -v2c -c '" + community + "' -M '" + dirs + "' -m ALL " + numeric +
                      " -Oq " + target + " " + root + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::vector<std::string> lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) {
      std::string line(buf);
      lines.push_back(line.substr(0, line.find(' ')));
    }
    pclose(p);
    static std::vector<std::string> oids;
    if (std::string(numeric) == "-On") {
      oids = lines;
    } else {
      for (size_t i = 0; i < lines.size() && i < oids.size(); ++i) {
        std::string named = lines[i];
        size_t colons = named.find("::");
        if (colons != std::string::npos) named = named.substr(colons + 2);
        out[oids[i].substr(oids[i][0] == '.' ? 1 : 0)] = named;
      }
    }
  }
  return out;
}

TEST_F(MibWalkNamingTest, BulkWalkOfTheLocalAgentIsNamedAsSnmpwalkNamesIt) {
  const char* port = getenv("NV_TEST_SNMP_PORT");
  const char* community = getenv("NV_TEST_SNMP_COMMUNITY");
  if (!port || !community) {
    const char* ci = getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "NV_TEST_SNMP_* not set under CI";
    GTEST_SKIP() << "no snmpd test agent (scripts/services.d/snmpd.sh)";
  }
  const std::string set = nvtest::SourceFile("third_party/mibs");
  ASSERT_TRUE(fs::is_directory(set)) << set;
  fs::create_directories(dir_);
  std::string shippedPath = (dir_ / "mibdefault.db").string();
  ASSERT_GT(CompileMibStore(shippedPath.c_str(), set.c_str(), nullptr, nullptr), 0);
  sqlite3* shipped = OpenMibStoreReadOnly(shippedPath.c_str());
  ASSERT_NE(nullptr, shipped);
  open_.push_back(shipped);
  std::string dirs;
  for (const auto& e : fs::directory_iterator(set)) dirs += (dirs.empty() ? "" : ":") + e.path().string();

  for (const char* root : {"1.3.6.1.2.1.1", "1.3.6.1.2.1.2.2"}) {
    SCOPED_TRACE(root);
    OidArcs arcs;
    std::stringstream ss(root);
    for (std::string arc; std::getline(ss, arc, '.');) arcs.push_back(static_cast<uint32_t>(std::stoul(arc)));
    SnmpVarbindList rows;
    ASSERT_GT(SnmpBulkWalk("127.0.0.1", atoi(port), community, 2000, arcs, 2000, 25, &rows, 0), 0);
    auto expected = SnmpwalkNames(dirs, "127.0.0.1:" + std::string(port), community, root);
    ASSERT_FALSE(expected.empty());
    size_t compared = 0;
    for (const auto& row : rows) {
      std::string oid;
      for (size_t i = 0; i < row.name.size(); ++i) oid += (i ? "." : "") + std::to_string(row.name[i]);
      auto it = expected.find(oid);
      if (it == expected.end()) continue;
      std::string name, suffix;
      ASSERT_TRUE(MibLookupForWalk(oid.c_str(), {}, &name, &suffix, nullptr, nullptr, nullptr, shipped, nullptr));
      EXPECT_EQ(it->second, suffix.empty() ? name : name + "." + suffix) << oid;
      ++compared;
    }
    EXPECT_GT(compared, 5u);
  }
}

}  // namespace
