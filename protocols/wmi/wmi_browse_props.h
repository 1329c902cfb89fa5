// What the WMI explorer reads out of WMI's answers, whatever the connection:
// the explorer group of a class (classes outside every group are not
// offered), the display text of a property value of any variant type, and
// the description of a class's properties -- CIM type, numeric and key
// flags, the "Units" qualifier and the property that names an instance.
// Keeps no state. Not the enumerator (wmi_browse.h) nor the answer's JSON
// (wmi_explore.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wmi/wmi_client.h"

// One property of an instance listing.
struct WmiPropertyEntry {
  std::string name;
  std::string cimtype;  // the CIM type name, without an array mark
  std::string units;    // the "Units" qualifier, may be empty
  bool numeric = false;
  bool key = false;
  std::vector<std::string> samples;  // the value text of every listed row
  std::vector<std::string> values;   // distinct non-empty texts, at most 9
  // filled when the answer renders the property
  std::string unit;
  std::string xform;
  std::vector<std::string> sampleTexts;
  std::string map;
  bool truncated = false;
};

// One group rule of exact class names (lower case).
struct WmiClassGroupRow {
  const char* group;
  std::vector<const char*> classes;
};
const std::vector<WmiClassGroupRow>& WmiClassGroupTable();

// The CIM type's name ("uint64", ...), the array flag 0x2000 ignored; "" for
// a type of no name.
std::string WmiCimTypeName(int32_t cimType);
// Not an array and sint8..uint64, real32/64 or boolean.
bool WmiCimTypeNumeric(int32_t cimType);
// Letters, digits and $ - . : _ \ only; "" passes.
bool IsWmiName(const std::string& text);
// The explorer group key of the class in the namespace; "" when not listed.
std::string WmiClassGroup(const std::string& wmiNamespace, const std::string& className);
// Appends the text of v: nothing for empty, null and unreadable arrays,
// "(unsupported array type)" for arrays of variants or decimals, array
// elements joined by ", " until the text is past 256 bytes, VT_BOOL 1/0,
// numbers with integers exact and reals "%.17g".
void WmiBrowseVariantText(const WmiVariant& v, std::string* text);
// The qualifier's text; "" for a null set or a qualifier that cannot be read.
std::string WmiQualifierText(IWmiQualifierSet* set, const std::u16string& name);
// Appends the object's non-system properties (at most cap in out: reaching
// cap sets *truncated). keyProperty: the first "key" property, else the
// first of Name, DeviceID and InstanceName that exists (its key flag set).
void WmiReadClassProperties(IWmiObject* object, int cap, std::vector<WmiPropertyEntry>* out,
                            std::string* keyProperty, int* truncated);
