// The later columns of the product tables that a database made by an older
// release lacks, and the per-dialect statements that add them. The one list
// of such columns; table creation itself is storage's.
#pragma once

#include <string>

// Rows of the upgrade table.
int ColumnUpgradeCount();
// The table-exists query, the column-exists query and the ALTER statement of
// row i in a dialect. 0, or -1 for a row or dialect out of range.
int ColumnUpgradeSql(int i, int dialect, std::string* tableExists, std::string* columnExists, std::string* alter);
