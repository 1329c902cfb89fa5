// The flow collection settings: check, read, load with the fallback, save.
#include "flows/flow_settings.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

const char* const kKeys[kFlowSettingCount] = {"flow_nf_port",        "flow_sf_port",   "flow_bind",
                                              "flow_topn",           "flow_retention_days",
                                              "flow_advertise",      "flow_store_max_mb",
                                              "flow_hourly_days"};
const char* const kLabels[kFlowSettingCount] = {"NetFlow/IPFIX UDP port", "sFlow UDP port",
                                                "bind address",           "talkers kept per minute",
                                                "flow history (days)",    "export target address",
                                                "storage ceiling (MB)",   "hourly history (days)"};
constexpr uint32_t kFallbackKeys = 0x3b;  // 0, 1, 3, 4, 5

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

int CollectPair(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  auto* rows = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  rows->emplace_back(CDBU::ColumnText(row, lengths, 0), CDBU::ColumnText(row, lengths, 1));
  return 0;
}

void ClearPairs(void* user) { static_cast<std::vector<std::pair<std::string, std::string>>*>(user)->clear(); }

std::string SelectSql() {
  std::string sql = "SELECT k, v FROM nrvn_s_appstate WHERE k IN (";
  for (int i = 0; i < kFlowSettingCount; ++i) {
    if (i > 0) sql += ", ";
    sql += "'";
    sql += kKeys[i];
    sql += "'";
  }
  return sql + ")";
}

// The transaction of both saves: the keys of mask, then the audit row.
int WriteFlowSettings(CDBU* db, const FlowSettings& after, int32_t mask, const std::string& detail, int64_t now,
                      int64_t uid, std::string* error) {
  if (db == nullptr) {
    *error = "no database connection";
    return -1;
  }
  CDBUTransaction tx(db);
  if (tx.Begin() != 0) {
    *error = tx.FailureText();
    return -1;
  }
  for (int i = 0; i < kFlowSettingCount; ++i) {
    if ((mask & (1 << i)) == 0) continue;
    const std::string value = FlowSettingText(after, i);
    CDBUBindList update;
    update.AddText(value.data(), static_cast<int32_t>(value.size()));
    update.AddText(kKeys[i]);
    int changed = tx.UpdatePrepared("UPDATE nrvn_s_appstate SET v=? WHERE k=?", &update,
                                    "the flow collection setting update");
    if (changed == 0) {
      CDBUBindList insert;
      insert.AddText(kKeys[i]);
      insert.AddText(value.data(), static_cast<int32_t>(value.size()));
      changed = tx.InsertPrepared("INSERT INTO nrvn_s_appstate (k, v) VALUES (?, ?)", &insert, nullptr,
                                  "the flow collection setting insert");
    }
    if (changed < 0) {
      *error = tx.FailureText();
      tx.Rollback();
      return -1;
    }
  }
  CDBUBindList audit;
  if (uid > 0) audit.AddInt64(uid);
  audit.AddText("settings.save");
  audit.AddText("setting");
  audit.AddText("flow collection");
  audit.AddText(detail.data(), static_cast<int32_t>(detail.size()));
  audit.AddInt64(now);
  const char* sql = uid > 0 ? "INSERT INTO nrvn_s_audit_log (uid, action, entity_type, entity_id, detail, ts) "
                              "VALUES (?, ?, ?, ?, ?, ?)"
                            : "INSERT INTO nrvn_s_audit_log (uid, action, entity_type, entity_id, detail, ts) "
                              "VALUES (NULL, ?, ?, ?, ?, ?)";
  if (tx.InsertPrepared(sql, &audit, nullptr, "the audit row") < 0 || tx.Commit() != 0) {
    *error = tx.FailureText();
    tx.Rollback();
    return -1;
  }
  return 0;
}

}  // namespace

uint32_t FlowSettings::EffectiveHourlyDays() const {
  const uint32_t minute = retention_days == 0 ? 7 : retention_days;
  const uint32_t hourly = hourly_days == 0 ? 90 : hourly_days;
  return minute > hourly ? minute : hourly;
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

int ReadFlowSettingsFromDb(CDBU* db, FlowSettings* settings, std::string* error) {
  std::string local;
  std::string& e = error != nullptr ? *error : local;
  e.clear();
  if (settings == nullptr) {
    e = "no result buffer";
    return -1;
  }
  *settings = FlowSettings();
  if (db == nullptr) {
    e = "no database connection";
    return -1;
  }
  std::vector<std::pair<std::string, std::string>> rows;
  const std::string sql = SelectSql();
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), CollectPair, &rows, ClearPairs) <
      0) {
    e = "the database read of the flow collection settings failed";
    const char* text = db->LastErrorText();
    if (text != nullptr && *text) e += std::string(": ") + text;
    return -1;
  }
  for (const auto& [key, value] : rows) {
    const int i = FlowSettingKeyIndex(key);
    if (i < 0) continue;
    settings->present_mask |= 1 << i;
    if (ValidateFlowSetting(i, value, nullptr) != 0) continue;
    ApplyFlowSetting(settings, i, value);
    if ((settings->stored_mask & (1 << i)) == 0) {
      settings->stored_mask |= 1 << i;
      ++settings->stored_count;
    }
  }
  return settings->stored_count > 0 ? 1 : 0;
}

