// Resolution across modules, through whole compiles of small source
// folders: same file, imports, vendor folders and their copies, known names
// from a shipped store, built-in roots, cycles, type chains and the choice
// among objects at one identifier.
#include <gtest/gtest.h>

#include "mibs/resolve/mib_resolver.h"
#include "mibs/resolve/mib_source_attrs.h"
#include "tests/mibs/mib_store_fixture.h"

namespace {

using nvtest::MibStoreFixture;

std::string Module(const std::string& name, const std::string& body) {
  return name + " DEFINITIONS ::= BEGIN\n" + body + "\nEND\n";
}

class MibResolutionTest : public MibStoreFixture {};

TEST_F(MibResolutionTest, SameFileDefinitionOutranksTheBuiltInRoot) {
  Write("own.mib", Module("OWN-MIB", "enterprises OBJECT IDENTIFIER ::= { iso 99 }\n"
                                     "a OBJECT IDENTIFIER ::= { enterprises 9 }"));
  Write("plain.mib", Module("PLAIN-MIB", "b OBJECT IDENTIFIER ::= { enterprises 9 }"));
  ASSERT_GE(Compile(), 0);
  EXPECT_EQ(OidOf("a"), "1.99.9");
  EXPECT_EQ(OidOf("b"), "1.3.6.1.4.1.9");
}

TEST_F(MibResolutionTest, ImportsAreFollowedThroughTheImportedModulesImports) {
  Write("a.mib", Module("A-MIB", "IMPORTS foo FROM B-MIB;\nx OBJECT IDENTIFIER ::= { foo 1 }"));
  Write("b.mib", Module("B-MIB", "IMPORTS foo FROM C-MIB;"));
  Write("c.mib", Module("C-MIB", "foo OBJECT IDENTIFIER ::= { iso 5 }"));
  Write("d.mib", Module("D-MIB", "foo OBJECT IDENTIFIER ::= { iso 6 }\ny OBJECT IDENTIFIER ::= { foo 1 }"));
  ASSERT_GE(Compile(), 0);
  EXPECT_EQ(OidOf("x"), "1.5.1");
  EXPECT_EQ(OidOf("y"), "1.6.1");
}

TEST_F(MibResolutionTest, EachVendorCopyResolvesWithinItsOwnFolder) {
  const std::string a = Module("A-MIB", "IMPORTS foo FROM B-MIB;\nx OBJECT IDENTIFIER ::= { foo 1 }");
  Write("v1/A-MIB", a);
  Write("v2/A-MIB", a);
  Write("v1/B-MIB", Module("B-MIB", "foo OBJECT IDENTIFIER ::= { enterprises 1 }"));
  Write("v2/B-MIB", Module("B-MIB", "foo OBJECT IDENTIFIER ::= { enterprises 2 }"));
  ASSERT_GE(Compile(), 0);
  std::vector<std::string> oids;
  const auto all = Objects();
  for (auto [it, end] = all.equal_range("x"); it != end; ++it) oids.push_back(it->second.oid);
  EXPECT_EQ(oids, (std::vector<std::string>{"1.3.6.1.4.1.1.1", "1.3.6.1.4.1.2.1"}));
}

TEST_F(MibResolutionTest, TheSameVendorFolderIsPreferredOverAnotherFolder) {
  Write("acme/X-MIB", Module("X-MIB", "x OBJECT IDENTIFIER ::= { base 1 }"));
  Write("acme/BASE", Module("BASE-MIB", "base OBJECT IDENTIFIER ::= { enterprises 10 }"));
  Write("zeta/BASE", Module("BASE-MIB", "base OBJECT IDENTIFIER ::= { enterprises 20 }"));
  ASSERT_GE(Compile(), 0);
  EXPECT_EQ(OidOf("x"), "1.3.6.1.4.1.10.1");  // code 5, though zeta's is the last definition
}

TEST_F(MibResolutionTest, StandardsTrackCopyIsPreferred) {
  Write("libsmi/ietf/S", Module("S-MIB", "base OBJECT IDENTIFIER ::= { mib-2 7 }"));
  Write("other/S", Module("T-MIB", "base OBJECT IDENTIFIER ::= { mib-2 8 }"));
  Write("vendor/X", Module("X-MIB", "x OBJECT IDENTIFIER ::= { base 1 }"));
  ASSERT_GE(Compile(), 0);
  EXPECT_EQ(OidOf("x"), "1.3.6.1.2.1.7.1");
}

TEST_F(MibResolutionTest, KnownNamesFromTheShippedStoreResolveImports) {
  Write("IF-MIB", Module("IF-MIB", "ifEntry OBJECT IDENTIFIER ::= { mib-2 2 2 1 }"));
  ASSERT_GE(Compile(nullptr, Store("shipped.db")), 0);
  std::filesystem::remove_all(Src());
  Write("up.mib", Module("UP-MIB", "IMPORTS ifEntry FROM IF-MIB;\nupCol OBJECT-TYPE SYNTAX Integer32 ::= { ifEntry 99 }"));
  sqlite3* shipped = OpenMibStoreReadOnly(Store("shipped.db").c_str());
  ASSERT_NE(shipped, nullptr);
  ASSERT_GE(Compile(shipped), 0);
  MibStoreClose(shipped);
  EXPECT_EQ(OidOf("upCol"), "1.3.6.1.2.1.2.2.1.99");
  EXPECT_EQ(Objects().find("upCol")->second.isColumn, 1);
  // Without the shipped store the name stays unresolved.
  ASSERT_GE(Compile(), 0);
  EXPECT_EQ(OidOf("upCol"), "none");
  EXPECT_EQ(stats_.unresolved, 1);
}

TEST_F(MibResolutionTest, SeedHoldsBackStandardTreesAndSkipsRootPlainNames) {
  Write("S", Module("S-MIB", "enterprises OBJECT IDENTIFIER ::= { iso 77 }\n"
                             "dup OBJECT IDENTIFIER ::= { mib-2 2 2 1 1 }"));
  Write("V", Module("V-MIB", "dup OBJECT IDENTIFIER ::= { enterprises 5 }"));
  ASSERT_GE(Compile(nullptr, Store("shipped.db")), 0);
  sqlite3* shipped = OpenMibStoreReadOnly(Store("shipped.db").c_str());
  ASSERT_NE(shipped, nullptr);
  std::vector<MibDefinition> defs(2);
  defs[0].components = {{"enterprises", -1}, {"", 1}};
  defs[1].components = {{"dup", -1}, {"", 1}};
  MibKnownNames known;
  MibSeedFromStore(shipped, defs, &known);
  MibStoreClose(shipped);
  const MibKnownNames expected = {
      {"S-MIB\x1f" "dup", "1.3.6.1.2.1.2.2.1.1"},
      {"dup", "1.3.6.1.4.1.5"},
      {"V-MIB\x1f" "dup", "1.3.6.1.4.1.5"},
      {"S-MIB\x1f" "enterprises", "1.77"},
      {"dup", "1.3.6.1.2.1.2.2.1.1"},  // under a standard tree: held back to the end, so it wins
  };
  EXPECT_EQ(known, expected);
}

TEST_F(MibResolutionTest, UnresolvableDefinitionsAreCounted) {
  Write("m", Module("M-MIB",
                    "a OBJECT IDENTIFIER ::= { b 1 }\n"
                    "b OBJECT IDENTIFIER ::= { a 1 }\n"
                    "c OBJECT IDENTIFIER ::= { a 2 }\n"
                    "d OBJECT IDENTIFIER ::= { 1 foo 2 }\n"
                    "e OBJECT IDENTIFIER ::= { nowhere 1 }\n"
                    "f OBJECT IDENTIFIER ::= { }\n"
                    "g OBJECT IDENTIFIER ::= { iso 4294967296 }\n"
                    "T ::= TEXTUAL-CONVENTION STATUS current SYNTAX Integer32\n"
                    "ok OBJECT IDENTIFIER ::= { iso 1 }"));
  EXPECT_EQ(Compile(), 1);
  EXPECT_EQ(stats_.resolved, 1);
  EXPECT_EQ(stats_.unresolved, 8);
  EXPECT_EQ(Objects().size(), 1u);
}

TEST_F(MibResolutionTest, AVeryLongChainOfNamesEndsUnresolvedInsteadOfCrashing) {
  // Each name hangs below the next one, the root of the chain last: the
  // names up to 128 arcs resolve, the first one over is named once.
  std::string body;
  const int n = 3000;
  for (int i = 0; i < n - 1; ++i)
    body += "n" + std::to_string(i) + " OBJECT IDENTIFIER ::= { n" + std::to_string(i + 1) + " 1 }\n";
  body += "n" + std::to_string(n - 1) + " OBJECT IDENTIFIER ::= { iso 1 }\n";
  Write("chain", Module("CHAIN-MIB", body));
  EXPECT_EQ(Compile(), 127);
  EXPECT_EQ(stats_.unresolved, n - 127);
  EXPECT_EQ(OidOf("n" + std::to_string(n - 1)), "1.1");
  EXPECT_EQ(OidOf("n" + std::to_string(n - 127)), "1.1" + [] {
    std::string s;
    for (int i = 0; i < 126; ++i) s += ".1";
    return s;
  }());
  EXPECT_EQ(OidOf("n" + std::to_string(n - 128)), "none");
  EXPECT_EQ(stats_.notes,
            (std::vector<std::string>{"The identifier of CHAIN-MIB::n2872 has more than 128 arcs, the most an SNMP "
                                      "identifier may have; it and the names below it are not resolved."}));
}

// A long chain written root first, each name one arc below the last (as a
// small upload can hold): every identifier stays within 128 arcs, so the
// compile neither grows with the square of the chain nor walks it again
// for each name below the first one over.
TEST_F(MibResolutionTest, AChainWrittenRootFirstStopsAtTheArcLimit) {
  std::string body = "c0 OBJECT IDENTIFIER ::= { iso 1 }\n";
  const int n = 20000;
  for (int i = 1; i < n; ++i)
    body += "c" + std::to_string(i) + " OBJECT IDENTIFIER ::= { c" + std::to_string(i - 1) + " 1 }\n";
  Write("chain", Module("ROOT-FIRST-MIB", body));
  EXPECT_EQ(Compile(), 127);
  EXPECT_EQ(stats_.unresolved, n - 127);
  EXPECT_EQ(OidOf("c126").size(), std::string("1.1").size() + 126 * 2);
  EXPECT_EQ(OidOf("c127"), "none");
  ASSERT_EQ(stats_.notes.size(), 1u);
  EXPECT_NE(stats_.notes[0].find("ROOT-FIRST-MIB::c127 has more than 128 arcs"), std::string::npos)
      << stats_.notes[0];
}

TEST_F(MibResolutionTest, TypeChainsGiveNamedNumbersAndBaseTypes) {
  Write("tc", Module("TC-MIB", "DisplayString ::= TEXTUAL-CONVENTION STATUS current SYNTAX OCTET STRING (SIZE (0..255))\n"
                               "Status ::= TEXTUAL-CONVENTION STATUS current SYNTAX INTEGER { up(1), down(2) }\n"
                               "MyStatus ::= TEXTUAL-CONVENTION STATUS current SYNTAX Status"));
  Write("obj", Module("OBJ-MIB",
                      "IMPORTS DisplayString, MyStatus FROM TC-MIB;\n"
                      "name OBJECT-TYPE SYNTAX DisplayString MAX-ACCESS read-only ::= { enterprises 1 1 }\n"
                      "state OBJECT-TYPE SYNTAX MyStatus MAX-ACCESS read-only ::= { enterprises 1 2 }\n"
                      "odd OBJECT-TYPE SYNTAX NoSuchType MAX-ACCESS read-only ::= { enterprises 1 3 }\n"
                      "cnt OBJECT-TYPE SYNTAX Counter32 MAX-ACCESS read-only ::= { enterprises 1 4 }\n"
                      "tbl OBJECT-TYPE SYNTAX SEQUENCE OF X MAX-ACCESS not-accessible ::= { enterprises 1 5 }"));
  ASSERT_GE(Compile(), 0);
  const auto all = Objects();
  EXPECT_EQ(all.find("name")->second.baseType, "OCTET STRING");
  EXPECT_EQ(all.find("state")->second.enums, "1=up;2=down");
  EXPECT_EQ(all.find("state")->second.baseType, "INTEGER");
  EXPECT_EQ(all.find("odd")->second.baseType, "NoSuchType");
  EXPECT_EQ(all.find("cnt")->second.baseType, "Counter32");
  EXPECT_EQ(all.find("tbl")->second.baseType, "SEQUENCE");
}

TEST_F(MibResolutionTest, ALoopOfTypesEnds) {
  Write("m", Module("M-MIB", "A ::= TEXTUAL-CONVENTION STATUS current SYNTAX B\n"
                             "B ::= TEXTUAL-CONVENTION STATUS current SYNTAX A\n"
                             "x OBJECT-TYPE SYNTAX A ::= { enterprises 1 }"));
  ASSERT_GE(Compile(), 0);
  const auto all = Objects();
  // Cut after eight steps down the chain, at a definition whose type is B.
  EXPECT_EQ(all.find("x")->second.baseType, "B");
  EXPECT_EQ(all.find("x")->second.enums, "");
}

TEST_F(MibResolutionTest, OneObjectPerIdentifier) {
  // Named numbers win over none; otherwise the first row stays.
  Write("a", Module("A-MIB", "x OBJECT-TYPE SYNTAX Integer32 ::= { enterprises 1 }\n"
                             "y OBJECT-TYPE SYNTAX Integer32 DESCRIPTION \"one\" ::= { enterprises 2 }"));
  Write("b", Module("B-MIB", "xx OBJECT-TYPE SYNTAX INTEGER { on(1) } ::= { enterprises 1 }\n"
                             "y OBJECT-TYPE SYNTAX Integer32 DESCRIPTION \"two\" ::= { enterprises 2 }"));
  ASSERT_GE(Compile(), 0);
  const auto all = Objects();
  EXPECT_EQ(all.count("x"), 0u);
  EXPECT_EQ(all.find("xx")->second.enums, "1=on");
  ASSERT_EQ(all.count("y"), 1u);
  EXPECT_EQ(all.find("y")->second.module, "A-MIB");
}

TEST_F(MibResolutionTest, DuplicateStagesOnRows) {
  std::vector<MibDefinition> defs(3);
  defs[0].name = "p";
  defs[0].smi_version = 1;
  defs[1].name = "q";
  defs[1].smi_version = 2;
  defs[2].name = "r";
  defs[2].smi_version = 2;
  defs[2].standards_track = 1;
  auto row = [](const char* oid, const char* name, int def) {
    MibObjectRow r;
    r.oid = oid;
    r.name = name;
    r.base_type = "Integer32";
    r.definition_index = def;
    return r;
  };
  // SMI decides between p and q; the standards track before that picks r.
  std::vector<MibObjectRow> rows = {row("1.1", "p", 0), row("1.1", "q", 1), row("1.2", "p", 0)};
  ResolveDuplicateOids(&rows, defs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "q");
  EXPECT_EQ(rows[1].oid, "1.2");
  rows = {row("1.1", "p", 0), row("1.1", "q", 1), row("1.1", "r", 2)};
  ResolveDuplicateOids(&rows, defs);
  EXPECT_EQ(rows.at(0).name, "r");
  // Without duplicates nothing changes, order included.
  rows = {row("1.3", "b", -1), row("1.1", "a", -1)};
  ResolveDuplicateOids(&rows, defs);
  EXPECT_EQ(rows[0].name, "b");
  EXPECT_EQ(rows[1].name, "a");
}

TEST_F(MibResolutionTest, NameRanksAndModuleIds) {
  Write("a", Module("A-MIB", "dup OBJECT IDENTIFIER ::= { enterprises 1 }"));
  Write("b", Module("B-MIB", "dup OBJECT IDENTIFIER ::= { enterprises 2 }\n"
                             "two OBJECT IDENTIFIER ::= { enterprises 3 }"));
  ASSERT_EQ(Compile(), 3);
  const auto all = Objects();
  std::vector<int64_t> ranks;
  for (auto [it, end] = all.equal_range("dup"); it != end; ++it) ranks.push_back(it->second.nameRank);
  EXPECT_EQ(ranks, (std::vector<int64_t>{0, 1}));
  sqlite3* db = OpenMibStoreReadOnly(Store().c_str());
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, name FROM nrvn_s_mib_module ORDER BY id", -1, &st, nullptr), SQLITE_OK);
  std::vector<std::string> modules;
  while (sqlite3_step(st) == SQLITE_ROW) modules.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  MibStoreClose(db);
  EXPECT_EQ(modules, (std::vector<std::string>{"B-MIB", "A-MIB"}));
}

TEST_F(MibResolutionTest, TypeRowsAreSharedAndNumberedByUse) {
  Write("a", Module("A-MIB", "one OBJECT-TYPE SYNTAX Counter32 ::= { enterprises 1 }\n"
                             "two OBJECT-TYPE SYNTAX Integer32 ::= { enterprises 2 }\n"
                             "three OBJECT-TYPE SYNTAX Integer32 ::= { enterprises 3 }\n"
                             "col OBJECT-TYPE SYNTAX Integer32 ::= { xEntry 1 }\n"
                             "xEntry OBJECT IDENTIFIER ::= { enterprises 4 }"));
  ASSERT_EQ(Compile(), 5);
  sqlite3* db = OpenMibStoreReadOnly(Store().c_str());
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, is_column, syntax FROM nrvn_s_mib_type ORDER BY id", -1, &st, nullptr),
            SQLITE_OK);
  std::vector<std::string> types;
  while (sqlite3_step(st) == SQLITE_ROW)
    types.push_back(std::to_string(sqlite3_column_int(st, 1)) + " " +
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
  sqlite3_finalize(st);
  EXPECT_EQ(Meta(db, "types"), "4");
  MibStoreClose(db);
  // Integer32 serves two objects; the others one each, in order of first use.
  EXPECT_EQ(types, (std::vector<std::string>{"0 Integer32", "0 Counter32", "1 Integer32", "0 "}));
}

TEST(MibSourceAttrsTest, PathRules) {
  struct Case {
    const char* path;
    bool track, body;
    const char* vendor;
    const char* folder;
    const char* family;
  } cases[] = {
      {"/IF-MIB", false, false, "", "", ""},
      {"/Cisco/CISCO-SMI", false, false, "cisco", "cisco", ""},
      {"/libsmi/ietf/IF-MIB", true, true, "libsmi", "libsmi\\ietf", ""},
      {"/x/LibSmi/IANA/y/IF-MIB", true, true, "x", "x\\libsmi\\iana\\y", ""},
      {"/libsmi/ietf", false, false, "libsmi", "libsmi", ""},  // ietf is the file name there
      {"/opensource-pack/Nokia/A", false, false, "nokia", "opensource-pack\\nokia", "alcatel-nokia"},
      {"/opensource-pack/A", false, false, "", "opensource-pack", ""},
      {"\\alcatel-ent1\\A", false, false, "alcatel-ent1", "alcatel-ent1", "alcatel-nokia"},
      {"//IEEE/802/LLDP", false, true, "ieee", "ieee\\802", ""},
      {"/ieee8021/LLDP", false, false, "ieee8021", "ieee8021", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsStandardsTrackPath(c.path), c.track) << c.path;
    EXPECT_EQ(IsStandardsBodyPath(c.path), c.body) << c.path;
    EXPECT_EQ(MibVendorFolder(c.path), c.vendor) << c.path;
    EXPECT_EQ(MibFolderPath(c.path), c.folder) << c.path;
    EXPECT_EQ(MibVendorFamily(c.path), c.family) << c.path;
  }
  EXPECT_EQ(MibModuleHashKey("IF-MIB", 0x1234), std::string("IF-MIB\x1f") + "0000000000001234");
}

}  // namespace
