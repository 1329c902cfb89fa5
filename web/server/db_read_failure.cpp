// The 503 answer of a failed console read and its reason.
#include "web/server/db_read_failure.h"

#include <string>

#include "storage/dbu/dbu.h"
#include "web/server/web_request.h"

namespace {

struct nv_read_failure_t {
  const char* code;
  const char* reason;
};

nv_read_failure_t Classify(const CDBU* db) {
  if (!db) return {"db_not_connected", "the database is not connected"};
  if (CDBU::TransientOnThisThread(db)) return {"db_busy", "the database is busy"};
  return {"db_read_failed", "the database could not be read"};
}

}  // namespace

const char* DbReadFailureReason(const CDBU* db) { return Classify(db).reason; }

int SendDbReadFailure(CWebRequest* request, const CDBU* db) {
  const nv_read_failure_t f = Classify(db);
  const std::string body = std::string("{\"ok\":false,\"error\":\"") + f.code + "\",\"message\":\"" + f.reason + "\"}";
  return request->SendJsonStatus(body.data(), static_cast<int>(body.size()), 503, nullptr);
}
