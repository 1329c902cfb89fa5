#include "pages/sensors/custom/custom_sensor_form.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "collect/settings/poll_interval.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/mail/mail_settings.h"
#include "inventory/catalog/catalog_content.h"
#include "inventory/catalog/catalog_records.h"
#include "inventory/catalog/sensor_categories.h"
#include "inventory/catalog/sensor_definitions.h"
#include "pages/frame/form_read.h"
#include "protocols/wmi/wmi_input_checks.h"
#include "service/hash/fnv1a.h"
#include "service/text/json_text.h"
#include "service/text/utf16_units.h"

const char kBadCategoryJson[] =
    "{\"ok\":false,\"error\":\"bad_category\",\"message\":\"Choose a category and a sub-category of it for this "
    "sensor.\"}";
const char kBadIntervalJson[] =
    "{\"ok\":false,\"error\":\"bad_interval\",\"message\":\"Poll interval must be a whole number of seconds: 30 or "
    "more, in steps of 30, and at most 86400.\"}";
const char kBadWmiKeyJson[] =
    "{\"ok\":false,\"error\":\"bad_wmi_key\",\"message\":\"That instance key cannot be stored -- it is too long or "
    "contains a ';'.\"}";

namespace {

void AppendPart(std::string* settings, const char* key, const std::string& value) {
  if (!settings->empty()) *settings += ';';
  *settings += key;
  *settings += '=';
  *settings += value;
}

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// A form label up to its first aside: "Steps, pipe-separated: ..." is
// "Steps", "Port (blank = ...)" is "Port".
std::string ShortLabel(const char* label) {
  std::string text(label);
  size_t cut = text.size();
  for (const char* stop : {" (", ",", ":", ";", " -- "}) cut = std::min(cut, text.find(stop));
  text.resize(cut);
  return text;
}

// The value the draft gives a field of its method's form.
std::string FieldValue(const SensorDefinitionDraft& d, const char* key) {
  if (d.method == "snmp" && std::string(key) == "oid") return d.oid;
  if (d.method == "wmi" && std::string(key) == "wmi_class") return Blank(d.wmiClass) ? d.wql : d.wmiClass;
  if (d.method == "snmp" || d.method == "wmi") return "set";  // the form's own fields, none required
  return SettingGet(d.settings, key, "");
}

}  // namespace

std::string MissingRequiredSettingJson(const SensorDefinitionDraft& d) {
  for (int m = 0; m < CatalogMethodCount(); ++m) {
    const catalog_method_t& method = CatalogMethodAt(m);
    if (d.method != method.code) continue;
    for (int i = 0; i < method.fieldCount; ++i) {
      const catalog_form_field_t& f = method.fields[i];
      if (!f.required || !Blank(FieldValue(d, f.key))) continue;
      std::string what = "\"" + std::string(f.key) + "\" (" + ShortLabel(f.label) + ")";
      if (d.method == "wmi" && std::string(f.key) == "wmi_class") what += " or a WQL query";
      std::string json = "{\"ok\":false,\"error\":\"missing_setting\",\"field\":\"";
      JsonEscapeAppend(&json, f.key);
      json += "\",\"message\":\"";
      JsonEscapeAppend(&json, "A sensor of the method " + std::string(method.name) + " needs " +
                                  what + ", and the form leaves it empty.");
      json += "\"}";
      return json;
    }
    return std::string();
  }
  return std::string();
}

namespace {

bool IsPortKey(const std::string& key) {
  return key == "port" || (key.size() > 5 && key.compare(key.size() - 5, 5, "_port") == 0);
}

// A number as strtod reads one, every byte of the trimmed text used.
bool IsNumberText(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return true;
  const std::string v = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  char* end = nullptr;
  const double d = strtod(v.c_str(), &end);
  return end == v.c_str() + v.size() && std::isfinite(d) && v.find_first_of("xXnN") == std::string::npos;
}

std::string BadSettingJson(const char* key, const std::string& message) {
  std::string json = "{\"ok\":false,\"error\":\"bad_setting\",\"field\":\"";
  JsonEscapeAppend(&json, key);
  json += "\",\"message\":\"";
  JsonEscapeAppend(&json, message);
  json += "\"}";
  return json;
}

}  // namespace

