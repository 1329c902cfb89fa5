// The WMI explorer's answer as JSON: the request's checks, then the class
// answer (the namespaces and the class groups of a namespace) or the
// instance answer (the rows of a class or WQL query, each property with its
// unit, transform, formatted samples and suggested value map), driven
// through an enumerator (wmi_browse.h). Not the device page's handler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/wmi/wmi_browse.h"

constexpr size_t kWmiExploreAnswerStop = 524288;

struct WmiBrowseGroupRow {
  const char* key;
  const char* name;
  const char* descr;
};
// The groups of the class answer, in answer order.
const std::vector<WmiBrowseGroupRow>& WmiBrowseGroupTable();

// The row cap the listing uses: 25 for 0 or less, at most 200.
int32_t WmiExploreRowCap(int32_t asked);
// The property cap: 120 for 0 or less, at most 400.
int32_t WmiExplorePropertyCap(int32_t asked);

// 0 with the success JSON in *out, -1 with {"ok":false,"error":..,"message":..}.
// No enumerator answers "wmi_unavailable" once the request passed its checks.
int WmiExploreJson(IWmiEnumerator* enumerator, const WmiExploreRequest& request, std::string* out);

// The first refusal of the request's checks (trimmed texts, the empty
// namespace as "root\cimv2") as its message, or "".
std::string WmiExploreRefusal(const WmiExploreRequest& request);

bool IsHealthyWord(const std::string& word);
// "name":"value" and "name":[at most n quoted elements], escaped.
void JsonStringField(std::string* out, const char* name, const std::string& value);
void JsonStringArray(std::string* out, const char* name, const std::vector<std::string>& list, size_t n);
std::string WmiExploreErrorJson(const std::string& code, const std::string& message);
// At most maxBytes bytes, not splitting a character, then "…" (*cut set).
std::string TruncateUtf8Bytes(const std::string& text, size_t maxBytes, bool* cut);
// The canonical unit and the scale/offset transform of a "Units" qualifier.
void DeriveUnitAndXform(const std::string& units, std::string* unit, std::string* xform);
// "<healthy or first value>:1,*:0", or "" (no values, more than 8, or a
// choice that cannot stand in a map).
std::string SuggestValueMap(const std::vector<std::string>& values);
