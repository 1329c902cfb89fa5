// Internal to the schema passes: one table as its name and its column list
// in MySQL type names, one index as its name, table and columns.
#pragma once

struct nv_table_def_t {
  const char* name;
  // "name TYPE [constraints], ..."; KEY = auto-numbered key. A last entry
  // "PRIMARY KEY (a,b)" (no space after its commas) is the table's key.
  const char* columns;
};

struct nv_index_def_t {
  const char* name;
  const char* table;
  const char* mysqlColumns;
  const char* otherColumns;  // null: the same as mysqlColumns
};

extern const nv_table_def_t kSchemaTables[];
extern const int kSchemaTableCount;
extern const nv_index_def_t kSchemaIndexes[];
extern const int kSchemaIndexCount;
