// The notification channels handlers.
#include "pages/settings/notify_channels_api.h"

#include <algorithm>
#include <vector>

#include "alerts/delivery/channel_dispatch.h"
#include "alerts/delivery/email_channel.h"
#include "alerts/delivery/webhook_channel.h"
#include "alerts/notify/notification_texts.h"
#include "pages/frame/form_read.h"
#include "pages/settings/channel_config.h"
#include "collect/settings/settings_text.h"
#include "service/text/json_text.h"
#include "service/log/log.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_transaction.h"
#include "web/server/request_timing.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

constexpr const char kNothingChanged[] =
    "Nothing changed: the stored credential could not be read, so a blank field could not be kept. Try again.";
constexpr const char kReenter[] =
    "Re-enter the SMTP password \\u2014 the server, port, username or encryption changed.";
constexpr const char kTimeoutRule[] =
    "The SMTP timeout must be a whole number of seconds from 5 to 120, or blank for the 15-second default.";
constexpr const char kLostCommit[] = "outcome unknown (the connection was lost during COMMIT)";

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  JsonEscapeAppend(&out, text);
  out += '"';
  return out;
}

// A refusal whose error is its sentence, carried as its message as well.
std::string ErrorJson(const std::string& error) {
  return "{\"ok\":false,\"error\":" + Quoted(error) + ",\"message\":" + Quoted(error) + "}";
}

std::string FailureJson(const char* code, const std::string& message) {
  return std::string("{\"ok\":false,\"error\":\"") + code + "\",\"message\":" + Quoted(message) + "}";
}

int NoDb(CWebRequest* request) { return Send(request, DbWriteFailureJson("no_db", nullptr, "Nothing was done")); }

// A statement of the open transaction tx failed (tx rolled it back).
std::string TxFailureJson(const char* code, const CDBUTransaction& tx) {
  return FailureJson(code, DbFailureSentence("Nothing was saved: ", tx.FailureText(), false) + ".");
}

bool KnownType(const std::string& t) { return t == "email" || t == "webhook" || t == "exec"; }

int64_t FormInt(CWebRequest* request, const char* name) {
  std::string text = GetFormFieldString(request, name);
  if (text.size() > 64) text.resize(64);
  return ParseDecimalInt64(text);
}

nv_form_lookup_t FormOf(CWebRequest* request) {
  return [request](const char* name) { return GetFormFieldString(request, name); };
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

std::string TypeName(const std::string& ntype) {
  if (ntype == "exec") return "Script";
  if (ntype == "email") return "Email";
  return "Webhook";
}

void ResetRows(void* user) { static_cast<std::vector<NotificationChannelRow>*>(user)->clear(); }

// The definition of the form made ready for a save or a test: built, checked
// and completed by the keep rules. Empty error: ready. messageToo says that
// the refusal carries a "message" besides its sentence.
struct nv_channel_form_t {
  std::string config;
  std::string error;
  bool messageToo = false;
  // The server, port, user or encryption changed: the password must be
  // typed again (a sentence of its own, written pre-escaped).
  bool reenter = false;
};

nv_channel_form_t ReadChannelForm(CWebRequest* request, const nv_settings_api_t& api, const std::string& ntype,
                                  int64_t ncid) {
  nv_channel_form_t f;
  std::string label;
  f.config = BuildChannelConfig(FormOf(request), ntype, &label);
  if (!label.empty()) {
    f.error = "The " + label + " cannot contain a semicolon or a line break.";
    return f;
  }
  if (ntype == "email" && !IsValidChannelTimeout(GetFormFieldString(request, "cfg_smtp_timeout"))) {
    f.error = kTimeoutRule;
    return f;
  }
  if (ntype == "exec") {
    const std::string path = SettingGet(f.config, "path", "");
    std::string reason;
    if (!path.empty() && !NotifyProgramAllowed(api.dataHome, path, &reason)) {
      f.error = reason;
      return f;
    }
  }
  if (ntype == "email" && SettingGet(f.config, "smtp_pass", "").empty()) {
    const int kept = KeepStoredSmtpPassword(api.db, &f.config, ncid);
    if (kept < 0) {
      f.error = kNothingChanged;
      f.messageToo = true;
      return f;
    }
    if (kept == 1) {
      f.error = kReenter;
      f.reenter = true;
      return f;
    }
  }
  if (KeepStoredChannelTarget(api.db, ntype, ncid, &f.config) < 0) {
    f.error = kNothingChanged;
    f.messageToo = true;
  }
  return f;
}

// The refusal of a form under the key ("error" for the save, "detail" for
// the test).
std::string FormRefusal(const nv_channel_form_t& f, const char* key) {
  std::string out = std::string("{\"ok\":false,\"") + key + "\":";
  out += f.reenter ? std::string("\"") + kReenter + "\"" : Quoted(f.error);
  if (f.messageToo) out += ",\"message\":" + Quoted(f.error);
  return out + "}";
}

std::string CommitFailureLog(const CDBUTransaction& tx, const char* nothing) {
  return tx.OutcomeUnknown() || CDBUTransaction::CommitOutcomeUnknownOnThisThread() ? kLostCommit : nothing;
}

}  // namespace

