// The threshold editor's controller and document. A save or reset is done
// only for a sensor that belongs to the page's device, checked under the
// same sequence-lock hold as the write, so that a URI naming another
// device's sensor changes and audits nothing; it then shows "Parameter not
// found" like a GET would.
#include "pages/device/threshold_editor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inventory/provisioning/threshold_store.h"
#include "pages/frame/form_read.h"
#include "pages/frame/number_text.h"
#include "pages/frame/page_escape.h"
#include "storage/audit_log_write.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"
#include "web/access/accounts/tiers.h"
#include "web/access/request_gate.h"
#include "web/format/value_format.h"
#include "web/server/request_timing.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"

namespace {

const char kResetFailed[] =
    "The thresholds could not be reset: the database did not complete the change. Nothing was changed; try again.";
const char kSaveLost[] =
    "The connection to the database was lost while the thresholds were being saved - reload the page to see whether "
    "they were stored before trying again.";
const char kSaveFailed[] =
    "The thresholds could not be saved: the database did not complete the change. The previous thresholds are "
    "unchanged; try again.";

int64_t QueryInt64(CWebRequest* request, const char* name) {
  const char* v = request->QueryVar(name);
  return v ? atoll(v) : 0;
}

// Present and not beginning with "0".
bool QueryFlag(CWebRequest* request, const char* name) {
  const char* v = request->QueryVar(name);
  return v && v[0] != '0';
}

std::string Lld(int64_t v) { return std::to_string(static_cast<long long>(v)); }

std::string Escaped(const std::string& text) {
  std::string out;
  HtmlEscapeAppend(&out, text);
  return out;
}

std::string AssetText(const char* name) {
  std::string text;
  if (!WebAssetText(name, &text)) text.clear();
  return text;
}

// "%f" of a level, "-" when not given.
std::string AuditLevel(bool set, double value) {
  if (!set) return "-";
  char b[64];
  snprintf(b, sizeof b, "%f", value);
  return b;
}

struct nv_form_outcome_t {
  bool saved = false;
  bool reset = false;
  std::string message;
};

// The form's checks in the order an operator meets them; "" when valid.
std::string CheckEditorForm(CWebRequest* request, std::string* op, bool* warnSet, double* warn, bool* critSet,
                            double* crit, int64_t* sustain) {
  *op = TrimString(GetFormFieldShort(request, "dir")) == "lt" ? "<" : ">";
  const std::string w = TrimString(GetFormFieldShort(request, "warn"));
  const std::string c = TrimString(GetFormFieldShort(request, "crit"));
  const std::string d = TrimString(GetFormFieldShort(request, "dur"));
  *warnSet = !w.empty();
  *critSet = !c.empty();
  if (*warnSet && !ParseDouble(w, warn)) return "Warning value must be a number.";
  if (*critSet && !ParseDouble(c, crit)) return "Critical value must be a number.";
  *sustain = 0;
  if (!d.empty() && (!ParseInt64(d, sustain) || *sustain < 0))
    return "Sustain must be a whole number of seconds, 0 or more.";
  if (!*warnSet && !*critSet) return "Enter a warning or critical value, or use Reset to default.";
  if (*warnSet && *critSet) {
    if (*op == ">" && *warn > *crit) return "For an \"above\" threshold, critical must be at or above warning.";
    if (*op == "<" && *crit > *warn) return "For a \"below\" threshold, critical must be at or below warning.";
  }
  return std::string();
}

void HandlePost(CWebRequest* request, CDBU* db, int64_t uid, int64_t did, int64_t dpid, int64_t now,
                nv_form_outcome_t* out) {
  if (request->ReadFormRefused()) return;
  const bool reset = GetFormFieldShort(request, "action") == "reset";
  std::string op;
  bool warnSet = false, critSet = false;
  double warn = 0, crit = 0;
  int64_t sustain = 0;
  if (!reset) {
    out->message = CheckEditorForm(request, &op, &warnSet, &warn, &critSet, &crit, &sustain);
    if (!out->message.empty()) return;
  }
  if (!db) {
    out->message = reset ? kResetFailed : kSaveFailed;
    return;
  }
  {
    // the sensor must belong to the device, checked under the hold of the
    // write; otherwise nothing is written and the page says not found
    CDBUSequenceHold hold(db);
    const int belongs = SensorBelongsToDevice(db, did, dpid);
    if (belongs == 0) return;
    if (belongs < 0) {
      out->message = reset ? kResetFailed : kSaveFailed;
      return;
    }
    if (reset) {
      if (ResetSensorThresholds(db, dpid) != 0) {
        out->message = kResetFailed;
        return;
      }
    } else if (SaveSensorThresholds(db, op, dpid, warnSet, warn, critSet, crit, sustain) != 0) {
      // the transaction's begin cleared this thread's lost-commit mark
      out->message = CDBUTransaction::CommitOutcomeUnknownOnThisThread() ? kSaveLost : kSaveFailed;
      return;
    }
  }
  if (reset) {
    out->reset = true;
    AuditLogWrite(db, "threshold.save", uid, "sensor", Lld(dpid), "reset thresholds to type defaults", now);
  } else {
    out->saved = true;
    AuditLogWrite(db, "threshold.save", uid, "sensor", Lld(dpid),
                  "threshold " + op + " warn=" + AuditLevel(warnSet, warn) + " crit=" + AuditLevel(critSet, crit),
                  now);
  }
}

void LevelRow(std::string* h, const ThresholdPageModel& m, const char* label, const char* key, bool set, double value,
              const std::string& unitLabel, const char* hint) {
  *h += "<div class=\"row\"><label for=\"";
  *h += key;
  *h += "\">";
  *h += label;
  *h += "</label><span class=\"field\"><input id=\"";
  *h += key;
  *h += "\" name=\"";
  *h += key;
  *h += "\" type=\"number\" step=\"any\" inputmode=\"decimal\" aria-describedby=\"";
  *h += key;
  *h += "-echo\" value=\"";
  if (set) HtmlEscapeAppend(h, NumberToText(value));
  *h += "\">";
  if (!unitLabel.empty()) *h += "<span class=\"u\">" + Escaped(unitLabel) + "</span>";
  *h += "<span class=\"thr-echo\" id=\"";
  *h += key;
  *h += "-echo\" data-thr-echo=\"";
  *h += key;
  *h += "\" data-thr-unit=\"" + Escaped(m.unit) + "\">";
  if (set) *h += "= " + Escaped(FormatValueWithUnit(m.unit, value));
  *h += "</span><span class=\"hint\">";
  *h += hint;
  *h += "</span></span></div>\n";
}

}  // namespace

