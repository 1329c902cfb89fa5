// The flow collection settings' own rules: each value's check with its
// message, the record's texts and defaults, and the audit text of a save.
// No database here.
#include <string>

#include "flows/flow_settings.h"

namespace {

const char* const kKeys[kFlowSettingCount] = {"flow_nf_port",        "flow_sf_port",   "flow_bind",
                                              "flow_topn",           "flow_retention_days",
                                              "flow_advertise",      "flow_store_max_mb",
                                              "flow_hourly_days"};
const char* const kLabels[kFlowSettingCount] = {"NetFlow/IPFIX UDP port", "sFlow UDP port",
                                                "bind address",           "talkers kept per minute",
                                                "flow history (days)",    "export target address",
                                                "storage ceiling (MB)",   "hourly history (days)"};

// Characters as UTF-16 units; a byte that begins no complete sequence counts 1.
size_t Utf16Units(const std::string& text) {
  size_t units = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    bool complete = len > 0 && i + len <= n;
    for (size_t k = 1; complete && k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) complete = false;
    if (!complete) {
      ++units;
      ++i;
      continue;
    }
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

bool IsDottedIpv4(const std::string& t) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= t.size() || t[i] != '.') return false;
      ++i;
    }
    const size_t start = i;
    unsigned v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 4) v = v * 10 + unsigned(t[i++] - '0');
    const size_t len = i - start;
    if (len < 1 || len > 3 || v > 255 || (len > 1 && t[start] == '0')) return false;
  }
  return i == t.size();
}

uint32_t DefaultNumber(int index) {
  switch (index) {
    case 0: return 2055;
    case 1: return 6343;
    case 3: return 50;
    default: return 0;
  }
}

uint32_t* NumberField(FlowSettings* s, int index) {
  switch (index) {
    case 0: return &s->nf_port;
    case 1: return &s->sf_port;
    case 3: return &s->topn;
    case 4: return &s->retention_days;
    case 6: return &s->store_max_mb;
    case 7: return &s->hourly_days;
    default: return nullptr;
  }
}

}  // namespace

uint32_t FlowSettings::EffectiveHourlyDays() const {
  const uint32_t minute = retention_days == 0 ? 7 : retention_days;
  const uint32_t hourly = hourly_days == 0 ? 90 : hourly_days;
  return minute > hourly ? minute : hourly;
}

void FlowSettingsInit(FlowSettings* settings) {
  if (settings != nullptr) *settings = FlowSettings();
}

void FlowSettingsDestroy(FlowSettings* settings) {
  if (settings == nullptr) return;
  settings->bind.clear();
  settings->bind.shrink_to_fit();
  settings->advertise.clear();
  settings->advertise.shrink_to_fit();
}

const char* FlowSettingKey(int index) { return index >= 0 && index < kFlowSettingCount ? kKeys[index] : ""; }
const char* FlowSettingLabel(int index) { return index >= 0 && index < kFlowSettingCount ? kLabels[index] : ""; }

int FlowSettingKeyIndex(const std::string& key) {
  for (int i = 0; i < kFlowSettingCount; ++i)
    if (key == kKeys[i]) return i;
  return -1;
}

bool ParseUnsignedDecimal(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 4294967295u) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

std::string FlowSettingText(const FlowSettings& s, int index) {
  if (index == 2) return s.bind;
  if (index == 5) return s.advertise;
  const uint32_t* field = NumberField(const_cast<FlowSettings*>(&s), index);
  return field != nullptr ? std::to_string(*field) : std::string();
}

void ApplyFlowSetting(FlowSettings* s, int index, const std::string& text) {
  const bool valid = ValidateFlowSetting(index, text, nullptr) == 0;
  if (index == 2) {
    s->bind = valid ? text : std::string();
  } else if (index == 5) {
    s->advertise = valid ? text : std::string();
  } else if (uint32_t* field = NumberField(s, index)) {
    uint32_t v = DefaultNumber(index);
    if (valid) ParseUnsignedDecimal(text, &v);
    *field = v;
  }
}

std::string FieldTooLongMessage(const char* label) {
  return std::string("The ") + (label != nullptr && *label ? label : "value") + " is too long (" +
         std::to_string(kFlowMaxTextUnits) + " characters at most).";
}

int ValidateFlowSetting(int index, const std::string& text, std::string* message) {
  std::string local;
  std::string& m = message != nullptr ? *message : local;
  m.clear();
  if (index < 0 || index >= kFlowSettingCount) {
    m = "That is not a flow collection setting.";
    return 1;
  }
  if (Utf16Units(text) > size_t(kFlowMaxTextUnits)) {
    m = FieldTooLongMessage(kLabels[index]);
    return 1;
  }
  uint32_t v = 0;
  const bool number = index != 2 && index != 5 && ParseUnsignedDecimal(text, &v);
  bool ok = false;
  switch (index) {
    case 0:
      ok = number && v <= 65535;
      if (!ok) m = "The NetFlow/IPFIX UDP port must be a number from 0 to 65535 (0 turns the listener off).";
      break;
    case 1:
      ok = number && v <= 65535;
      if (!ok) m = "The sFlow UDP port must be a number from 0 to 65535 (0 turns the listener off).";
      break;
    case 2:
      ok = text.empty() || IsDottedIpv4(text);
      if (!ok)
        m = "The bind address must be an IPv4 address of this server, such as 10.0.0.5, or empty for every "
            "interface.";
      break;
    case 3:
      ok = number && v >= 1 && v <= 200;
      if (!ok) m = "Talkers kept per minute must be a number from 1 to 200.";
      break;
    case 4:
      ok = number && v <= 3650;
      if (!ok) m = "Flow history must be a number of days from 1 to 3650, or 0 for the default of 7 days.";
      break;
    case 5: {
      ok = true;
      bool blanksOnly = !text.empty();
      for (unsigned char c : text) {
        if (c < 32 || c == 127) ok = false;
        if (c != ' ') blanksOnly = false;
      }
      if (blanksOnly) ok = false;
      if (!ok)
        m = "The export target address must be a host name or an IP address with no control characters, or "
            "empty for the fallback.";
      break;
    }
    case 6:
      ok = number && (v == 0 || (v >= 64 && v <= 1048576));
      if (!ok)
        m = "The storage ceiling must be a number of megabytes from 64 to 1048576, or 0 for the default of "
            "2048 MB.";
      break;
    case 7:
      ok = number && v <= 3650;
      if (!ok) m = "Hourly history must be a number of days from 1 to 3650, or 0 for the default of 90 days.";
      break;
  }
  return ok ? 0 : 1;
}

std::string FlowSettingsAuditText(const FlowSettings& before, const FlowSettings& after, const std::string& user,
                                  int32_t mask) {
  std::string text =
      "Flow collection settings saved by " + (user.empty() ? std::string("an unknown user") : user) + ":";
  bool changed = false;
  for (int i = 0; i < kFlowSettingCount; ++i) {
    if ((mask & (1 << i)) == 0) continue;
    const std::string a = FlowSettingText(before, i);
    const std::string b = FlowSettingText(after, i);
    if (a == b) continue;
    text += changed ? "; " : " ";
    text += std::string(kLabels[i]) + " '" + a + "' -> '" + b + "'";
    changed = true;
  }
  if (!changed) text += " no field changed (the values are stored in the database now)";
  if (text.size() > 1000) {
    size_t cut = 1000;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

