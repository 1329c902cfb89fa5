// ParsePushPayload and FindPushSensorByToken. The parser is a deliberately
// small reader (no document tree, objects do not nest): every body from
// outside is bounded by the texts it finds and never fails loudly.
#include "collectors/net/service/push_payload.h"

#include <cstdlib>

#include "poll/collect/settings/flat_json.h"
#include "poll/collect/settings/settings_text.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The position just after the first ':' that follows the quoted key, or npos.
size_t AfterKeyColon(const std::string& text, const char* key) {
  const std::string quoted = std::string("\"") + key + "\"";
  const size_t at = text.find(quoted);
  if (at == std::string::npos) return std::string::npos;
  const size_t colon = text.find(':', at + quoted.size());
  return colon == std::string::npos ? std::string::npos : colon + 1;
}

// The quoted text after the key's colon; a backslash makes the next
// character literal. Empty when the key, colon or quote is missing.
std::string PushFieldText(const std::string& text, const char* key) {
  const size_t from = AfterKeyColon(text, key);
  if (from == std::string::npos) return "";
  const size_t quote = text.find('"', from);
  if (quote == std::string::npos) return "";
  std::string out;
  for (size_t i = quote + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 < text.size()) out.push_back(text[++i]);
      continue;
    }
    if (c == '"') break;
    out.push_back(c);
  }
  return out;
}

struct TokenRow {
  int64_t did = 0;
  std::string code;
  std::string settings;
};
int KeepTokenRow(void* user, void* row, const unsigned long* lengths, int) {
  TokenRow r;
  r.did = CDBU::ColumnInt64(row, 0);
  r.code = CDBU::ColumnText(row, lengths, 1);
  r.settings = CDBU::ColumnText(row, lengths, 2);
  static_cast<std::vector<TokenRow>*>(user)->push_back(std::move(r));
  return 0;
}

// An entry of a sensor's settings: its own override is a flat JSON object,
// the type's default a settings text.
std::string SensorSetting(const std::string& settings, const char* key) {
  size_t at = 0;
  while (at < settings.size() && IsSpace(settings[at])) ++at;
  if (at < settings.size() && settings[at] == '{') return JsonFieldGet(settings, key, "");
  return SettingGet(settings, key, "");
}

// Equal length and every byte equal, without stopping at the first
// difference.
bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool ParsePushObject(const std::string& object, nv_reading_t* reading) {
  const size_t from = AfterKeyColon(object, "value");
  if (from == std::string::npos) return false;
  size_t at = from;
  while (at < object.size() && IsSpace(object[at])) ++at;
  if (at >= object.size()) return false;
  // strtod needs a terminated text: copy the bounded rest of the object.
  const std::string rest = object.substr(at);
  char* end = nullptr;
  const double v = strtod(rest.c_str(), &end);
  if (end == rest.c_str()) return false;
  nv_reading_t r;
  r.value = v;
  r.instance = PushFieldText(object, "instance");
  r.label = PushFieldText(object, "label");
  if (r.label.empty()) r.label = r.instance;
  if (reading) *reading = std::move(r);
  return true;
}

bool ParsePushPayload(const std::string& body, std::vector<nv_reading_t>* out) {
  if (!out) return false;
  out->clear();
  size_t start = 0;
  while (start < body.size() && IsSpace(body[start])) ++start;
  if (start >= body.size()) return false;
  nv_reading_t r;
  if (body[start] == '{') {
    if (ParsePushObject(body, &r)) out->push_back(r);
  } else if (body[start] == '[') {
    size_t at = start;
    for (;;) {
      const size_t open = body.find('{', at);
      if (open == std::string::npos) break;
      const size_t close = body.find('}', open);
      if (close == std::string::npos) break;
      if (ParsePushObject(body.substr(open, close - open + 1), &r)) out->push_back(r);
      at = close + 1;
    }
  } else {
    const std::string value = SettingGet(body, "value", "");
    if (!value.empty()) {
      char* end = nullptr;
      const double v = strtod(value.c_str(), &end);
      if (end != value.c_str()) {
        r.value = v;
        r.instance = SettingGet(body, "instance", "");
        r.label = SettingGet(body, "label", r.instance);
        out->push_back(r);
      }
    }
  }
  return !out->empty();
}

bool FindPushSensorByToken(const std::string& token, CDBU* db, int64_t* did, std::string* code, int* stale_s) {
  if (!db || token.size() < kPushTokenMinLength) return false;
  static const char kSql[] =
      "SELECT dp.did, pd.code, COALESCE(NULLIF(dp.collection_config_override,''), pd.collection_config) FROM "
      "nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON pd.pid = dp.pid JOIN nrvn_s_collection_method cm "
      "ON cm.mid = pd.mid WHERE dp.enabled = 1 AND cm.code = ?";
  CDBUBindList values;
  values.AddText("push");
  std::vector<TokenRow> rows;
  if (db->SelectBound(kSql, sizeof kSql - 1, &values, KeepTokenRow, &rows) < 0) return false;
  int matches = 0;
  const TokenRow* last = nullptr;
  for (const TokenRow& row : rows) {
    const std::string own = SensorSetting(row.settings, "token");
    if (own.size() < kPushTokenMinLength || !SameToken(own, token)) continue;
    ++matches;
    last = &row;
  }
  if (matches != 1) return false;
  if (did) *did = last->did;
  if (code) *code = last->code;
  if (stale_s) *stale_s = atoi(SensorSetting(last->settings, "stale_s").c_str());
  return true;
}