int LoadFlowSettings(CDBU* db, const nv_flow_settings_t& fallback, FlowSettings* out, FlowSettingSources* sources,
                     std::string* error) {
  FlowSettings stored;
  const int rc = ReadFlowSettingsFromDb(db, &stored, error);
  const bool failed = rc < 0;
  FlowSettings result;
  FlowSettingSources labels;
  for (int i = 0; i < kFlowSettingCount; ++i) {
    if (!failed && (stored.stored_mask & (1 << i)) != 0) {
      ApplyFlowSetting(&result, i, FlowSettingText(stored, i));
      labels.label[i] = "settings";
    } else if ((kFallbackKeys & (1u << i)) != 0 && (fallback.given & (1u << i)) != 0) {
      std::string text;
      switch (i) {
        case 0: text = std::to_string(fallback.netflowPort); break;
        case 1: text = std::to_string(fallback.sflowPort); break;
        case 3: text = std::to_string(fallback.topN); break;
        case 4: text = std::to_string(fallback.retentionDays); break;
        default: text = fallback.exportText; break;
      }
      ApplyFlowSetting(&result, i, text);
      labels.label[i] = failed ? "norvand.cnf (the database could not be read)" : "norvand.cnf";
    } else {
      labels.label[i] = failed ? "default (the database could not be read)" : "default";
    }
  }
  if (!failed) {
    result.stored_count = stored.stored_count;
    result.stored_mask = stored.stored_mask;
    result.present_mask = stored.present_mask;
  }
  if (out != nullptr) *out = result;
  if (sources != nullptr) *sources = labels;
  return rc;
}

std::string FlowSettingsAuditText(const FlowSettings& before, const FlowSettings& after, const std::string& user,
                                  int32_t mask) {
  std::string text = "Flow collection settings saved by " + (user.empty() ? std::string("an unknown user") : user) + ":";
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

int SaveFlowSettings(CDBU* db, const FlowSettings& before, const FlowSettings& after, const std::string& user,
                     int64_t now, std::string* error, int64_t uid) {
  error->clear();
  for (int i = 0; i < kFlowSettingCount; ++i)
    if (ValidateFlowSetting(i, FlowSettingText(after, i), error) != 0) return -1;
  return WriteFlowSettings(db, after, 0xff, FlowSettingsAuditText(before, after, user), now, uid, error);
}

int SaveFlowSettings(CDBU* db, const FlowSettings& before, const FlowSettings& after, int32_t mask,
                     const std::string& actor, int64_t now, std::string* error) {
  error->clear();
  mask &= 0xff;
  for (int i = 0; i < kFlowSettingCount; ++i)
    if ((mask & (1 << i)) != 0 && ValidateFlowSetting(i, FlowSettingText(after, i), error) != 0) return -1;
  return WriteFlowSettings(db, after, mask, FlowSettingsAuditText(before, after, actor, mask), now, 0, error);
}

int LoadFlowSettings(CDBU* db, const nv_flow_settings_t& fallback, nv_flow_settings_t* settings, uint32_t* sources,
                     std::string* reason) {
  FlowSettings inForce;
  std::string error;
  const int rc = LoadFlowSettings(db, fallback, &inForce, nullptr, &error);
  nv_flow_settings_t s = fallback;
  s.netflowPort = inForce.nf_port;
  s.sflowPort = inForce.sf_port;
  s.bindAddress = inForce.bind;
  s.topN = inForce.topn;
  s.retentionDays = inForce.retention_days == 0 ? 7 : inForce.retention_days;
  s.exportText = inForce.advertise;
  s.sizeCeilingMb = inForce.store_max_mb;
  s.hourlyDays = inForce.EffectiveHourlyDays();
  s.fromDatabase = static_cast<uint32_t>(inForce.stored_mask);
  *settings = s;
  if (sources != nullptr) *sources = s.fromDatabase;
  if (reason != nullptr) *reason = rc < 0 ? error : std::string();
  return rc < 0 ? -1 : 0;
}

std::string FlowSettingsStartLine(const nv_flow_settings_t& s) {
  std::string from;
  for (int i = 0; i < kFlowSettingCount; ++i) {
    if ((s.fromDatabase & (1u << i)) == 0) continue;
    from += from.empty() ? "" : ", ";
    from += kLabels[i];
  }
  char line[400];
  snprintf(line, sizeof line, "[flows] NetFlow port %u, sFlow port %u, top %u talkers, %u days (%s)\n",
           s.netflowPort, s.sflowPort, s.topN, s.retentionDays,
           from.empty() ? "norvand.cnf and defaults" : ("saved settings: " + from).c_str());
  return line;
}

std::string FlowSettingsReadWarning(const std::string& reason) {
  return "[flows] the saved flow settings could not be read (" + reason + ") -- norvand.cnf applies\n";
}