int ReadNotificationChannelRow(void* target, void* row, const unsigned long* lengths, int columns) {
  auto* list = static_cast<std::vector<NotificationChannelRow>*>(target);
  NotificationChannelRow r;
  auto text = [&](int i) { return i < columns ? CDBU::ColumnText(row, lengths, i) : std::string(); };
  auto number = [&](int i) { return i < columns ? CDBU::ColumnInt64(row, i) : int64_t{0}; };
  r.ncid = number(0);
  r.ntype = text(1);
  r.ncname = text(2);
  r.nconfig = text(3);
  r.enabled = number(4);
  r.min_severity = text(5);
  r.device_filter = text(6);
  r.repeat_min = number(7);
  r.escalate_after = number(8);
  r.escalate_ncid = number(9);
  if (columns > 10) r.schedule = text(10);
  r.digest_min = number(11);
  r.fallback_ncid = number(12);
  list->push_back(std::move(r));
  return 0;
}

std::string ChannelConfigSummaryJson(const std::string& ntype, const std::string& nconfig) {
  auto get = [&](const char* key, const char* def) { return Quoted(SettingGet(nconfig, key, def)); };
  auto has = [&](const char* key) { return SettingGet(nconfig, key, "").empty() ? "false" : "true"; };
  if (ntype == "email") {
    return "{\"to\":" + get("to", "") + ",\"from\":" + get("from", "") + ",\"smtp_host\":" + get("smtp_host", "") +
           ",\"smtp_port\":" + get("smtp_port", "") + ",\"smtp_user\":" + get("smtp_user", "") +
           ",\"has_smtp_pass\":" + has("smtp_pass") + ",\"encrypt\":" + get("encrypt", "none") +
           ",\"auth\":" + get("auth", "basic") + ",\"timeout_s\":" + get("timeout_s", "") + "}";
  }
  if (ntype == "exec" || ntype == "script") {
    return std::string("{\"has_exec\":") + has("path") + ",\"timeout_s\":" + get("timeout_s", "") + "}";
  }
  return std::string("{\"has_url\":") + has("url") + "}";
}

std::string NormalizeDeviceFilter(const std::string& filter) {
  if (filter.empty()) return filter;
  for (char c : filter) {
    if (c < '0' || c > '9') return filter;
  }
  return "did=" + filter;
}

int HandleNotifyChannels(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return NoDb(request);
  static const std::string kSql =
      "SELECT c.ncid, c.ntype, c.ncname, c.nconfig, c.enabled, r.min_severity, r.device_filter, "
      "COALESCE(r.repeat_min,0), COALESCE(r.escalate_after,0), COALESCE(r.escalate_ncid,0), "
      "COALESCE(r.schedule,''), COALESCE(c.digest_min,0), COALESCE(c.fallback_ncid,0) FROM "
      "nrvn_s_notification_channel c LEFT JOIN nrvn_s_notification_rule r ON r.nrid=(SELECT MIN(nrid) FROM "
      "nrvn_s_notification_rule rr WHERE rr.ncid=c.ncid) ORDER BY c.ncname";
  std::vector<NotificationChannelRow> rows;
  if (api.db->Select(kSql.data(), static_cast<int32_t>(kSql.size()), ReadNotificationChannelRow, &rows) < 0) {
    return SendDbReadFailure(request, api.db);
  }
  std::string out = "{\"ok\":true,\"channels\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const NotificationChannelRow& r = rows[i];
    if (i) out += ',';
    out += "{\"ncid\":" + std::to_string(r.ncid) + ",\"ntype\":" + Quoted(r.ntype) + ",\"name\":" + Quoted(r.ncname) +
           ",\"enabled\":" + (r.enabled ? "true" : "false") +
           ",\"min_severity\":" + Quoted(r.min_severity.empty() ? "warning" : r.min_severity) +
           ",\"device_filter\":" + Quoted(r.device_filter) + ",\"repeat_min\":" + std::to_string(r.repeat_min) +
           ",\"escalate_after\":" + std::to_string(r.escalate_after) +
           ",\"escalate_ncid\":" + std::to_string(r.escalate_ncid) + ",\"schedule\":" + Quoted(r.schedule) +
           ",\"digest_min\":" + std::to_string(r.digest_min) + ",\"fallback_ncid\":" + std::to_string(r.fallback_ncid) +
           ",\"cfg\":" + ChannelConfigSummaryJson(r.ntype, r.nconfig) + "}";
  }
  out += "]}";
  return Send(request, out);
}