std::string UnusableSettingJson(const SensorDefinitionDraft& d) {
  if (d.method == "snmp" || d.method == "wmi") return std::string();
  for (int m = 0; m < CatalogMethodCount(); ++m) {
    const catalog_method_t& method = CatalogMethodAt(m);
    if (d.method != method.code) continue;
    for (int i = 0; i < method.fieldCount; ++i) {
      const catalog_form_field_t& f = method.fields[i];
      if (std::string(f.type) != "number") continue;
      const std::string shown = SettingShownValue(d.settings, f.key);
      const std::string what = ShortLabel(f.label) + " (" + f.key + ")";
      // The collectors read a port with this same reader at every poll.
      if (IsPortKey(f.key) && SettingPort(d.settings, f.key, 1) < 0)
        return BadSettingJson(f.key, what + " takes a whole number from 1 to 65535, and \"" + shown +
                                         "\" is not one. Nothing was created.");
      if (!IsNumberText(SettingGet(d.settings, f.key, "")))
        return BadSettingJson(f.key, what + " takes a number, and \"" + shown + "\" is not one. Nothing was created.");
    }
    break;
  }
  if (d.method == "mail") {
    std::string problem = MailSettingsProblem(d.settings);
    const size_t tail = problem.find(" -- nothing was sent.");
    if (tail != std::string::npos) problem.replace(tail, std::string::npos, ".");
    if (!problem.empty()) return BadSettingJson("collection_config", problem + " Nothing was created.");
  }
  return std::string();
}

int ReadPollIntervalText(std::string_view text, int64_t* value, std::string* digits) {
  int64_t v = 0;
  size_t at = 0, count = 0;
  const int r = ParseUnsignedDecimal(text, &v, &at, &count);
  if (r == 1) {
    if (value) *value = v;
    if (digits) digits->assign(text.substr(at, count));
  }
  return r;
}

int ReadCustomSensorFields(const CustomFormField& field, SensorDefinitionDraft* d, std::string* error) {
  if (!d || !error) return -1;
  d->name = field("name");
  d->code = field("code");
  d->method = field("method");
  d->valueType = field("value_type");
  d->unit = field("unit");
  d->category = field("category");
  d->subcategory = field("subcategory");
  if (d->pollInterval <= 0) d->pollInterval = 60;
  std::string category, subcategory;
  if (!ResolveSensorCategory(*d, &category, &subcategory)) {
    *error = kBadCategoryJson;
    return -1;
  }
  int64_t seconds = 0;
  if (ReadPollIntervalText(field("poll_interval"), &seconds, nullptr) < 0) {
    *error = kBadIntervalJson;
    return -1;
  }
  const int32_t normal = NormalizePollInterval(seconds);
  if (normal > 0) d->pollInterval = normal;
  d->oid = field("oid");
  d->indexOid = field("snmp_index");
  d->walk = field("is_walk") == "1" ? 1 : 0;
  d->wmiNamespace = field("wmi_namespace");
  d->wmiClass = field("wmi_class");
  d->wmiProperty = field("wmi_property");
  d->wql = field("wql");
  if (d->method == "snmp") return 0;
  if (d->method != "wmi") {
    d->settings = field("collection_config");
    return 0;
  }
  std::string settings;
  const std::string key = field("wmi_key");
  if (!key.empty()) {
    if (!IsSafeWqlText(key, 128)) {
      *error = kBadWmiKeyJson;
      return -1;
    }
    AppendPart(&settings, "wmi_key", key);
  }
  const std::string pctOf = field("wmi_pct_of");
  if (IsSafeWqlText(pctOf, 128)) AppendPart(&settings, "wmi_pct_of", pctOf);
  if (field("wmi_count") == "1") AppendPart(&settings, "wmi_count", "1");
  const std::string map = field("map");
  if (IsSafeWqlText(map, 256)) AppendPart(&settings, "map", map);
  for (const char* name : {"scale", "offset"}) {
    const std::string v = field(name);
    if (IsSafeWqlText(v, 64) && IsFiniteNumberText(v)) AppendPart(&settings, name, v);
  }
  d->settings = settings;
  return 0;
}

std::string ShortenSensorCode(const SensorDefinitionDraft& draft) {
  if (Utf16Length(draft.code) <= 128) return draft.code;
  char hash[24];
  snprintf(hash, sizeof hash, "_%016" PRIx64, Fnv1a64(draft.code));
  return ClipUtf16Units(draft.code, 111) + hash;
}

std::string CategoryAuditDetail(int n, const std::string& changedPids, const std::string& category,
                                const std::string& subcategory) {
  return "set the category of " + std::to_string(n) + " sensor definition" + (n == 1 ? "" : "s") + " (pid " +
         changedPids + ") to " + SensorCategoryPath(category, subcategory);
}
