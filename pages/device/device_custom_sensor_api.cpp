#include "pages/device/device_custom_sensor_api.h"

#include <atomic>
#include <vector>

#include "collect/collect_job.h"
#include "collect/settings/poll_interval.h"
#include "inventory/catalog/category_assignment.h"
#include "inventory/catalog/device_sensor_rows.h"
#include "inventory/catalog/sensor_categories.h"
#include "inventory/catalog/sensor_definitions.h"
#include "pages/device/device_sensor_checks_api.h"
#include "pages/frame/form_read.h"
#include "pages/frame/slot_guard.h"
#include "pages/sensors/checks/sensor_test_answer.h"
#include "pages/sensors/custom/custom_sensor_form.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "poll/sensor_test/collect_job_definition.h"
#include "poll/sensor_test/sensor_test.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "service/text/utf8_cut.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "web/access/accounts/tiers.h"
#include "web/access/audit_trail.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

constexpr int32_t kDefinitionTestSlots = 2;
constexpr size_t kCategoryIdsMax = 1000;
std::atomic<int32_t> g_definitionTests{0};

const char kNotForDevice[] =
    "{\"ok\":false,\"error\":\"sensor_not_for_device\",\"message\":\"Sensors on this collection method measure the "
    "Norvane service or a remote probe, not this device. They live on the built-in devices in the Monitoring "
    "group.\"}";
const char kNeedsSeniorToCreate[] =
    "{\"ok\":false,\"error\":\"method_needs_senior\",\"message\":\"A script sensor runs its command on the Norvane "
    "server at every interval; creating one needs the service-settings permission.\"}";
const char kNeedsSeniorToTest[] =
    "{\"ok\":false,\"error\":\"method_needs_senior\",\"message\":\"Testing a script sensor runs its command on the "
    "Norvane server; that needs the service-settings permission. Create & add is unchanged.\"}";
const char kFileNeedsSeniorToCreate[] =
    "{\"ok\":false,\"error\":\"method_needs_senior\",\"message\":\"A file sensor looks at any path on the Norvane "
    "server as the service's account; creating one needs the service-settings permission.\"}";

int Answer(CWebRequest* request, const std::string& body) {
  request->SendJson(body.data(), static_cast<int>(body.size()));
  return 1;
}

// The hidden category (the built-in devices' own) of the category table.
bool IsHiddenCategory(const std::string& category) {
  const int i = SensorCategoryIndex(category);
  return i >= 0 && !SensorCategoryAt(i).shown;
}

// 0 ordinary, 1 or 2 built in, -1 no such device, -2 not read.
int32_t DeviceKind(CDBU* db, int64_t did) { return GetBuiltinDeviceKind(db, did); }

// The answer of a device kind below 0: not there, or not read.
std::string NoDeviceJson(CDBU* db, int32_t kind, const char* notDone) {
  if (kind == -2) {
    return WriteFailureJson("read_failed", std::string(notDone) + ": the device could not be read (" +
                                               DbReadFailureReason(db) + "). Try again.");
  }
  return WriteFailureJson("not_found", std::string(notDone) + ": the device is not in the inventory.");
}

std::string BadDidJson(const char* notDone) {
  return WriteFailureJson("bad_did", std::string(notDone) + ": no device was named (the request has no device id).");
}

// The fields a sensor cannot be made without, named when left empty.
std::string MissingFieldsJson(const SensorDefinitionDraft& d) {
  std::vector<std::string> empty;
  if (d.name.empty()) empty.push_back("a name");
  if (d.code.empty()) empty.push_back("a code");
  if (d.method.empty()) empty.push_back("a method");
  if (d.valueType.empty()) empty.push_back("a value type");
  if (empty.empty()) return std::string();
  std::string list;
  for (size_t i = 0; i < empty.size(); ++i) list += (i == 0 ? "" : i + 1 == empty.size() ? " and " : ", ") + empty[i];
  return WriteFailureJson("missing_fields", "Not created: the sensor needs " + list + ", and the form leaves " +
                                                (empty.size() == 1 ? "it" : "them") + " empty.");
}

