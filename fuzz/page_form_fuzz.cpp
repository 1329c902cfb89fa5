// Fuzz target: a console form body from arbitrary bytes through the page
// form readers as the discovery start and the device pages use them: the
// start form's scope and method checks, id lists, signed decimals and the
// "too_long" answer. What the checks accept must hold again when checked
// once more, and every id read is positive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pages/frame/form_read.h"
#include "pages/settings/discovery_start_form.h"
#include "service/string_buffer.h"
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
    }
    for (const std::string& m : lists.methods) {
      if (!IsDiscoveryMethodName(m)) abort();
    }
    if (!SettingListFitsLimit(lists.scopes) || !SettingListFitsLimit(lists.methods)) abort();
  } else if (refusal.rfind("{\"ok\":false,\"error\":\"", 0) != 0) {
    abort();
  }
  for (int64_t id : ParseIdList(Field(&request, "dids"))) {
    if (id <= 0) abort();
  }
  (void)ParseDecimalInt64(Field(&request, "did"));
  const std::string label = Field(&request, "label");
  if (TooLongJson(label, ParseDecimalInt64(Field(&request, "max"))).find("\"error\":\"too_long\"") == std::string::npos) {
    abort();
  }
  return 0;
}
