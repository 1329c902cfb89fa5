// The product schema: the table ladder and the index pass that bring a
// database up to the product's 41 tables and 26 indexes, creating only what
// is missing (never altering or dropping), so a database made by an earlier
// build gains the indexes added since at its next start. Run at start-up
// before other threads use the CDBU; they take no lock of their own.
#pragma once

#include <string>

class CDBU;

// 0 when every table is present afterwards; 1 on a null CDBU, an unknown
// dialect, or when checking or creating at least one table failed.
int CreateAllTablesIfNeeded(CDBU* db);
// The same convention over the indexes.
int CreateAllIndexesIfNeeded(CDBU* db);

// Table and index names in creation order, for checks and tools.
int SchemaTableCount();
const char* SchemaTableName(int i);
int SchemaIndexCount();
const char* SchemaIndexName(int i);
// The statements the passes send for table or index i in a dialect: the
// CREATE and the existence query. 0, or -1 for an index out of range.
int SchemaTableSql(int i, int dialect, std::string* create, std::string* exists);
int SchemaIndexSql(int i, int dialect, std::string* create, std::string* exists);
