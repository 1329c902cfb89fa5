// The scripted WMI server with the helpers the capability and role tests
// use: answers of property texts by namespace and query text, counted empty
// objects, the service list, and the queries it was asked.
#pragma once

#include <string>
#include <vector>

#include "platform/wmi/scripted_wmi_server.h"
#include "protocols/wmi/wmi_query.h"

namespace wmitest {

class CScriptedWmiClient : public wmiscript::CScriptedWmiServer {
 public:
  // The answer to wql in ns: rows of texts, or the failure hr.
  void Answer(const std::string& ns, const std::string& wql, const std::vector<WmiRow>& rows, int32_t hr = WMI_S_OK) {
    std::vector<wmiscript::Object> objects;
    for (const WmiRow& row : rows) objects.push_back(wmiscript::TextObject({row.begin(), row.end()}));
    CScriptedWmiServer::Answer(ns, wql, objects, hr);
  }
  // n empty objects (a class probe counts them).
  void Instances(const std::string& ns, const std::string& wql, int n) {
    CScriptedWmiServer::Answer(ns, wql, std::vector<wmiscript::Object>(n));
  }
  void Services(const std::vector<std::string>& names) {
    std::vector<WmiRow> rows;
    for (const std::string& n : names) rows.push_back({{"Name", n}});
    Answer("root\\cimv2", "SELECT Name FROM Win32_Service", rows);
  }
  // The queries: "host ns wql as user".
  std::vector<std::string> Asked() {
    std::vector<std::string> queries;
    for (const std::string& line : CScriptedWmiServer::Asked())
      if (line.rfind("query ", 0) == 0) queries.push_back(line.substr(6));
    return queries;
  }
};

}  // namespace wmitest
