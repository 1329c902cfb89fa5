// A scripted WMI client for tests: answers by namespace and query text
// (rows or a failure sentence), records what it was asked and installs
// itself for its lifetime.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "collectors/mgmt/wmi/wmi_client.h"

namespace wmitest {

class CScriptedWmiClient : public IWmiClient {
 public:
  CScriptedWmiClient() { InstallWmiClient(this); }
  ~CScriptedWmiClient() override { InstallWmiClient(nullptr); }

  // The answer to wql in ns: rows, or a failure when error is not empty.
  void Answer(const std::string& ns, const std::string& wql, std::vector<WmiRow> rows, const std::string& error = "") {
    std::lock_guard<std::mutex> lock(mu_);
    script_[{ns, wql}] = {std::move(rows), error};
  }
  // n empty objects (a class probe counts them).
  void Instances(const std::string& ns, const std::string& wql, int n) { Answer(ns, wql, std::vector<WmiRow>(n)); }
  void Services(const std::vector<std::string>& names) {
    std::vector<WmiRow> rows;
    for (const std::string& n : names) rows.push_back({{"Name", n}});
    Answer("root\\cimv2", "SELECT Name FROM Win32_Service", rows);
  }
  // Unscripted queries fail with this text.
  void SetDefaultError(const std::string& text) { defaultError_ = text; }

  int Query(const WmiQueryTarget& target, const std::string& wql, size_t maxRows, std::vector<WmiRow>* rows,
            std::string* error) override {
    std::lock_guard<std::mutex> lock(mu_);
    asked_.push_back(target.host + " " + target.wmiNamespace + " " + wql + " as " + target.user);
    auto it = script_.find({target.wmiNamespace, wql});
    if (it == script_.end() || !it->second.second.empty()) {
      if (error) *error = it == script_.end() ? defaultError_ : it->second.second;
      return -1;
    }
    size_t n = 0;
    for (const WmiRow& row : it->second.first) {
      if (n == maxRows) break;
      rows->push_back(row);
      ++n;
    }
    return static_cast<int>(n);
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::pair<std::vector<WmiRow>, std::string>> script_;
  std::vector<std::string> asked_;
  std::string defaultError_ =
      "That WMI class does not exist in this namespace (WBEM_E_INVALID_CLASS) - check the class name, or the "
      "namespace it lives in";
};

}  // namespace wmitest
