// The MIB text parser over tricky constructs: comments, tokens, signed
// numbers, the recognised patterns, LAST-UPDATED and the text hash.
#include "mibs/parse/mib_parser.h"

#include <gtest/gtest.h>

namespace {

std::vector<MibDefinition> Parse(const std::string& text, std::string* module = nullptr,
                                 MibImportMap* imports = nullptr) {
  std::vector<MibDefinition> defs;
  ParseMibModule(text, module, &defs, imports);
  return defs;
}

std::string Components(const MibDefinition& d) {
  std::string out;
  for (const MibOidComponent& c : d.components) out += "[" + c.name + ":" + std::to_string(c.arc) + "]";
  return out;
}

std::string Enums(const MibDefinition& d) {
  std::string out;
  for (const MibEnumItem& e : d.enums) out += std::to_string(e.value) + "=" + e.label + ";";
  return out;
}

std::string TokenTexts(const std::string& text) {
  std::string out;
  for (const MibToken& t : MibTokenize(MibStripComments(text))) out += std::to_string(t.kind) + ":" + t.text + " ";
  return out;
}

TEST(MibParserTest, TokensAndCommentsFollowTheTextRules) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"OBJECT-TYPE mib-2 SNMPv2-SMI", "0:OBJECT-TYPE 0:mib-2 0:SNMPv2-SMI "},
      {"a ::= { b 1 }", "0:a 3:::= 3:{ 0:b 1:1 3:} "},
      {"a : : = b", "0:a 0:b "},
      {"x -- a comment\ny", "0:x 0:y "},
      {"x -- c -- y\nz", "0:x 0:y 0:z "},  // a second "--" ends the comment
      {"\"a -- b\" c", "2:a -- b 0:c "},    // no comment inside a string
      {"\"two\nlines\"", "2:two\nlines "},
      {"\"open", "2:open "},
      {"(-1..10)", "3:( 1:-1 1:10 3:) "},  // a sign before a digit begins a signed number
      {"a-1 b", "0:a-1 0:b "},             // inside an identifier it continues the identifier
      {"5-3", "1:5 1:-3 "},
      {"- 3 [x] 'y' |", "1:3 0:x 0:y "},
      {"_under x", "0:_under 0:x "},
  };
  for (const Case& c : cases) EXPECT_EQ(TokenTexts(c.text), c.tokens) << c.text;
}

TEST(MibParserTest, ObjectTypeClausesAreRead) {
  const auto defs = Parse(
      "ifTable OBJECT-TYPE SYNTAX SEQUENCE OF IfEntry MAX-ACCESS not-accessible STATUS current "
      "DESCRIPTION \"x\" ::= { interfaces 2 }");
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].name, "ifTable");
  EXPECT_EQ(defs[0].type_name, "SEQUENCE");
  EXPECT_EQ(defs[0].syntax, "SEQUENCE OF IfEntry");
  EXPECT_EQ(defs[0].description, "x");
  EXPECT_TRUE(defs[0].is_object_type);
  EXPECT_EQ(Components(defs[0]), "[interfaces:-1][:2]");
  EXPECT_EQ(defs[0].module, "");
  EXPECT_EQ(defs[0].smi_version, 1);
}

TEST(MibParserTest, PatternsTable) {
  struct Case {
    const char* text;
    size_t count;
    const char* name;
    const char* components;
    const char* typeName;
    const char* enums;
    bool isType;
  } cases[] = {
      {"ifIndex OBJECT-TYPE SYNTAX Integer32 ::= { ifEntry 1 }", 1, "ifIndex", "[ifEntry:-1][:1]", "Integer32", "",
       false},
      {"org OBJECT IDENTIFIER ::= { iso 3 }", 1, "org", "[iso:-1][:3]", "", "", false},
      {"x OBJECT IDENTIFIER ::= { iso org(3) dod(6) 1 }", 1, "x", "[iso:-1][org:3][dod:6][:1]", "", "", false},
      {"IfEntry ::= SEQUENCE { ifIndex InterfaceIndex, ifDescr { x } } a OBJECT IDENTIFIER ::= { b 1 }", 1, "a",
       "[b:-1][:1]", "", "", false},
      {"Status ::= INTEGER { up(1), down(2) }", 1, "Status", "", "INTEGER", "1=up;2=down;", true},
      {"Octets ::= OCTET STRING (SIZE (4))", 1, "Octets", "", "OCTET", "", true},
      {"Oid ::= OBJECT IDENTIFIER (x)", 1, "Oid", "", "OBJECT", "", true},
      {"Plain ::= Integer32", 0, "", "", "", "", false},
      {"lower ::= INTEGER (0..5)", 0, "", "", "", "", false},  // a type starts upper-case
      {"t TRAP-TYPE ENTERPRISE x VARIABLES { a } ::= 6", 0, "", "", "", "", false},
      {"a OBJECT IDENTIFIER ::= { b 4294967296 }", 1, "a", "[b:-1][:-2]", "", "", false},
      {"a OBJECT IDENTIFIER ::= { b 4294967295 }", 1, "a", "[b:-1][:4294967295]", "", "", false},
      {"a OBJECT IDENTIFIER ::= { b -1 }", 1, "a", "[b:-1][:-2]", "", "", false},  // a signed arc is unreadable
      {"a OBJECT IDENTIFIER ::= { b x(-3) }", 1, "a", "[b:-1][x:-2]", "", "", false},
      {"a OBJECT-TYPE SYNTAX INTEGER { unknown(-1), ok(1) } ::= { b 1 }", 1, "a", "[b:-1][:1]", "INTEGER",
       "-1=unknown;1=ok;", false},
      {"a OBJECT-TYPE SYNTAX INTEGER ::= 5", 0, "", "", "", "", false},
      {"a OBJECT-TYPE SYNTAX INTEGER", 0, "", "", "", "", false},
      {"T ::= TEXTUAL-CONVENTION STATUS current SYNTAX BITS { a(0), b(1) }", 1, "T", "", "BITS", "0=a;1=b;", true},
  };
  for (const Case& c : cases) {
    const auto defs = Parse(c.text);
    ASSERT_EQ(defs.size(), c.count) << c.text;
    if (!c.count) continue;
    EXPECT_EQ(defs[0].name, c.name) << c.text;
    EXPECT_EQ(Components(defs[0]), c.components) << c.text;
    EXPECT_EQ(defs[0].type_name, c.typeName) << c.text;
    EXPECT_EQ(Enums(defs[0]), c.enums) << c.text;
    EXPECT_EQ(defs[0].is_type, c.isType) << c.text;
  }
}

