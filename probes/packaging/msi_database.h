// The installer database's pieces as this writer produces them: the string
// pool, column types, cells and column-major table streams, the encoded
// stream names, and the SummaryInformation property set. Which tables and
// rows a package holds is the probe installer's business (probe_msi.h); the
// container is the compound file writer's (compound_file.h). No reader.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The strings of one database: id 0 is the null or empty string, the first
// string added gets id 1. Texts compare byte for byte.
struct MsiStringPool {
  std::vector<std::string> strings;  // strings[id - 1]
  std::unordered_map<std::string, uint16_t> ids;
};

// The id of text, adding it when new; 0 for the empty text, never added.
uint16_t MsiStringPoolAdd(MsiStringPool* pool, const std::string& text);
// The "_StringData" and "_StringPool" stream contents of the pool.
void MsiStringPoolWrite(const MsiStringPool& pool, std::string* stringData, std::string* stringPool);

// Column type values: a string of width (0 unlimited), a 2-byte and a
// 4-byte integer.
uint16_t MsiColumnTypeString(int width, bool nullable, bool key);
uint16_t MsiColumnTypeI2(bool nullable, bool key);
uint16_t MsiColumnTypeI4(bool nullable);

// One cell of a table row.
struct MsiCell {
  enum Kind : uint8_t { kString, kInteger };
  Kind kind = kInteger;
  uint16_t string_id = 0;
  bool null = true;
  int32_t value = 0;
  uint8_t width = 4;

  // A string cell, its text interned; the empty text is the null cell.
  static MsiCell String(MsiStringPool* pool, const std::string& text);
  static MsiCell I2(int32_t value);
  static MsiCell I4(int32_t value);
  static MsiCell NullI4();
};

struct MsiColumn {
  std::string name;
  uint16_t type = 0;
};

// One table: its columns in order and its rows, each a cell per column.
struct MsiTable {
  std::string name;
  std::vector<MsiColumn> columns;
  std::vector<std::vector<MsiCell>> rows;
};

// The table's stream: column by column, the cells of all rows in row order.
void MsiTableStreamWrite(const MsiTable& table, std::string* out);

// The encoded stream name of text, with the table prefix when table is set.
std::u16string MsiStreamName(const std::string& text, bool table);
// The text as UTF-16 code units, one per byte.
std::u16string MsiPlainStreamName(const std::string& text);

// The SummaryInformation stream: code page 1252, the title, subject, author,
// template, revision number (the package code) and the installer's version,
// source and security values.
std::string MsiSummaryInfo(const std::string& packageCode, const std::string& subject,
                           const std::string& templateText);
