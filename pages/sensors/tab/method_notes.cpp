#include "pages/sensors/tab/method_notes.h"

#include "pages/frame/page_escape.h"
#include "pages/sensors/tab/sensor_list.h"

namespace {

constexpr char kAssumedList[] =
    " (this probe has not reported which methods it runs; the list assumed is the one every probe ran before this "
    "release)";

bool OffersAddedPlace(const DeviceSensorContext& context) {
  return context.builtin_kind == 0 && context.server_reached;
}

bool MethodUndetected(const DeviceSensorContext& context, const std::string& code) {
  return !context.detected_methods.empty() && (code == "snmp" || code == "wmi") &&
         context.detected_methods.count(code) == 0;
}

std::string NoteParagraph(const char* kind, const std::string& text) {
  std::string out = "<p class=\"cat-note\" data-cat-note=\"";
  out += kind;
  out += "\">";
  HtmlEscapeAppend(&out, text);
  out += "</p>";
  return out;
}

}  // namespace

std::string RemoteProbeSensorNote(const std::string& probeLabel, const std::string& methodLabel,
                                  bool methodsReported, bool offerAddedPlace) {
  std::string text = "Not run by the remote probe " + probeLabel + ": its agent has no collector for " + methodLabel;
  if (!methodsReported) text += kAssumedList;
  text += ", so this sensor reports an error while " + probeLabel +
          " monitors the device. Assign the device to this server (Credentials & probe\xE2\x80\xA6) to collect it here";
  if (offerAddedPlace) text += ", or add this server as a second place for this sensor with Also monitor from\xE2\x80\xA6";
  text += "; this server must be able to reach the device.";
  return text;
}

std::string MethodDetectionNote(const DeviceSensorContext& context, const std::string& methodCode,
                                const std::string& methodLabel) {
  std::string e;
  if (context.capabilities_loaded) e = ExplainNotDetected(methodCode, methodLabel, context.capabilities);
  if (e.empty()) e = methodLabel + " was not detected on this device when it was discovered";
  if (!context.remote_probe_label.empty()) {
    return e + ". " + methodLabel +
           " sensors answer No response until the credentials and the firewall allow them; the remote probe " +
           context.remote_probe_label +
           " polls this device, so a Test from this server runs none of them: add the sensor and its first poll "
           "shows the reason.";
  }
  return e + ". " + methodLabel +
         " sensors answer No response until the credentials and the firewall allow them; Test shows the reason.";
}

std::string SensorAddNotice(const DeviceSensorContext& context, const std::string& methodCode,
                            const std::string& methodName) {
  if (context.builtin_kind != 0) return std::string();
  const std::string m = MethodDisplayName(methodCode, methodName);
  std::string notice;
  if (MethodNotRunByRemoteProbe(context, methodCode)) {
    notice = RemoteProbeSensorNote(context.remote_probe_label, m, context.probe_methods_reported,
                                   context.server_reached);
  }
  if (MethodUndetected(context, methodCode)) {
    if (!notice.empty()) notice += ' ';
    notice += MethodDetectionNote(context, methodCode, m);
  }
  return notice;
}

std::string UndetectedOfferedNote(int32_t count, const std::string& methodLabel) {
  if (count == 1) {
    return "The " + methodLabel +
           " sensor below is offered all the same, marked \xE2\x80\x9Cnot detected at discovery\xE2\x80\x9D.";
  }
  return "The " + std::to_string(count) + " " + methodLabel +
         " sensors below are offered all the same, marked \xE2\x80\x9Cnot detected at discovery\xE2\x80\x9D.";
}

std::string AvailableListNotesHtml(const DeviceSensorContext& context, const AvailableSensorCounts& counts) {
  std::string out;
  if (counts.undetected_wmi > 0) {
    out += NoteParagraph("wmi", MethodDetectionNote(context, "wmi", "WMI") + " " +
                                    UndetectedOfferedNote(counts.undetected_wmi, "WMI"));
  }
  if (counts.undetected_snmp > 0) {
    out += NoteParagraph("snmp", MethodDetectionNote(context, "snmp", "SNMP") + " " +
                                     UndetectedOfferedNote(counts.undetected_snmp, "SNMP"));
  }
  if (counts.not_run > 0) {
    const std::string& p = context.remote_probe_label;
    std::string text = "The remote probe " + p + " polls this device, and its agent has no collector for the protocol of ";
    text += counts.not_run == 1 ? std::string("1 sensor below") : std::to_string(counts.not_run) + " sensors below";
    if (!context.probe_methods_reported) text += kAssumedList;
    text += ", marked \xE2\x80\x9Cnot run by the remote probe " + p + "\xE2\x80\x9D: such a sensor reports an error while " +
            p + " monitors the device. Assign the device to this server (Credentials & probe\xE2\x80\xA6) to collect them here";
    if (OffersAddedPlace(context)) {
      text += ", or, once such a sensor is added, add this server as a second place for it with Also monitor from\xE2\x80\xA6";
    }
    text += "; this server must be able to reach the device.";
    out += NoteParagraph("remote", text);
  }
  return out;
}
