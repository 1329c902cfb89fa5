// The device types API of the settings page: the list of types with their
// default-sensor and device counts, one type's default sensors with their
// default thresholds beside the catalog sensors that could still be added,
// and the four changes of the type editor (add and remove a default sensor,
// set and clear its default threshold). Every answer is one JSON object with
// status 200.
// Not here: the gates (reads any tier, changes senior), the threshold store
// (inventory/provisioning/type_thresholds.h).
#pragma once

#include <cstdint>
#include <string>

#include "pages/settings/settings_api.h"
#include "pages/settings/type_threshold_form.h"

class CWebRequest;
struct ParameterDefRow;

// One type of the list; devices does not count the built-in devices.
struct DeviceTypeRow {
  int64_t dtid = 0;
  std::string dtname, dtdesc;
  int64_t sensors = 0;
  int64_t devices = 0;
};

// One default sensor of a type.
struct DevTypeParamRow {
  int64_t dtpid = 0, pid = 0;
  std::string code, pname, unit, value_type;
  int64_t default_poll_interval = 0;
};

// ,"category":..,"subcategory":..,"category_label":..,"method_name":..
// of the catalog row; empty for none.
std::string DeviceTypeCategoryFields(const ParameterDefRow* row);

int HandleDeviceTypesList(CWebRequest* request, const nv_settings_api_t& api);
int HandleDeviceTypeParams(CWebRequest* request, const nv_settings_api_t& api);
int HandleDeviceTypeParamAdd(CWebRequest* request, const nv_settings_api_t& api);
int HandleDeviceTypeParamRemove(CWebRequest* request, const nv_settings_api_t& api);
int HandleDeviceTypeThresholdSet(CWebRequest* request, const nv_settings_api_t& api);
int HandleDeviceTypeThresholdClear(CWebRequest* request, const nv_settings_api_t& api);
