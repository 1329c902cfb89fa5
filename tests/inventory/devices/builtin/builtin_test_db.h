// The device test databases with the built-in catalog seeded, for the rows
// the service owns: what the log said during a call, and the sensor codes a
// device carries.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "inventory/inventory_start.h"
#include "tests/inventory/devices/devices_test_db.h"

namespace builtintest {

class BuiltinDb : public devicestest::DevicesDb {
 protected:
  void SetUp() override {
    DevicesDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    testing::internal::CaptureStdout();
    SeedCatalog(db());
    testing::internal::GetCapturedStdout();
  }
  // The log lines fn wrote (the log is not open in tests, so they go to
  // standard output).
  std::string Logged(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }
  std::vector<std::string> SensorCodes(int64_t did) {
    return db_->Rows("SELECT pd.code FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid "
                     "WHERE dp.did = " + std::to_string(did) + " ORDER BY pd.code");
  }
  std::vector<std::string> MethodCodes(const std::string& method) {
    return db_->Rows("SELECT pd.code FROM nrvn_s_parameter_def pd JOIN nrvn_s_collection_method cm ON cm.mid = "
                     "pd.mid WHERE cm.code = '" + method + "' ORDER BY pd.code");
  }
  void Exec(const std::string& sql) {
    ASSERT_GE(db()->Update(sql.c_str(), -1), 0) << sql << ": " << db()->LastErrorText();
  }
};

}  // namespace builtintest