TEST(MibParserTest, SignedNumbersKeepTheirSignInSyntaxText) {
  const auto defs = Parse("a OBJECT-TYPE SYNTAX Integer32 (-1..10) MAX-ACCESS read-only ::= { b 1 }");
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].syntax, "Integer32 -1 10");
  const auto e = Parse("a OBJECT-TYPE SYNTAX INTEGER { up(1), down(2) } ::= { b 1 }");
  EXPECT_EQ(e[0].syntax, "INTEGER up 1 down 2");
  const auto o = Parse("a OBJECT-TYPE SYNTAX OCTET STRING (SIZE (0..255)) UNITS \"s\" ::= { b 1 }");
  EXPECT_EQ(o[0].syntax, "OCTET STRING SIZE 0 255");
  EXPECT_TRUE(o[0].has_units);
}

TEST(MibParserTest, EntryParentIsCaseSensitive) {
  EXPECT_TRUE(Parse("ifIndex OBJECT-TYPE ::= { ifEntry 1 }")[0].parent_is_entry);
  EXPECT_FALSE(Parse("ifIndex OBJECT-TYPE ::= { ifentry 1 }")[0].parent_is_entry);
  EXPECT_TRUE(Parse("x OBJECT-TYPE ::= { Entry 1 }")[0].parent_is_entry);
  EXPECT_FALSE(Parse("x OBJECT-TYPE ::= { ntry 1 }")[0].parent_is_entry);
}

TEST(MibParserTest, ATextualConventionDoesNotTakeTheNextDefinitionsNamedNumbers) {
  const auto defs = Parse(
      "Foo ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION \"d\" SYNTAX OCTET STRING (SIZE (4))\n"
      "bar OBJECT-TYPE SYNTAX INTEGER { a(1) } MAX-ACCESS read-only ::= { x 1 }");
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].type_name, "OCTET");
  EXPECT_TRUE(defs[0].enums.empty());
  EXPECT_EQ(Enums(defs[1]), "1=a;");
}

TEST(MibParserTest, ModuleHeaderImportsAndVersion) {
  std::string module;
  MibImportMap imports;
  const auto defs = Parse(
      "IF-MIB DEFINITIONS ::= BEGIN\n"
      "IMPORTS MODULE-IDENTITY, OBJECT-TYPE, mib-2 FROM SNMPv2-SMI DisplayString FROM SNMPv2-TC\n"
      "  mib-2 FROM RFC1213-MIB;\n"
      "ifMIB MODULE-IDENTITY LAST-UPDATED \"200502150000Z\" ORGANIZATION \"x\" ::= { mib-2 31 }\n"
      "x MODULE-IDENTITY LAST-UPDATED \"199901010000Z\" ::= { mib-2 99 }\n"
      "ifDescr OBJECT-TYPE SYNTAX DisplayString ::= { ifEntry 2 }\nEND",
      &module, &imports);
  EXPECT_EQ(module, "IF-MIB");
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(imports.at("mib-2"), "RFC1213-MIB");  // the later FROM wins
  EXPECT_EQ(imports.at("DisplayString"), "SNMPv2-TC");
  EXPECT_EQ(imports.count("FROM"), 0u);
  for (const MibDefinition& d : defs) {
    EXPECT_EQ(d.module, "IF-MIB");
    EXPECT_EQ(d.smi_version, 2);
    EXPECT_EQ(d.last_updated, 200502150000);  // only the first MODULE-IDENTITY counts
  }
  EXPECT_EQ(defs[2].type_module, "SNMPv2-TC");
}