int CountRow(void* user, void* row, const unsigned long*, int columns) {
  if (columns > 0) *static_cast<int64_t*>(user) = CDBU::ColumnInt64(row, 0);
  return 0;
}
void ResetCount(void* user) { *static_cast<int64_t*>(user) = -1; }

// 1 the product database has the collection method, 0 it has not, -1 not
// read.
int MethodKnown(CDBU* db, const std::string& method) {
  static const char kSql[] = "SELECT COUNT(*) FROM nrvn_s_collection_method WHERE code = ?";
  CDBUBindList values;
  values.AddText(method.data(), static_cast<int32_t>(method.size()));
  int64_t n = -1;
  if (CDBU::SelectBoundWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), &values, CountRow, &n, ResetCount) <
          0 ||
      n < 0)
    return -1;
  return n > 0 ? 1 : 0;
}

std::string UnknownMethodJson(const std::string& method) {
  return WriteFailureJson("bad_method", "There is no collection method \"" + CutUtf8(method, 40) +
                                            "\": choose one of the methods the form lists.");
}

// A value type the judging does not know: a reading would be judged as
// something it is not.
std::string UnknownTypeJson(const SensorDefinitionDraft& d) {
  if (d.valueType != "gauge" && d.valueType != "counter" && d.valueType != "util")
    return WriteFailureJson("bad_value_type", "Value type (value_type) takes gauge, counter or util, and \"" +
                                                  CutUtf8(d.valueType, 40) + "\" is not one of them.");
  return std::string();
}

// A code that could name another sensor's series, refused with the field.
std::string UnfitCodeJson(const std::string& problem) {
  std::string json = "{\"ok\":false,\"error\":\"bad_code\",\"field\":\"code\",\"message\":\"";
  JsonEscapeAppend(&json, problem + " Nothing was created.");
  return json + "\"}";
}

std::string DuplicateCodeJson(const std::string& code) {
  return WriteFailureJson("duplicate", "Not created: another sensor already has the code \"" + CutUtf8(code, 60) +
                                           "\". Choose another code.");
}

}  // namespace

