// The SNMP notification communities handlers.
#include "pages/settings/trap_communities_api.h"

#include <string>

#include "pages/frame/form_read.h"
#include "service/config/sealed_value.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/trap_community_setting.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

}  // namespace

int HandleTrapCommunities(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db)
    return Send(
        request,
        "{\"ok\":false,\"error\":\"no_db\",\"message\":\"The product database is not open, so nothing was done.\"}");
  // Stored sealed; a senior sees the list opened.
  bool unread = false;
  std::string saved = LoadSavedTrapCommunities(api.db, &unread);
  if (unread) return SendDbReadFailure(request, api.db);
  std::string body = "{\"ok\":true,\"configured\":" + JsonQuote(ConfiguredTrapCommunities()) +
                     ",\"saved\":" + JsonQuote(saved) + "}";
  WipeString(&saved);
  const int rc = Send(request, body);
  WipeString(&body);
  return rc;
}

int HandleTrapCommunitiesSave(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return Send(request, DbWriteFailureJson("no_db", nullptr, "Nothing was saved"));
  // A refused body has had its answer; an empty one reads as no field.
  if (request->ReadFormRefused()) return 0;
  std::string saved, reason;
  const int rc = SaveTrapCommunities(api.db, GetFormFieldString(request, "communities"), &saved, &reason);
  if (rc != 0) {
    const char* error = rc == -1 ? "invalid" : rc == -3 ? "seal_failed" : "save_failed";
    return Send(request, std::string("{\"ok\":false,\"error\":\"") + error + "\",\"message\":" +
                             JsonQuote(reason) + "}");
  }
  // The communities are shared secrets of the network: the audit names how
  // many, not which.
  const size_t count = SplitTrapCommunities(saved).size();
  AuditLogWrite(api.db, "settings.trapcommunities", api.uid, "setting", kTrapCommunitiesKey,
                "saved " + std::to_string(count) + " SNMP notification communit" + (count == 1 ? "y" : "ies"),
                api.now);
  std::string body = "{\"ok\":true,\"saved\":" + JsonQuote(saved) + "}";
  WipeString(&saved);
  const int sent = Send(request, body);
  WipeString(&body);
  return sent;
}
