// The built-in catalog as fixed lists: the collection methods with their
// settings forms and the three lists of built-in sensor types, each row with
// its sub-category. Data only; writing it into the database is the seed's.
#pragma once

#include <string>

// One entry of a method's settings form.
struct catalog_form_field_t {
  const char* key;
  const char* label;
  const char* type;  // text, number, checkbox, select or secret (drawn as a password input)
  const char* def;
  const char* options;
  bool required;
};

// One built-in collection method.
struct catalog_method_t {
  const char* code;
  const char* name;
  const char* detailKind;      // snmp, wmi or config
  const char* credentialType;  // empty for none
  const catalog_form_field_t* fields;
  int fieldCount;
};

// First list: SNMP and WMI sensor types (WMI ones in root\cimv2).
struct catalog_address_type_t {
  const char* code;
  const char* name;
  const char* method;
  const char* valueType;
  const char* unit;
  int interval;
  const char* oid;
  const char* indexOid;
  int walk;
  const char* wmiClass;
  const char* wmiProperty;
  int hasWarn;
  double warn;
  int hasCrit;
  double crit;
  const char* settings;
  const char* op;  // empty means ">"
  const char* wmiFilter;
  const char* subcategory;
};

// Second list: WMI sensor types with their own namespace.
struct catalog_wmi_type_t {
  const char* code;
  const char* name;
  const char* valueType;
  const char* unit;
  int interval;
  const char* wmiNamespace;
  const char* wmiClass;
  const char* wmiProperty;
  const char* wmiFilter;
  const char* settings;
  const char* op;
  int hasWarn;
  double warn;
  int hasCrit;
  double crit;
  const char* subcategory;
};

// Third list: sensor types configured by their settings text alone.
struct catalog_config_type_t {
  const char* code;
  const char* name;
  const char* method;
  const char* valueType;
  const char* unit;
  int interval;
  const char* settings;
  const char* op;
  int hasWarn;
  double warn;
  int hasCrit;
  double crit;
  const char* subcategory;
};

int CatalogMethodCount();
const catalog_method_t& CatalogMethodAt(int index);
// The method's config_schema text: entries joined by ';', fields by '|'.
std::string CatalogMethodForm(const catalog_method_t& method);

int CatalogAddressTypeCount();
const catalog_address_type_t& CatalogAddressTypeAt(int index);
int CatalogWmiTypeCount();
const catalog_wmi_type_t& CatalogWmiTypeAt(int index);
int CatalogConfigTypeCount();
const catalog_config_type_t& CatalogConfigTypeAt(int index);

// The built-in pair of a sensor code; false for any code not in the lists.
bool CatalogCategoryOf(const std::string& code, std::string* category, std::string* subcategory);

// The value printed with "%g" (1e+06, 0.05, 80).
std::string FormatDoubleG(double value);