int HandleCustomSensor(CWebRequest* request, CDBU* db, int64_t uid, const std::string& tier, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  if (did <= 0) return Answer(request, BadDidJson("Nothing was created"));
  SensorDefinitionDraft draft;
  draft.pollInterval = 60;
  std::string error;
  if (ReadCustomSensorForm(request, &draft, &error) < 0) return Answer(request, error);
  int64_t sent = 0;
  std::string digits;
  std::string roundedFrom;
  if (ReadPollIntervalField(request, &sent, &digits) == 1) {
    // 29 is rounded to 30, and 0 (no interval of its own) becomes the
    // default: both are said in the answer.
    const int32_t normal = NormalizePollInterval(sent);
    if ((normal >= 1 && std::to_string(normal) != digits) || normal == 0) roundedFrom = digits;
  }
  const std::string missing = MissingFieldsJson(draft);
  if (!missing.empty()) return Answer(request, missing);
  const std::string unfit = UnknownTypeJson(draft);
  if (!unfit.empty()) return Answer(request, unfit);
  if (GetFormFieldString(request, "code_auto") == "1") draft.code = ShortenSensorCode(draft);
  std::string label;
  unsigned limit = 0;
  if (!CheckSensorDefinitionLengths(draft, &label, &limit)) return Answer(request, TooLongJson(label, limit));
  const std::string unfitCode = SensorCodeSeriesProblem(draft.code);
  if (!unfitCode.empty()) return Answer(request, UnfitCodeJson(unfitCode));
  if (!db) return Answer(request, DbWriteFailureJson("create_failed", db, "Nothing was created"));
  // A device that is not there is named as such, not as a method misfit.
  const int32_t kind = DeviceKind(db, did);
  if (kind < 0) return Answer(request, NoDeviceJson(db, kind, "Nothing was created"));
  if (!MethodFitsDevice(db, draft.method, did)) return Answer(request, kNotForDevice);
  // A script sensor has this server run its command every interval; a file
  // sensor has it look at any path as the service's account.
  if (MethodNeedsSenior(draft.method) && TierRank(tier) < 3)
    return Answer(request, draft.method == "file" ? kFileNeedsSeniorToCreate : kNeedsSeniorToCreate);
  const int known = MethodKnown(db, draft.method);
  if (known < 0)
    return Answer(request, WriteFailureJson("read_failed", std::string("Nothing was created: the collection methods "
                                                                       "could not be read (") +
                                                               DbReadFailureReason(db) + "). Try again."));
  if (known == 0) return Answer(request, UnknownMethodJson(draft.method));
  std::string category, subcategory;
  if (!ResolveSensorCategory(draft, &category, &subcategory)) return Answer(request, kBadCategoryJson);
  if (category.empty() || subcategory.empty())
    return Answer(request,
                  "{\"ok\":false,\"error\":\"bad_category\",\"message\":\"This sensor's method does not say what it "
                  "measures: choose a category and a sub-category for it.\"}");
  if (IsHiddenCategory(category) && kind <= 0)
    return Answer(request,
                  "{\"ok\":false,\"error\":\"bad_category\",\"message\":\"The Norvane category is only for the "
                  "built-in Norvane server and remote-probe devices: choose one of the five categories.\"}");
  draft.category = category;
  draft.subcategory = subcategory;
  // A sensor its method cannot collect is not made.
  const std::string missingSetting = MissingRequiredSettingJson(draft);
  if (!missingSetting.empty()) return Answer(request, missingSetting);
  const std::string unusable = UnusableSettingJson(draft);
  if (!unusable.empty()) return Answer(request, unusable);
  int64_t pid = 0;
  {
    // The free-code check and the creation as one step against other creates.
    CDBUSequenceHold hold(db);
    const int exists = SensorTypeIdByCode(db, draft.code, nullptr);
    if (exists < 0)
      return Answer(request,
                    "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Nothing was created: the existing sensor "
                    "codes could not be read from the database. Try again.\"}");
    if (exists == 1) return Answer(request, DuplicateCodeJson(draft.code));
    if (CreateSensorDefinition(db, draft, uid, &pid) != 0 || pid <= 0)
      return Answer(request, DbWriteFailureJson("create_failed", db, "Nothing was created"));
  }
  if (DeviceSensorAdd(db, 0, did, pid, 0, nullptr) != 0) {
    if (DeleteSensorDefinition(db, pid) == 0)
      return Answer(request,
                    "{\"ok\":false,\"error\":\"attach_failed\",\"message\":\"Nothing was created: the sensor could not "
                    "be attached to this device. Try again.\"}");
    LogPrintf(
        "[sensor] custom sensor '%s' (pid %lld) was created but could not be attached to device %lld, and could not "
        "be removed again\n",
        draft.code.c_str(), static_cast<long long>(pid), static_cast<long long>(did));
    return Answer(request,
                  "{\"ok\":false,\"error\":\"attach_failed\",\"message\":\"The sensor was created but could not be "
                  "attached to this device, and could not be removed again. Attach it from the sensor list.\"}");
  }
  AuditLogWrite(db, "device.update", uid, "sensor", Int64ToText(pid),
                "created custom sensor \"" + draft.name + "\" (" + draft.method + ") on device " + Int64ToText(did),
                now);
  std::string body = "{\"ok\":true,\"pid\":" + Int64ToText(pid) +
                     ",\"poll_interval\":" + std::to_string(EffectivePollInterval(draft.pollInterval, 60));
  if (!roundedFrom.empty()) body += ",\"rounded_from\":" + roundedFrom;
  body += '}';
  return Answer(request, body);
}

