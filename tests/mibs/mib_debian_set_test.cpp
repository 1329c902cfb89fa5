// The Debian MIB set (third_party/mibs, unpacked by scripts/prepare.d/mibs.sh)
// compiled and held against snmptranslate over the same folders: every
// object both list has the same identifier, and sampled MODULE::name
// translations agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "tests/mibs/mib_store_fixture.h"
#include "tests/service/source_tree.h"

namespace {

using nvtest::MibStoreFixture;

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class MibDebianSetTest : public MibStoreFixture {
 protected:
  void SetUp() override {
    MibStoreFixture::SetUp();
    set_ = nvtest::SourceFile("third_party/mibs");
    ASSERT_TRUE(std::filesystem::is_directory(set_ + "/libsnmp-base"))
        << set_ << " is missing: run scripts/prepare.d/mibs.sh";
    std::string folders = set_;
    for (const auto& e : std::filesystem::recursive_directory_iterator(set_))
      if (e.is_directory()) folders += ":" + e.path().string();
    translate_ = "snmptranslate -M '" + folders + "' -m ALL ";
  }
  std::string set_;
  std::string translate_;
};

TEST_F(MibDebianSetTest, CompiledIdentifiersAgreeWithSnmptranslate) {
  ASSERT_GT(Compile(nullptr, "", set_), 1500);
  sqlite3* db = OpenMibStoreReadOnly(Store().c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Meta(db, "schema_version"), "2");
  EXPECT_EQ(Meta(db, "oid_key"), "ber-arcs");
  EXPECT_GT(std::stoi(Meta(db, "modules")), 30);
  std::string name, suffix;
  size_t end = 0;
  ASSERT_TRUE(MibStoreLookupPrefix("1.3.6.1.2.1.1.1.0", db, &name, &suffix, nullptr, nullptr, nullptr, &end));
  EXPECT_EQ(name, "sysDescr");
  EXPECT_EQ(suffix, "0");
  EXPECT_EQ(end, 15u);
  MibStoreClose(db);

  std::map<std::string, std::set<std::string>> tz;
  std::istringstream lines(Output(translate_ + "-Tz 2>/dev/null"));
  const std::regex row("^\"([^\"]+)\"\\s+\"([0-9.]+)\"$");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) tz[m[1]].insert(m[2]);
  }
  ASSERT_GT(tz.size(), 1500u);
  const auto objects = Objects();
  size_t both = 0;
  std::set<std::string> storeOnly;
  for (const auto& [n, o] : objects) {
    auto it = tz.find(n);
    if (it == tz.end()) {
      storeOnly.insert(n);
      continue;
    }
    ++both;
    EXPECT_TRUE(it->second.count(o.oid)) << n << " " << o.oid;
  }
  EXPECT_GT(both, 1800u);
  EXPECT_TRUE(storeOnly.empty()) << *storeOnly.begin();
  std::set<std::string> tzOnly;
  for (const auto& [n, oids] : tz)
    if (!objects.count(n)) tzOnly.insert(n);
  // snmp# is snmptranslate's own node for the v1 trap prefix; the other
  // shares its identifier with kamailioNetTcpAsyncWqMax in KAMAILIO-MIB, and
  // the first object at an identifier is kept.
  EXPECT_EQ(tzOnly, (std::set<std::string>{"kamailioNetTcpAsyncWqBlkSize", "snmp#"}));
}

TEST_F(MibDebianSetTest, SampledModuleQualifiedNamesAgreeWithSnmptranslate) {
  ASSERT_GT(Compile(nullptr, "", set_), 1500);
  std::vector<std::pair<std::string, std::string>> all;  // MODULE::name, oid
  for (const auto& [n, o] : Objects()) all.emplace_back(o.module + "::" + n, o.oid);
  ASSERT_GT(all.size(), 1000u);
  std::vector<std::pair<std::string, std::string>> sample;
  for (size_t i = 0; i < 200; ++i) sample.push_back(all[i * all.size() / 200]);
  std::string args;
  for (const auto& s : sample) args += " '" + s.first + "'";
  std::istringstream out(Output(translate_ + "-On" + args + " 2>/dev/null"));
  std::vector<std::string> got;
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) got.push_back(line);
  ASSERT_EQ(got.size(), sample.size());
  for (size_t i = 0; i < sample.size(); ++i) EXPECT_EQ(got[i], "." + sample[i].second) << sample[i].first;
}

}  // namespace
