// The flow collection settings: read, load with the fallback, save.
#include "flows/flow_settings.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

constexpr uint32_t kFallbackKeys = 0x3b;  // 0, 1, 3, 4, 5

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
    sql += FlowSettingKey(i);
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
    update.AddText(FlowSettingKey(i));
    int changed = tx.UpdatePrepared("UPDATE nrvn_s_appstate SET v=? WHERE k=?", &update,
                                    "the flow collection setting update");
    if (changed == 0) {
      CDBUBindList insert;
      insert.AddText(FlowSettingKey(i));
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

int ReadFlowSettingsFromDb(CDBU* db, FlowSettings* settings, std::string* error) {
  std::string local;
  std::string& e = error != nullptr ? *error : local;
  e.clear();
  if (settings == nullptr) {
    e = "no result buffer";
    return -1;
  }
  FlowSettingsInit(settings);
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

int LoadFlowSettings(CDBU* db, const FlowSettingsFallback& fallback, FlowSettings* out, FlowSettingSources* sources,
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
    } else if ((kFallbackKeys & (1u << i)) != 0 && (static_cast<uint32_t>(fallback.present_mask) & (1u << i)) != 0) {
      std::string text;
      switch (i) {
        case 0: text = std::to_string(fallback.nf_port); break;
        case 1: text = std::to_string(fallback.sf_port); break;
        case 3: text = std::to_string(fallback.topn); break;
        case 4: text = std::to_string(fallback.retention_days); break;
        default: text = fallback.advertise; break;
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

int SaveFlowSettings(CDBU* db, const FlowSettings& before, const FlowSettings& after, const std::string& user,
                     int64_t now, std::string* error, int64_t uid) {
  error->clear();
  int32_t changed = 0;
  for (int i = 0; i < kFlowSettingCount; ++i) {
    if (ValidateFlowSetting(i, FlowSettingText(after, i), error) != 0) return -1;
    if (FlowSettingText(after, i) != FlowSettingText(before, i)) changed |= 1 << i;
  }
  // A value nobody changed keeps coming from where it came from (norvand.cnf
  // or the default): only what changed is stored.
  if (changed == 0) return 0;
  return WriteFlowSettings(db, after, changed, FlowSettingsAuditText(before, after, user), now, uid, error);
}

int SaveFlowSettings(CDBU* db, const FlowSettings& before, const FlowSettings& after, int32_t mask,
                     const std::string& actor, int64_t now, std::string* error) {
  error->clear();
  mask &= 0xff;
  for (int i = 0; i < kFlowSettingCount; ++i)
    if ((mask & (1 << i)) != 0 && ValidateFlowSetting(i, FlowSettingText(after, i), error) != 0) return -1;
  return WriteFlowSettings(db, after, mask, FlowSettingsAuditText(before, after, actor, mask), now, 0, error);
}

void FlowListenerConfigInit(FlowListenerConfig* config) {
  if (config != nullptr) *config = FlowListenerConfig();
}

void FlowListenerConfigDestroy(FlowListenerConfig* config) {
  if (config == nullptr) return;
  config->bind.clear();
  config->bind.shrink_to_fit();
  config->cnf.advertise.clear();
  config->cnf.advertise.shrink_to_fit();
  config->host_name.clear();
  config->host_name.shrink_to_fit();
  config->export_target.clear();
  config->export_target.shrink_to_fit();
}

void FlowListenerConfigAssign(FlowListenerConfig* to, const FlowListenerConfig& from) {
  if (to != nullptr && to != &from) *to = from;
}

std::string FlowSettingsStartLine(const FlowSettings& s, const FlowSettingSources& sources,
                                  const std::string& centralAddress) {
  auto segment = [&sources](std::string* line, const std::string& text, int index) {
    *line += text + " (" + sources.label[index] + "), ";
  };
  std::string line = "[flows] settings: ";
  segment(&line, s.nf_port == 0 ? std::string("NetFlow off") : "NetFlow UDP " + std::to_string(s.nf_port), 0);
  segment(&line, s.sf_port == 0 ? std::string("sFlow off") : "sFlow UDP " + std::to_string(s.sf_port), 1);
  segment(&line, s.bind.empty() ? std::string("bind every interface") : "bind " + s.bind, 2);
  segment(&line, "top-N " + std::to_string(s.topn), 3);
  segment(&line, "retention " + std::to_string(s.retention_days == 0 ? 7u : s.retention_days) + " days", 4);
  segment(&line, "hourly history " + std::to_string(s.EffectiveHourlyDays()) + " days", 7);
  segment(&line, "storage ceiling " + std::to_string(s.store_max_mb == 0 ? 2048u : s.store_max_mb) + " MB", 6);
  if (!s.advertise.empty())
    line += "export target " + s.advertise + " (" + sources.label[5] + ")";
  else if (!centralAddress.empty())
    line += "export target " + centralAddress + " (the probe central address; flow_advertise " + sources.label[5] +
            ")";
  else
    line += "export target not set (" + sources.label[5] + ")";
  return line;
}

std::string FlowSettingsReadWarning(const std::string& reason) {
  return "[flows] WARNING: the flow settings could not be read from the database (" +
         (reason.empty() ? std::string("the read failed") : reason) + "): norvand.cnf values are used for this run";
}