TEST(MibParserTest, AnImportsClauseWithoutItsSemicolonTakesTheRest) {
  MibImportMap imports;
  std::string module;
  const auto defs = Parse("M DEFINITIONS ::= BEGIN IMPORTS a FROM B c x OBJECT IDENTIFIER ::= { a 1 } END", &module,
                          &imports);
  EXPECT_TRUE(defs.empty());
  EXPECT_EQ(imports.at("a"), "B");
  EXPECT_EQ(imports.size(), 1u);
  EXPECT_EQ(defs.size(), 0u);
}

TEST(MibParserTest, SmiVersionOneWithoutMarks) {
  const auto defs = Parse("M DEFINITIONS ::= BEGIN IMPORTS enterprises FROM RFC1155-SMI; a OBJECT IDENTIFIER ::= "
                          "{ enterprises 1 } END");
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].smi_version, 1);
  EXPECT_EQ(Parse("SNMPv2-SMI DEFINITIONS ::= BEGIN a OBJECT IDENTIFIER ::= { b 1 } END")[0].smi_version, 2);
}

TEST(MibParserTest, LastUpdatedForms) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"200502150000Z", 200502150000}, {"0502150000Z", 0},        {"9502150000Z", 199502150000},
      {" 200502150000Z\n", 200502150000}, {"200502150000", 0},   {"2005021500000Z", 0},
      {"200513150000Z", 0},             {"200502320000Z", 0},    {"200502152400Z", 0},
      {"200502150060Z", 0},             {"21010101 0000Z", 0},   {"210101010000Z", 0},
      {"210001010000Z", 210001010000},  {"196912312359Z", 0},    {"20050215000aZ", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MibLastUpdatedValue(c.text), c.value) << c.text;
}

TEST(MibParserTest, TextHash) {
  EXPECT_EQ(MibTextHash(""), 0x14650FB0739D0383ull);
  EXPECT_EQ(MibTextHashHex(""), "14650fb0739d0383");
  // One byte by hand: (start ^ 'a') * prime.
  EXPECT_EQ(MibTextHash("a"), (0x14650FB0739D0383ull ^ 0x61) * 0x100000001B3ull);
  EXPECT_NE(MibTextHash("a -- one\n"), MibTextHash("a -- two\n"));
  std::vector<MibDefinition> defs;
  const std::string text = "a OBJECT IDENTIFIER ::= { b 1 }";
  ParseMibModule(text, nullptr, &defs, nullptr);
  EXPECT_EQ(defs[0].text_hash, MibTextHash(text));
  EXPECT_EQ(MibTextHashHex(text).size(), 16u);
}

TEST(MibParserTest, UnclosedEnumerationsEndAtTheNextAssignment) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "T" + std::to_string(i) + " ::= TEXTUAL-CONVENTION SYNTAX INTEGER { a(1) ";
  const auto defs = Parse(text);
  ASSERT_EQ(defs.size(), 20000u);
  for (const MibDefinition& d : defs) ASSERT_EQ(Enums(d), "1=a;") << d.name;
  const auto typed = Parse("Foo ::= INTEGER { a(1) Bar ::= INTEGER { b(2) }");
  ASSERT_EQ(typed.size(), 2u);
  EXPECT_EQ(Enums(typed[0]), "1=a;");
  EXPECT_EQ(typed[1].name, "Bar");
  EXPECT_EQ(Enums(typed[1]), "2=b;");
}

TEST(MibParserTest, ManyDefinitionsWithoutABracedValueRecordNothing) {
  std::string text = "M DEFINITIONS ::= BEGIN\n";
  for (int i = 0; i < 50000; ++i) text += "a OBJECT-TYPE SYNTAX INTEGER { x(1) } ";
  const auto none = Parse(text + "::= 5 last OBJECT IDENTIFIER ::= { iso 1 }");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].name, "last");
  EXPECT_TRUE(Parse(text).empty());
  // A failing clause scan still reads the module's first LAST-UPDATED.
  const auto dated = Parse("x OBJECT-TYPE y MODULE-IDENTITY LAST-UPDATED \"200502150000Z\" ::= 5 "
                           "z OBJECT IDENTIFIER ::= { iso 1 }");
  ASSERT_EQ(dated.size(), 1u);
  EXPECT_EQ(dated[0].last_updated, 200502150000);
}

TEST(MibParserTest, EmptyAndOutputsOptional) {
  std::string module = "old";
  MibImportMap imports = {{"x", "y"}};
  ParseMibModule("123 ;;", &module, nullptr, &imports);
  EXPECT_EQ(module, "");
  EXPECT_TRUE(imports.empty());
  std::vector<MibDefinition> defs(3);
  ParseMibModule("", nullptr, &defs, nullptr);
  EXPECT_TRUE(defs.empty());
}

}  // namespace