CDBU* CWGUIModelViewControllerNV_Threshold::Database() const {
  if (database_) return database_(context_);
  return holder_ ? holder_->Get() : nullptr;
}

int64_t CWGUIModelViewControllerNV_Threshold::Now() const { return now_ ? now_() : UnixTimeNow(); }

int CWGUIModelViewControllerNV_Threshold::ProcessInput(CWebRequest* request) {
  if (!request) return 0;
  nv_request_timing_t timing(request);
  CDBU* db = Database();
  int64_t uid = 0;
  std::string tier;
  if (RequireSessionAt(db, request, Now(), &uid, &tier) != 1) return 0;
  const int64_t did = QueryInt64(request, "did");
  const int64_t dpid = QueryInt64(request, "dpid");
  nv_form_outcome_t outcome;
  if (request->Method() == 2 && dpid > 0) {
    if (TierRank(tier) < 2) {
      RequireTier(request, 2);
      return 0;
    }
    HandlePost(request, db, uid, did, dpid, Now(), &outcome);
  }
  ThresholdPageModel model;
  CDbReadOutcome read;
  if (LoadThresholdPage(db, &model, did, dpid) < 0) read.Fail(db);
  model.saved = outcome.saved && outcome.message.empty();
  model.reset = outcome.reset;
  model.message = outcome.message;
  const char* theme = request->QueryVar("theme");
  model.theme = theme ? theme : "";
  model.high_contrast = QueryFlag(request, "hc");
  model.reduced_motion = QueryFlag(request, "rm");
  std::string html;
  RenderThresholdPage(model, &html, read.Failed() ? &read.Failure() : nullptr);
  request->SendHtml(html.data(), static_cast<int>(html.size()));
  return 0;
}

