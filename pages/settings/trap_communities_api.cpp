// The SNMP notification communities handlers.
#include "pages/settings/trap_communities_api.h"

#include <string>

#include "pages/frame/form_read.h"
#include "service/json_text.h"
#include "storage/audit_log_write.h"
#include "storage/trap_community_setting.h"
#include "web/server/web_request.h"

namespace {

int Send(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

}  // namespace

int HandleTrapCommunities(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return Send(request, "{\"ok\":false,\"error\":\"no_db\"}");
  return Send(request, "{\"ok\":true,\"configured\":" + JsonQuote(ConfiguredTrapCommunities()) +
                           ",\"saved\":" + JsonQuote(LoadSavedTrapCommunities(api.db)) + "}");
}

int HandleTrapCommunitiesSave(CWebRequest* request, const nv_settings_api_t& api) {
  if (!api.db) return Send(request, "{\"ok\":false,\"error\":\"no_db\"}");
  // A refused body has had its answer; an empty one reads as no field.
  if (request->ReadFormRefused()) return 0;
  std::string saved, reason;
  const int rc = SaveTrapCommunities(api.db, GetFormFieldString(request, "communities"), &saved, &reason);
  if (rc != 0) {
    return Send(request, std::string("{\"ok\":false,\"error\":\"") + (rc == -1 ? "invalid" : "save_failed") +
                             "\",\"message\":" + JsonQuote(reason) + "}");
  }
  // The communities are shared secrets of the network: the audit names how
  // many, not which.
  const size_t count = SplitTrapCommunities(saved).size();
  AuditLogWrite(api.db, "settings.trapcommunities", api.uid, "setting", kTrapCommunitiesKey,
                "saved " + std::to_string(count) + " SNMP notification communit" + (count == 1 ? "y" : "ies"),
                api.now);
  return Send(request, "{\"ok\":true,\"saved\":" + JsonQuote(saved) + "}");
}
