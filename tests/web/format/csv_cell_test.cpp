// The console's one CSV formula guard and quoting, as a table of cells a
// spreadsheet would take for a formula and cells it would not.
#include "web/format/csv_cell.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CsvCell, EveryFormulaStartIsGuardedAndOtherTextsAreKept) {
  struct Case {
    const char* field;
    bool formula;
    const char* cell;  // CsvCell's answer
  } cases[] = {
      {"=1+1", true, "'=1+1"},
      {"+1", true, "'+1"},
      {"-1", true, "'-1"},
      {"@SUM(A1)", true, "'@SUM(A1)"},
      {"\tx", true, "'\tx"},
      {"\rx", true, "\"'\rx\""},
      {" =1+1", true, "' =1+1"},
      {"   @x", true, "'   @x"},
      {"\t=cmd|' /C calc'!A0", true, "'\t=cmd|' /C calc'!A0"},
      {"\n+1", true, "\"'\n+1\""},
      {"\xEF\xBC\x9D" "1+1", true, "'\xEF\xBC\x9D" "1+1"},  // full-width equals
      {"\xEF\xBC\x8B" "1", true, "'\xEF\xBC\x8B" "1"},      // full-width plus
      {"\xEF\xBC\x8D" "1", true, "'\xEF\xBC\x8D" "1"},      // full-width hyphen-minus
      {"\xEF\xBC\xA0" "x", true, "'\xEF\xBC\xA0" "x"},      // full-width commercial at
      {" \xEF\xBC\x9D" "1", true, "' \xEF\xBC\x9D" "1"},
      {"=a,b", true, "\"'=a,b\""},
      {"a=b", false, "a=b"},
      {"core-1", false, "core-1"},
      {"  ", false, "  "},
      {"", false, ""},
      {"\xEF\xBC\xA1" "x", false, "\xEF\xBC\xA1" "x"},  // full-width A
      {"\xEF\xBC", false, "\xEF\xBC"},                  // a cut sequence
      {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.formula, CsvReadsAsFormula(c.field)) << c.field;
    EXPECT_EQ(c.cell, CsvCell(c.field)) << c.field;
    std::string quoted;
    CsvQuotedCellAppend(&quoted, c.field);
    EXPECT_EQ(std::string(c.formula ? "\"'" : "\"") , quoted.substr(0, c.formula ? 2 : 1)) << c.field;
  }
}

}  // namespace