int HandleNotifyChannelSave(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return NoDb(request);
  if (request->ReadFormRefused()) return 0;
  int64_t ncid = FormInt(request, "ncid");
  const std::string ntype = GetFormFieldString(request, "ntype");
  std::string name = GetFormFieldString(request, "name");
  if (!KnownType(ntype))
    return Send(request, FailureJson("bad_type", "Nothing was saved: a channel is email, webhook or exec."));
  if (name.empty()) name = TypeName(ntype);
  if (FormTextUnits(name) > 256) return Send(request, TooLongJson("channel name", 256));
  const std::string schedule = GetFormFieldString(request, "schedule");
  if (FormTextUnits(schedule) > 128) return Send(request, TooLongJson("notification schedule", 128));

  nv_channel_form_t form = ReadChannelForm(request, api, ntype, ncid);
  if (!form.error.empty()) return Send(request, FormRefusal(form, "error"));
  if (ntype == "email" && SettingGet(form.config, "to", "").empty()) {
    return Send(request, ErrorJson("Email needs a recipient address."));
  }
  if (ntype == "webhook" && SettingGet(form.config, "url", "").empty()) {
    return Send(request, ErrorJson("Webhook needs a URL."));
  }
  if (ntype == "exec" && SettingGet(form.config, "path", "").empty()) {
    return Send(request, ErrorJson("Script needs a program path."));
  }
  // What the delivery would refuse at every alert is refused now, by the
  // delivery's own check.
  const std::string unusable = ntype == "email"     ? EmailChannelConfigProblem(form.config)
                               : ntype == "webhook" ? WebhookUrlProblem(SettingGet(form.config, "url", ""))
                                                    : std::string();
  if (!unusable.empty()) return Send(request, ErrorJson(unusable));
  if (!SealChannelPassword(&form.config)) {
    return Send(request, FailureJson("seal_failed",
                                     "Nothing was saved: the SMTP password could not be sealed with the service's "
                                     "credential key, and it is never stored in clear."));
  }

  const std::string enabledText = GetFormFieldString(request, "enabled");
  const int64_t enabled = enabledText == "1" || enabledText == "true" ? 1 : 0;
  std::string severity = GetFormFieldString(request, "min_severity");
  if (severity != "info" && severity != "warning" && severity != "critical") severity = "warning";
  const int64_t repeat = Clamp(FormInt(request, "repeat_min"), 0, 44640);
  const int64_t escalateAfter = Clamp(FormInt(request, "escalate_after"), 0, 100);
  const int64_t escalateNcid = std::max<int64_t>(FormInt(request, "escalate_ncid"), 0);
  const int64_t digest = Clamp(FormInt(request, "digest_min"), 0, 1440);
  int64_t fallback = std::max<int64_t>(FormInt(request, "fallback_ncid"), 0);
  if (ncid > 0 && fallback == ncid) fallback = 0;
  const std::string filter = NormalizeDeviceFilter(GetFormFieldString(request, "device_filter"));

  CDBUTransaction tx(api.db);
  if (tx.Begin() != 0) {
    return Send(request, FailureJson("save_failed", "Nothing was saved: " + tx.FailureText() + ". Try again."));
  }
  if (ncid <= 0) {
    CDBUBindList v;
    v.AddText(ntype.c_str(), static_cast<int32_t>(ntype.size()));
    v.AddText(name.c_str(), static_cast<int32_t>(name.size()));
    v.AddText(form.config.c_str(), static_cast<int32_t>(form.config.size()));
    v.AddInt64(enabled);
    v.AddInt64(digest);
    v.AddInt64(fallback);
    int64_t newId = 0;
    const int rows = tx.InsertPrepared(
        "INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled, digest_min, fallback_ncid) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        &v, &newId, "adding the channel");
    if (rows < 0) return Send(request, TxFailureJson("save_failed", tx));
    if (rows < 1 || newId == 0) {
      return Send(request, FailureJson("save_failed", "Nothing was saved: the product database stored no channel. Try "
                                                      "again."));
    }
    ncid = newId;
  } else {
    // The changed-row count cannot tell a vanished channel from an
    // unchanged one (MariaDB counts unchanged rows as 0), so it is read.
    int64_t present = 0;
    if (tx.SelectFirstInt64("SELECT COUNT(*) FROM nrvn_s_notification_channel WHERE ncid=" + std::to_string(ncid),
                            &present, "reading the channel") < 0) {
      return Send(request, TxFailureJson("save_failed", tx));
    }
    if (present <= 0)
      return Send(request, FailureJson("unknown_ncid", "Nothing was saved: there is no channel with id " +
                                                           std::to_string(ncid) + " (it may have been removed)."));
    CDBUBindList v;
    v.AddText(ntype.c_str(), static_cast<int32_t>(ntype.size()));
    v.AddText(name.c_str(), static_cast<int32_t>(name.size()));
    v.AddText(form.config.c_str(), static_cast<int32_t>(form.config.size()));
    v.AddInt64(enabled);
    v.AddInt64(digest);
    v.AddInt64(fallback);
    v.AddInt64(ncid);
    if (tx.UpdatePrepared("UPDATE nrvn_s_notification_channel SET ntype=?, ncname=?, nconfig=?, enabled=?, "
                          "digest_min=?, fallback_ncid=? WHERE ncid=?",
                          &v, "saving the channel") < 0) {
      return Send(request, TxFailureJson("save_failed", tx));
    }
  }
  std::vector<int64_t> oldRules;
  if (tx.SelectInt64List("SELECT nrid FROM nrvn_s_notification_rule WHERE ncid=" + std::to_string(ncid), &oldRules,
                         "reading the channel's rule") < 0) {
    return Send(request, TxFailureJson("rule_failed", tx));
  }
  {
    CDBUBindList v;
    v.AddInt64(ncid);
    v.AddText(severity.c_str(), static_cast<int32_t>(severity.size()));
    v.AddText(filter.c_str(), static_cast<int32_t>(filter.size()));
    v.AddInt64(1);
    v.AddInt64(repeat);
    v.AddInt64(escalateAfter);
    v.AddInt64(escalateNcid);
    v.AddText(schedule.c_str(), static_cast<int32_t>(schedule.size()));
    v.AddInt64(3);
    int64_t nrid = 0;
    if (tx.InsertPrepared("INSERT INTO nrvn_s_notification_rule (ncid, min_severity, device_filter, enabled, "
                          "repeat_min, escalate_after, escalate_ncid, schedule, src_mask) VALUES (?, ?, ?, ?, ?, ?, "
                          "?, ?, ?)",
                          &v, &nrid, "writing the channel's rule") < 1) {
      return Send(request, TxFailureJson("rule_failed", tx));
    }
  }
  for (int64_t nrid : oldRules) {
    if (tx.Delete("DELETE FROM nrvn_s_notification_rule WHERE nrid=" + std::to_string(nrid),
                  "removing the replaced rule") < 0) {
      return Send(request, TxFailureJson("rule_failed", tx));
    }
  }
  if (tx.Commit() != 0) {
    LogPrintf("[notify] channel save FAILED, %s: %s\n", CommitFailureLog(tx, "nothing was saved").c_str(),
              tx.FailureText().c_str());
    return Send(request, FailureJson("save_failed", DbFailureSentence("Nothing was saved: ", tx.FailureText(),
                                                                      CDBU::LostOnThisThread(api.db) != 0) +
                                                        "."));
  }
  AuditLogWrite(api.db, "notifychannel.save", api.uid, "channel", std::to_string(ncid),
                "saved " + ntype + " channel \"" + name + "\"", api.now);
  return Send(request, "{\"ok\":true,\"ncid\":" + std::to_string(ncid) + "}");
}

int HandleNotifyChannelRemove(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return NoDb(request);
  if (request->ReadFormRefused()) return 0;
  const int64_t ncid = FormInt(request, "ncid");
  if (ncid <= 0) return Send(request, FailureJson("bad_ncid", "Nothing was removed: no channel was named."));
  const std::string id = std::to_string(ncid);
  CDBUTransaction tx(api.db);
  bool ok = tx.Begin() == 0 &&
            tx.Delete("DELETE FROM nrvn_s_notification_rule WHERE ncid=" + id, "removing the channel's rules") >= 0 &&
            tx.Delete("DELETE FROM nrvn_s_notification_log WHERE ncid=" + id, "removing the channel's delivery log") >=
                0 &&
            tx.Delete("DELETE FROM nrvn_s_notification_last WHERE ncid=" + id, "removing the channel's latest notices") >=
                0 &&
            tx.Delete("DELETE FROM nrvn_s_notification_channel WHERE ncid=" + id, "removing the channel") >= 0;
  if (ok) ok = tx.Commit() == 0;
  if (!ok) {
    LogPrintf("[notify] channel %lld delete FAILED, %s: %s\n", static_cast<long long>(ncid),
              CommitFailureLog(tx, "nothing was deleted").c_str(), tx.FailureText().c_str());
    return Send(request, FailureJson("delete_failed", DbFailureSentence("Nothing was deleted: ", tx.FailureText(),
                                                                        CDBU::LostOnThisThread(api.db) != 0) +
                                                          "."));
  }
  AuditLogWrite(api.db, "notifychannel.delete", api.uid, "channel", id,
                "deleted notification channel " + id + " and its rules", api.now);
  return Send(request, "{\"ok\":true}");
}

int HandleNotifyChannelTest(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return NoDb(request);
  if (request->ReadFormRefused()) return 0;
  const int64_t ncid = FormInt(request, "ncid");
  std::string ntype = GetFormFieldString(request, "ntype");
  std::string config;
  if (KnownType(ntype)) {
    nv_channel_form_t form = ReadChannelForm(request, api, ntype, ncid);
    if (!form.error.empty()) return Send(request, FormRefusal(form, "detail"));
    config = std::move(form.config);
  } else {
    if (ncid <= 0) return Send(request, FailureJson("bad_ncid", "Nothing was sent: no channel was named."));
    const std::string sql =
        "SELECT ncid, ntype, ncname, nconfig, enabled, NULL, NULL, 0, 0, 0, 0, 0 FROM nrvn_s_notification_channel "
        "WHERE ncid=" + std::to_string(ncid);
    std::vector<NotificationChannelRow> rows;
    if (CDBU::SelectWithRetry(api.db, sql.data(), static_cast<int32_t>(sql.size()), ReadNotificationChannelRow, &rows,
                              ResetRows) < 0) {
      // not read is not unknown
      return Send(request, FailureJson("read_failed", std::string("Nothing was sent: the channel could not be read (") +
                                                          DbReadFailureReason(api.db) + "). Try again."));
    }
    if (rows.empty())
      return Send(request, FailureJson("unknown_ncid", "Nothing was sent: there is no channel with id " +
                                                           std::to_string(ncid) + " (it may have been removed)."));
    ntype = rows[0].ntype;
    config = rows[0].nconfig;
  }
  const std::string subject = NotificationSubject("test", "info", "Norvane", "");
  const std::string body = NotificationBody("test", "info", "Norvane", "notification",
                                            "This is a test from Norvane notification settings.", "", "", "");
  std::string detail;
  const int result = DispatchToChannel(ntype, config, subject, body, &detail);

  std::string audit = "ran a test notification through a " + ntype + " channel";
  if (ncid > 0) audit += " (channel " + std::to_string(ncid) + ")";
  if (result < 0) audit += " -- delivery failed";
  AuditLogWrite(api.db, "notify.test", api.uid, "channel", ncid > 0 ? std::to_string(ncid) : std::string(), audit,
                api.now);
  return Send(request, std::string("{\"ok\":") + (result >= 0 ? "true" : "false") + ",\"detail\":" + Quoted(detail) +
                           "}");
}
