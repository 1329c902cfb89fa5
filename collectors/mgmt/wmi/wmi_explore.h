// The WMI explorer's question and its answer as JSON: the namespaces and
// class groups of a namespace, or the instances of a class or WQL query.
// This build carries no WMI enumerator (the client seam hands back rows of
// texts, not class metadata), so a question that passes the input checks is
// refused "wmi_unavailable". Not the device page's handler.
#pragma once

#include <cstdint>
#include <string>

struct WmiExploreRequest {
  int64_t did = 0;
  std::string wmiNamespace;  // empty: "root\cimv2"
  std::string wmiClass;
  std::string wql;
  int32_t rowCap = 0;        // 0: 25; at most 200
  int32_t propertyCap = 0;   // 0: 120
  bool force = false;        // read the class list afresh
};

// The row cap the listing uses: 25 for 0 or less, at most 200.
int32_t WmiExploreRowCap(int32_t asked);
// The first input refusal as {"ok":false,"error":"bad_args","message":...},
// or "" when the question may be asked.
std::string WmiExploreInputRefusal(const WmiExploreRequest& request);
// true with the answer in *json; false with the refusal text in *json
// (a "bad_args" input refusal, or "wmi_unavailable" in this build).
bool WmiExploreJson(const WmiExploreRequest& request, std::string* json);