int HandleSensorCategory(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  static const char kBad[] =
      "{\"ok\":false,\"error\":\"bad_category\",\"message\":\"Choose a category and a sub-category of it.\"}";
  if (request->ReadFormRefused()) return 0;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  if (did <= 0) return Answer(request, BadDidJson("Nothing was changed"));
  const std::string category = GetFormFieldString(request, "category");
  const std::string subcategory = GetFormFieldString(request, "subcategory");
  if (SensorCategoryIndex(category) < 0 || SensorSubcategoryIndex(category, subcategory) < 0)
    return Answer(request, kBad);
  std::vector<int64_t> pids = ParseIdList(GetFormFieldString(request, "pids"));
  if (pids.size() > kCategoryIdsMax) pids.resize(kCategoryIdsMax);
  if (pids.empty())
    return Answer(request,
                  "{\"ok\":false,\"error\":\"no_sensors\",\"message\":\"Nothing was changed: no sensor was "
                  "chosen.\"}");
  const int32_t kind = GetBuiltinDeviceKind(db, did);
  if (kind < 0) return Answer(request, NoDeviceJson(db, kind, "Nothing was changed"));
  int reason = kCategoryReasonNone;
  std::string changed;
  const int n = SetSensorTypesCategory(db, pids, did, category, subcategory, kind > 0, &reason, &changed);
  if (n < 0) {
    if (reason == kCategoryReasonHidden)
      return Answer(request,
                    "{\"ok\":false,\"error\":\"bad_category\",\"message\":\"The Norvane category is only for the "
                    "built-in Norvane server and remote-probe devices.\"}");
    if (reason == kCategoryReasonNotRead) {
      return Answer(request, WriteFailureJson("read_failed", std::string("The categories were not all saved: a sensor "
                                                                         "could not be read (") +
                                                                 DbReadFailureReason(db) + "). Try again."));
    }
    if (reason == kCategoryReasonNotWritten) {
      return Answer(request, DbWriteFailureJson("save_failed", db, "The categories were not all saved"));
    }
    return Answer(request, kBad);
  }
  if (n > 0) {
    AuditLogWrite(db, "device.update", uid, "device", Int64ToText(did),
                  CategoryAuditDetail(n, changed, category, subcategory),
                  now);
  }
  return Answer(request, "{\"ok\":true,\"updated\":" + std::to_string(n) + "}");
}

int HandleSensorTestRun(CWebRequest* request, CDBU* db, CLocalProbe* probe, int64_t uid, const std::string& tier,
                        int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  if (did <= 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"No device was given.\"}");
  if (!GetFormFieldString(request, "pid").empty())
    return Answer(request,
                  "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"Test a catalog sensor with GET ?pid=.\"}");
  SensorDefinitionDraft draft;
  draft.pollInterval = 60;
  std::string error;
  if (ReadCustomSensorForm(request, &draft, &error) < 0) return Answer(request, error);
  if (draft.method.empty() || draft.valueType.empty())
    return Answer(request,
                  "{\"ok\":false,\"error\":\"missing_fields\",\"message\":\"Choose a method and a value type "
                  "first.\"}");
  const std::string unfit = UnknownTypeJson(draft);
  if (!unfit.empty()) return Answer(request, unfit);
  const std::string unusable = UnusableSettingJson(draft);
  if (!unusable.empty()) return Answer(request, unusable);
  if (db) {
    const int32_t kind = GetBuiltinDeviceKind(db, did);
    if (kind < 0) return Answer(request, NoDeviceJson(db, kind, "Nothing was tested"));
  }
  if (!MethodFitsDevice(db, draft.method, did)) return Answer(request, kNotForDevice);
  if (MethodNeedsSenior(draft.method) && TierRank(tier) < 3)
    return Answer(request, draft.method == "file" ? kFileTestNeedsSeniorJson : kNeedsSeniorToTest);
  if (!probe) return Answer(request, kNoProbeJson);
  SlotGuard slot(&g_definitionTests, kDefinitionTestSlots);
  if (!slot.Held()) return Answer(request, kTestsBusyJson);
  AuditLogWrite(db, "sensor.test", uid, "sensor", "0", TestSensorDefinition(draft.method, draft.settings, did), now);
  SensorTestResult result;
  if (db) {
    CollectJob job;
    bool found = false;
    BuildAdHocCollectJob(db, draft, did, &job, &found);
    if (!found) {
      result.outcome = "not_found";
    } else {
      result.read = true;
      result.method = job.method;
      result.unit = draft.unit;
      job.interval_s = EffectivePollInterval(draft.pollInterval, 60);
      SensorTestEnv env;
      LocalSensorTestEnv(db, probe, &env);
      RunSensorTest(env, did, true, job, &result);
    }
  }
  std::string body;
  SensorTestResultJson(result, &body);
  return Answer(request, body);
}
