// The API tokens handlers.
#include "pages/settings/api_tokens_api.h"

#include <algorithm>
#include <string>
#include <vector>

#include "pages/frame/form_read.h"
#include "service/config/sealed_value.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "web/access/accounts/api_token.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

int NoDb(CWebRequest* request) { return Send(request, DbWriteFailureJson("no_db", nullptr, "Nothing was done")); }

constexpr const char kSessionRequired[] = "{\"ok\":false,\"error\":\"session_required\",\"message\":\"API tokens are "
                                          "created and revoked from a signed-in console session, not with a token.\"}";

int64_t FormInt(CWebRequest* request, const char* name) {
  std::string text = GetFormFieldString(request, name);
  if (text.size() > 64) text.resize(64);
  return ParseDecimalInt64(text);
}

}  // namespace

int64_t TokenExpiresAt(int64_t now, int64_t days) {
  if (days <= 0) return 0;
  return now + std::min(days, kTokenExpiryDaysMax) * 86400;
}

int HandleTokenList(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return NoDb(request);
  std::vector<ApiTokenRow> rows;
  if (ListApiTokens(api.db, &rows, api.uid) != 0) return SendDbReadFailure(request, api.db);
  std::string out = "{\"ok\":true,\"tokens\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const ApiTokenRow& r = rows[i];
    if (i) out += ',';
    out += "{\"atid\":" + std::to_string(r.atid) + ",\"name\":\"";
    JsonEscapeAppend(&out, r.tname);
    out += "\",\"prefix\":\"";
    JsonEscapeAppend(&out, r.tokenPrefix);
    out += "\",\"can_write\":" + std::to_string(r.canWrite) + ",\"created_at\":" + std::to_string(r.createdAt) +
           ",\"expires_at\":" + std::to_string(r.expiresAt) + ",\"last_used_at\":" + std::to_string(r.lastUsedAt) +
           ",\"enabled\":" + std::to_string(r.enabled) + "}";
  }
  out += "]}";
  return Send(request, out);
}

int HandleTokenCreate(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return NoDb(request);
  if (api.viaToken) return Send(request, kSessionRequired);
  if (request->ReadFormRefused()) return 0;
  const std::string name = GetFormFieldString(request, "tname");
  const bool canWrite = GetFormFieldString(request, "can_write") == "1";
  const int64_t days = FormInt(request, "expires_days");
  if (name.empty()) {
    return Send(request, "{\"ok\":false,\"error\":\"name required\",\"message\":\"Enter a name for the token.\"}");
  }
  if (FormTextUnits(name) > 128) return Send(request, TooLongJson("token name", 128));
  const int64_t expiresAt = TokenExpiresAt(api.now, days);
  std::string token;
  int64_t atid = 0;
  const int created = CreateApiToken(api.db, name, api.uid, canWrite, expiresAt, api.now, &token, &atid);
  if (created == -2) return Send(request, DbWriteFailureJson("create failed", api.db, "The token was not created"));
  if (created == -3) {
    return Send(request, WriteFailureJson("create failed", "The token was not created: no random secret could be "
                                                           "drawn for it. Try again."));
  }
  if (created != 0) {
    return Send(request, WriteFailureJson("create failed", "The token was not created: its owner or name was "
                                                           "refused."));
  }
  AuditLogWrite(api.db, "apitoken.create", api.uid, "apitoken", std::to_string(atid),
                "created API token \"" + name + "\"" + (canWrite ? " (read-write)" : " (read-only)"), api.now);
  std::string out = "{\"ok\":true,\"atid\":" + std::to_string(atid) + ",\"secret\":\"";
  JsonEscapeAppend(&out, token);
  out += "\"}";
  WipeString(&token);
  const int rc = Send(request, out);
  WipeString(&out);
  return rc;
}

int HandleTokenRevoke(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return NoDb(request);
  if (api.viaToken) return Send(request, kSessionRequired);
  if (request->ReadFormRefused()) return 0;
  const int64_t atid = FormInt(request, "atid");
  const int rc = RevokeApiToken(api.db, api.uid, atid);
  if (rc == -2) {
    return Send(request, "{\"ok\":false,\"error\":\"delete_failed\",\"message\":\"The token could not be revoked: the "
                         "database refused the change. Try again.\"}");
  }
  if (rc != 0) {
    return Send(request, WriteFailureJson("no such token (or not yours)",
                                          "No token was revoked: it is not among your tokens (it may be gone already)."));
  }
  AuditLogWrite(api.db, "apitoken.delete", api.uid, "apitoken", std::to_string(atid),
                "revoked API token " + std::to_string(atid), api.now);
  return Send(request, "{\"ok\":true}");
}
