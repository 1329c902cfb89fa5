// The console of the pages' tests with the device controller registered too:
// "/device" and every URI of its route table, each with the access row the
// console declares for it, over the same server, database and accounts.
#pragma once

#include <string>

#include "pages/device/device_controller.h"
#include "pages/device/device_routes.h"
#include "tests/pages/console_pages_fixture.h"

namespace pagestest {

// The first row of the query, its columns joined by "|"; "" without a row.
inline std::string JoinedRow(CDBU* db, const std::string& sql) {
  struct nv_joined_t {
    bool read = false;
    std::string text;
  } out;
  db->Select(sql.c_str(), -1, [](void* user, void* row, const unsigned long* lengths, int columns) {
    auto* o = static_cast<nv_joined_t*>(user);
    if (o->read) return 0;
    o->read = true;
    for (int i = 0; i < columns; ++i) o->text += (i ? "|" : "") + CDBU::ColumnText(row, lengths, i);
    return 0;
  }, &out);
  return out.text;
}

class DeviceConsole : public ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    device_.SetDatabaseSource([](void* c) { return static_cast<DeviceConsole*>(c)->Db().Db(); }, this);
    ASSERT_EQ(0, server_->AddHandler(kDevicePageUri, &device_, DeviceUriAccess(kDevicePageUri)));
    size_t n = 0;
    const nv_device_route_t* r = DeviceRoutes(&n);
    for (size_t i = 0; i < n; ++i) {
      // A URI with several rows is registered once.
      if (server_->FindRoute(r[i].uri)) continue;
      ASSERT_EQ(0, server_->AddHandler(r[i].uri, &device_, DeviceUriAccess(r[i].uri))) << r[i].uri;
    }
  }
  int64_t Uid(const std::string& tier) {
    return Db().Scalar("SELECT uid FROM nrvn_s_user WHERE username='" + tier + "-user'");
  }
  // "Bearer <token>" of an API token of the tier's account.
  std::string Token(const std::string& tier, bool canWrite) {
    std::string token;
    int64_t atid = 0;
    EXPECT_EQ(0, CreateApiToken(Db().Db(), canWrite ? "rw" : "ro", Uid(tier), canWrite, 0, 1, &token, &atid));
    return "Bearer " + token;
  }

  CWGUIModelViewControllerNV_Device device_{nullptr};
};

}  // namespace pagestest
