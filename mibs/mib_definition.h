// The records the MIB text parser gives and the resolver turns into objects:
// one definition found in a module text, and one resolved object with its
// identifier, type columns and named numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One token of a module text.
struct MibToken {
  static constexpr int32_t kIdentifier = 0;
  static constexpr int32_t kNumber = 1;
  static constexpr int32_t kString = 2;
  static constexpr int32_t kPunctuation = 3;
  int32_t kind = kIdentifier;
  std::string text;  // a number keeps a leading minus sign when it has one
};

// One element of a braced OBJECT IDENTIFIER value.
struct MibOidComponent {
  static constexpr int64_t kReference = -1;   // a name without a number
  static constexpr int64_t kUnreadable = -2;  // a number that is not an unsigned 32-bit value
  std::string name;
  int64_t arc = kReference;
};

// One named number of an enumeration or of BITS.
struct MibEnumItem {
  int32_t value = 0;
  std::string label;
};

// Imported symbol to the module it is imported from.
using MibImportMap = std::map<std::string, std::string>;

// One definition of a module text.
struct MibDefinition {
  std::string name;
  std::string module;
  std::vector<MibOidComponent> components;
  bool is_object_type = false;
  bool parent_is_entry = false;
  bool is_type = false;
  std::string syntax;
  std::string type_name;
  std::vector<MibEnumItem> enums;
  std::string description;
  int32_t smi_version = 0;
  bool has_units = false;
  int64_t last_updated = 0;
  uint64_t text_hash = 0;
  std::string type_module;
  // Filled by the compiler from the file's path.
  int32_t standards_track = 0;
  int32_t vendor_folder_id = 0;
  int32_t folder_id = 0;
  int32_t standards_body = 0;
  int32_t vendor_family_id = 0;
};

// One resolved object.
struct MibObjectRow {
  std::string oid;  // dotted decimal
  std::string name;
  std::string module;
  int32_t is_column = 0;
  std::string syntax;
  std::string description;
  std::string enums;  // "1=up;2=down"
  std::string base_type;
  int32_t definition_index = -1;
};