void RenderThresholdPage(const ThresholdPageModel& m, std::string* out, const nv_db_read_failure_t* unread) {
  std::string& h = *out;
  h.clear();
  const std::string v = Escaped(WebAssetsVersion());
  const bool uswds = m.theme == "uswds";
  std::string suffix;
  if (uswds) suffix += "&amp;theme=uswds";
  if (m.high_contrast) suffix += "&amp;hc=1";
  if (m.reduced_motion) suffix += "&amp;rm=1";
  const std::string back = "/device?did=" + Lld(m.did) + suffix;
  const std::string param = m.parameter_name.empty() ? std::string("Parameter") : Escaped(m.parameter_name);
  const std::string device = m.device_name.empty() ? std::string("device") : Escaped(m.device_name);
  h += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  h += "<title>Thresholds \xE2\x80\x94 " + param + " \xC2\xB7 Norvane</title>\n";
  h += "<link rel=\"stylesheet\" href=\"/nv-fonts.css?v=" + v + "\">\n";
  h += "<link rel=\"stylesheet\" href=\"/nv-monitor.css?v=" + v + "\">";
  h += "<style>" + AssetText("nv-threshold.css") + "</style>\n</head>\n<body";
  h += " data-nv-login=\"/login\"";
  if (uswds) h += " data-theme=\"uswds\"";
  if (m.high_contrast) h += " data-hc=\"true\"";
  if (m.reduced_motion) h += " data-rm=\"true\"";
  h += ">\n<a class=\"skip-link\" href=\"#main\">Skip to main content</a>\n";
  h += "<header class=\"topbar\" role=\"banner\"><span class=\"brand\"><img class=\"topbar-bnr\" src=\"/nv-bnr.png?v=" +
       v + "\" alt=\"Norvane\" width=\"157\" height=\"36\">";
  h += "<span class=\"crumb\">" + device + " / thresholds</span></span>";
  h += "<span class=\"spacer\"></span><a class=\"btn\" href=\"/logout\" title=\"Sign out of the console\">Sign "
       "out</a></header>\n";
  h += "<main id=\"main\" role=\"main\">\n";
  h += "<a class=\"back\" href=\"" + back + "\">\xE2\x86\x90 Back to " + device + "</a>\n";
  if (unread) {
    h += "<div class=\"editor\"><h1>Thresholds not shown</h1>" +
         DbReadFailureBannerHtml(*unread,
                                 "The sensor and its thresholds could not be read, so they are not shown; nothing "
                                 "was removed. Reload the page once the database answers.") +
         "</div>\n</main>\n</body>\n</html>\n";
    return;
  }
  if (!m.found) {
    h += "<div class=\"editor\"><h1>Parameter not found</h1><p class=\"ctx\">No monitored parameter matches this "
         "device.</p></div>\n</main>\n</body>\n</html>\n";
    return;
  }
  const std::string unitLabel = UnitLabel(m.unit);
  h += "<div class=\"editor\">\n<h1>Edit thresholds</h1>\n";
  h += "<p class=\"ctx\"><span class=\"pname\">" + param + "</span> \xC2\xB7 " + Escaped(m.code);
  if (!unitLabel.empty()) h += " \xC2\xB7 " + Escaped(unitLabel);
  h += " \xC2\xB7 " + device + "</p>\n";
  if (!m.message.empty()) {
    h += "<div class=\"banner err\" role=\"alert\">" + Escaped(m.message) + "</div>\n";
  } else if (m.saved) {
    h += "<div class=\"banner ok\" role=\"status\">Saved. This device now uses a custom threshold for this "
         "parameter.</div>\n";
  } else if (m.reset) {
    h += "<div class=\"banner info\" role=\"status\">Reset. This parameter now uses the inherited default "
         "threshold.</div>\n";
  } else if (m.has_own_rows) {
    h += "<div class=\"banner info\" role=\"status\">This parameter has a custom threshold for this device.</div>\n";
  }
  h += "<form method=\"post\" action=\"/device/threshold?did=" + Lld(m.did) + "&amp;dpid=" + Lld(m.dpid) + suffix +
       "\">\n";
  h += "<input type=\"hidden\" name=\"did\" value=\"" + Lld(m.did) + "\"><input type=\"hidden\" name=\"dpid\" value=\"" +
       Lld(m.dpid) + "\">\n";
  h += "<fieldset>\n<legend>Alert thresholds</legend>\n";
  const bool below = m.op == "<";
  h += "<div class=\"row\"><label for=\"dir\">Breach when value is</label><span class=\"field\"><select id=\"dir\" "
       "name=\"dir\">";
  h += std::string("<option value=\"gt\"") + (below ? "" : " selected") + ">Above (&gt;)</option>";
  h += std::string("<option value=\"lt\"") + (below ? " selected" : "") + ">Below (&lt;)</option>";
  h += "</select></span></div>\n";
  LevelRow(&h, m, "Warning at", "warn", m.warning_set, m.warning, unitLabel, "Leave blank for no warning threshold.");
  LevelRow(&h, m, "Critical at", "crit", m.critical_set, m.critical, unitLabel,
           "Leave blank for no critical threshold.");
  h += "<div class=\"row\"><label for=\"dur\">Sustain for (seconds)</label><span class=\"field\">";
  h += "<input id=\"dur\" name=\"dur\" type=\"number\" min=\"0\" step=\"1\" inputmode=\"numeric\" value=\"" +
       Lld(m.sustain_s > 0 ? m.sustain_s : 0) + "\">";
  h += "<span class=\"hint\">0 = alert on the first breaching sample.</span></span></div>\n</fieldset>\n";
  h += "<div class=\"actions\"><button type=\"submit\" name=\"action\" value=\"save\" class=\"btn primary\">Save "
       "thresholds</button>";
  if (m.has_own_rows)
    h += "<button type=\"submit\" name=\"action\" value=\"reset\" class=\"btn\">Reset to default</button>";
  h += "<a class=\"btn ghost\" href=\"" + back + "\">Cancel</a></div>\n</form>\n";
  h += "<p class=\"note\">Saving stores a threshold that applies to <strong>this device only</strong>; other devices "
       "using the same parameter keep their defaults. The poller evaluates these on the next cycle, so the sensor "
       "badge and the chart guide lines will follow. Reset removes the custom threshold and restores the inherited "
       "default.</p>\n</div>\n</main>\n";
  h += "<script src=\"/nv-ui.js?v=" + v + "\"></script>\n<script>" + AssetText("nv-threshold.js") + "</script>\n";
  h += "</body>\n</html>\n";
}
