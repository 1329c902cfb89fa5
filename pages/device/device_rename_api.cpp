// Rename and name adoption.
#include "pages/device/device_rename_api.h"

#include "inventory/devices/device_rename.h"
#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "web/server/web_request.h"

namespace {

constexpr char kBadArgs[] =
    "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The page sent an incomplete request. Reload and try again.\"}";
constexpr char kSaveFailed[] =
    "{\"ok\":false,\"error\":\"save_failed\",\"message\":\"The name could not be saved. Check the service log for a "
    "database error.\"}";

// The form read and its "did"; false when the reader has already answered
// (a body over the route's limit).
bool ReadDid(CWebRequest* request, int64_t* did) {
  if (request->ReadForm() != 0 && request->Status() != 0) return false;
  *did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  return true;
}

}  // namespace

int RenameDeviceUnderLock(CWebRequest* request, CDBU* db, int64_t uid, int64_t did, const std::string& name,
                          bool adopt) {
  if (!db) return SendJsonString(request, kSaveFailed);
  std::string answer;
  {
    CDBUSequenceHold hold(db);
    answer = RenameDeviceJson(db, uid, did, name, adopt);
  }
  return SendJsonString(request, answer);
}

int HandleDeviceRename(CWebRequest* request, CDBU* db, int64_t uid) {
  int64_t did = 0;
  if (!ReadDid(request, &did)) return 0;
  if (did <= 0) return SendJsonString(request, kBadArgs);
  std::string trimmed, message;
  if (ValidateDeviceName(GetFormFieldString(request, "name"), &trimmed, &message) != 0) {
    std::string body = "{\"ok\":false,\"error\":\"bad_name\",\"message\":\"";
    JsonEscapeAppend(&body, message);
    body += "\"}";
    return SendJsonString(request, body);
  }
  return RenameDeviceUnderLock(request, db, uid, did, trimmed, false);
}

int HandleDeviceNameAdopt(CWebRequest* request, CDBU* db, int64_t uid) {
  int64_t did = 0;
  if (!ReadDid(request, &did)) return 0;
  if (did <= 0) return SendJsonString(request, kBadArgs);
  return RenameDeviceUnderLock(request, db, uid, did, std::string(), true);
}
