// The sensor test verdict and its JSON.
#include "pages/sensors/checks/sensor_test_answer.h"

#include <cmath>
#include <cstdio>

#include "collect/collect_note.h"
#include "collect/results/collection_advice.h"
#include "collect/settings/settings_text.h"
#include "pages/sensors/tab/sensor_text.h"
#include "poll/sensor_test/sensor_test_result.h"
#include "service/text/json_text.h"
#include "service/text/utf8_cut.h"
#include "web/format/value_format.h"

namespace {

bool IsRemoteReason(const std::string& code) {
  return code == "remote_probe" || code == "remote_no_reading" || code == "remote_failed" || code == "remote_empty";
}

std::string RemoteResultSentence(const std::string& remoteMessage) {
  std::string text = remoteMessage;
  if (!text.empty() && text.back() != '.') text += '.';
  return text + " Nothing was tested from this server.";
}

std::string FailedCollectionSentence(const SensorTestResult& r) {
  if (r.outcome == "no_address")
    return "Nothing was collected, and this device has no address to collect from -- set its address (or test a "
           "sensor that does not need one).";
  if (r.method == "icmp") return "No ping reply from the device.";
  if (r.method == "tcp") return "TCP port not reachable.";
  if (r.method == "http") return "No HTTP response (or the check condition failed).";
  if (r.method == "wmi") return "No WMI result -- credentials, class, or property may be wrong.";
  return "No data returned.";
}

void AppendKey(std::string* out, const char* key, const std::string& value) {
  *out += ",\"";
  *out += key;
  *out += "\":\"";
  JsonEscapeAppend(out, value);
  *out += '"';
}

}  // namespace

std::string TruncateUtf8To120(std::string_view text) { return CutUtf8(text, 120); }

void SensorTestResultJson(const SensorTestResult& r, std::string* out) {
  if (!out) return;
  const bool finite = std::isfinite(r.first_value);
  std::string valueText = ClipUtf8Text(FormatValueWithUnit(r.unit, r.first_value));
  if (valueText.empty() && !finite) valueText = "not a number";
  const std::string labelText = ClipUtf8Text(r.first_label);

  std::string message, severity;
  if (!r.read) {
    message = "Sensor not found for this device.";
    severity = "err";
  } else if (r.outcome == "remote_probe") {
    message = "This device is polled by probe " + r.probe_name +
              ". A test from this server would not use that probe's network, so none was run -- add the sensor and "
              "read its first poll.";
    severity = "warn";
  } else if (r.outcome == "remote_no_reading") {
    message = "Probe " + r.probe_name + " has shipped no reading for this sensor in the last " +
              DurationWords(r.max_age_s) + "; nothing was tested from this server.";
    severity = "warn";
  } else if (r.outcome == "remote_failed") {
    message = RemoteResultSentence(r.reason);
    severity = "err";
  } else if (r.outcome == "remote_empty") {
    message = RemoteResultSentence(r.reason);
    severity = "warn";
  } else if (r.ok) {
    if (r.count < 2)
      message = "OK -- collected value " + valueText;
    else
      message = "OK -- " + std::to_string(r.count) + " values (first: " + valueText +
                (labelText.empty() ? std::string() : " @ " + labelText) + ")";
    severity = "ok";
  } else if (r.outcome == "diag" && !r.message.empty() && r.detail.empty()) {
    // The test path could not read what it needed: its sentence is the word.
    message = r.message;
    severity = "err";
  } else if (!r.message.empty()) {
    message = r.detail;
    // Nothing was collected, so even an "ok" check is no success.
    severity = r.message == "no_response" ? "err" : "warn";
  } else {
    message = FailedCollectionSentence(r);
    severity = "err";
  }

  if (r.read && r.ok && !r.probe_name.empty() && r.outcome != "remote_probe")
    message = "Latest reading shipped by probe " + r.probe_name + ": " + message;

  if (r.read && r.ok && r.missing_count > 0) {
    const int64_t total = static_cast<int64_t>(r.missing_count) + r.count;
    std::string note = std::to_string(r.missing_count) + " of " + std::to_string(total) +
                       (total == 1 ? " instance" : " instances") + " unreadable";
    if (!r.missing_text.empty()) note += ": " + r.missing_text;
    if (note.back() != '.') note += '.';
    message += ". " + note;
    if (severity == "ok") severity = "warn";
  }

  std::string advice;
  if (r.read && r.interval_s > 0 && r.collect_ms > static_cast<int64_t>(r.interval_s) * 1000 &&
      (r.rc >= 0 || r.note_code == 1 || r.note_code == 5) && !IsRemoteReason(r.outcome)) {
    const int64_t up = (r.collect_ms + 999) / 1000;
    const int32_t secs = up > 2147483647 ? 2147483647 : static_cast<int32_t>(up);
    if (r.rc < 0) {
      char text[200];
      snprintf(text, sizeof text,
               "This did not finish within the %d s the Test allowed; the interval is %d s. Set it to %d s or more.",
               secs, r.interval_s, SuggestedPollInterval(secs, r.interval_s));
      advice = text;
    } else {
      advice = SlowCollectionAdvice(secs, r.interval_s, 3);
    }
    message += " " + advice;
    if (severity == "ok") severity = "warn";
  }

  *out += "{\"ok\":true,\"found\":";
  *out += r.read ? "true" : "false";
  *out += ",\"collected\":";
  *out += r.read && r.ok ? "true" : "false";
  *out += ",\"count\":" + std::to_string(r.count);
  AppendKey(out, "severity", severity);
  AppendKey(out, "method", r.method);
  AppendKey(out, "label", labelText);
  AppendKey(out, "diag", r.message);
  *out += ",\"value\":" + JsonNumberText(r.first_value);
  AppendKey(out, "value_text", valueText);
  AppendKey(out, "unit", r.unit);
  AppendKey(out, "message", message);
  *out += ",\"took_ms\":" + std::to_string(r.took_ms);
  AppendKey(out, "reason", r.read && r.ok ? std::string() : message);
  AppendKey(out, "reason_code", r.outcome);
  AppendKey(out, "interval_advice", advice);
  *out += ",\"interval_s\":" + std::to_string(r.interval_s);
  *out += '}';
}

std::string TestSensorDefinition(std::string_view methodCode, std::string_view settings, int64_t did) {
  std::string text = "tested an unsaved " + std::string(methodCode) + " definition on device " + std::to_string(did);
  if (methodCode == "script" || methodCode == "ssh") {
    const std::string command = SettingGetTail(settings, "command", "");
    if (!command.empty()) text += ": command=" + TruncateUtf8To120(command);
  } else if (methodCode == "sql") {
    const std::string query = SettingGet(settings, "query", "");
    if (!query.empty()) text += ": query=" + TruncateUtf8To120(query);
  }
  return text;
}
