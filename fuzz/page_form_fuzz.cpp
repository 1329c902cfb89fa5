// Fuzz target: a console form body from arbitrary bytes through the page
// form readers as the discovery start and the device pages use them: the
// start form's scope and method checks, the UTF-16 length limit of a list
// as posted, id lists and their de-duplication, signed and strict unsigned
// decimals and the "too_long" answer. What the checks accept must hold
// again when checked once more, every id read is positive, and a list's
// UTF-16 length lies between a third of its bytes and all of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "pages/frame/form_read.h"
#include "discovery/engine/discovery_scope.h"
#include "pages/settings/discovery_start_form.h"
#include "service/buffer/string_buffer.h"
#include "storage/discovery_settings.h"
#include "web/server/web_request.h"

namespace {

std::string Field(CWebRequest* request, const char* name) {
  CStringBuffer buffer;
  if (request->FormVarToBuffer(name, &buffer) != 0 || buffer.Length() <= 0) return std::string();
  return std::string(buffer.CStr(), static_cast<size_t>(buffer.Length()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CWebRequest request;
  request.ParseUrlencodedForm(reinterpret_cast<const char*>(data), size);
  const std::string scopes = Field(&request, "scopes");
  const std::string methods = Field(&request, "methods");
  nv_discovery_lists_t lists;
  std::string refusal;
  if (ParseDiscoveryStartLists(scopes, methods, &lists, &refusal)) {
    for (const std::string& s : lists.scopes) {
      std::string again;
      if (!NormalizeScopeCidr(s, &again) || again != s) abort();
      // An accepted range is swept whole.
      if (!DiscoveryScopeCutText(s).empty()) abort();
    }
    for (const std::string& m : lists.methods) {
      if (!IsDiscoveryMethodName(m)) abort();
    }
    if (!SettingListFitsLimit(lists.scopes) || !SettingListFitsLimit(lists.methods)) abort();
  } else if (refusal.rfind("{\"ok\":false,\"error\":\"", 0) != 0) {
    abort();
  }
  // Any posted list, accepted or not: one unit a byte at most (ASCII), one
  // a three-byte sequence at least.
  const std::vector<std::string> posted = SplitSettingList(scopes);
  const size_t bytes = JoinWithSpaces(posted).size();
  const bool fits = SettingListFitsLimit(posted);
  if ((bytes <= 2048 && !fits) || (bytes > 3 * 2048 && fits)) abort();
  const std::vector<int64_t> ids = ParseIdList(Field(&request, "dids"));
  for (int64_t id : ids) {
    if (id <= 0) abort();
  }
  const std::vector<int64_t> unique = UniqueIds(ids);
  if (std::set<int64_t>(unique.begin(), unique.end()) != std::set<int64_t>(ids.begin(), ids.end()) ||
      std::set<int64_t>(unique.begin(), unique.end()).size() != unique.size()) {
    abort();
  }
  (void)ParseDecimalInt64(Field(&request, "did"));
  const std::string count = Field(&request, "count");
  int64_t value = -1;
  size_t at = 0, digits = 0;
  const int read = ParseUnsignedDecimal(count, &value, &at, &digits);
  if (read == 1) {
    if (digits == 0 || at + digits > count.size() || value < 0 || value > kUnsignedDecimalCap) abort();
    for (size_t i = at; i < at + digits; ++i) {
      if (count[i] < '0' || count[i] > '9') abort();
    }
  } else if (read != 0 && read != -1) {
    abort();
  }
  const std::string label = Field(&request, "label");
  if (TooLongJson(label, ParseDecimalInt64(Field(&request, "max"))).find("\"error\":\"too_long\"") == std::string::npos) {
    abort();
  }
  return 0;
}
