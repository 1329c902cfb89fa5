// The console of the page tests with the index controller registered for
// its fifteen URIs as the start-up registers them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "collect/remote/remote_results_store.h"
#include "pages/dashboards/dashboard_store.h"
#include "pages/index/index_controller.h"
#include "tests/pages/console_pages_fixture.h"

namespace indextest {

constexpr const char* kIndexUris[] = {"/", "/dash", "/dash/edit", "/api/push", "/wall", "/api/dashboard",
                                      "/api/alert/ack", "/api/alert/clear", "/api/alert/bulkack",
                                      "/api/alert/bulkclear", "/api/alert/archive", "/api/alert/bulkarchive",
                                      "/api/alert/archivedelete", "/alerts", "/nv-dash.js"};

inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class IndexPages : public pagestest::ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(0, EnsureDashboardTable(Db().Db())) << Db().Db()->LastErrorText();
    index_.SetDatabaseSource([](void* c) { return static_cast<IndexPages*>(c)->Db().Db(); }, this);
    index_.SetStores(nullptr, nullptr, nullptr, &results_);
    for (const char* uri : kIndexUris) server_->AddHandler(uri, &index_, IndexUriAccess(uri));
  }
  int64_t Int(const std::string& sql) {
    int64_t v = -1;
    CDBU::SelectFirstInt64(Db().Db(), sql, &v);
    return v;
  }
  void Exec(const std::string& sql) { ASSERT_GE(Db().Db()->Update(sql.c_str(), -1), 0) << sql << Db().Db()->LastErrorText(); }

  RemoteResultsStore results_;
  CWGUIModelViewControllerNV_Index index_{nullptr};
};

}  // namespace indextest
