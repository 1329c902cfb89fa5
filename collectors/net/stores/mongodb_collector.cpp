// "mongodb": one numeric field of serverStatus on "admin" over OP_MSG, after
// a SCRAM-SHA-256 login when a user is set.
#include <string>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_secret.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/stores/bson_coder.h"
#include "collectors/net/stores/mongo_wire.h"
#include "collectors/net/stores/store_collectors.h"
#include "collectors/net/stores/store_connect.h"
#include "service/config/sealed_value.h"
#include "service/net/socket_helpers.h"

namespace {

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

std::string ServerStatusCommand() {
  std::string body;
  BsonAppendInt32(&body, "serverStatus", 1);
  BsonAppendString(&body, "$db", "admin");
  return BsonFinishDocument(body);
}

}  // namespace

int CollectMongodb(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "mongodb") return Fail("The job's method is not \"mongodb\".");
  const std::string field = SettingGet(job.cfg, "field", "");
  const std::string user = SettingGet(job.cfg, "user", "");
  if (field.empty()) return Fail("No serverStatus field is set.");
  std::string where;
  int t = 0;
  const int sock = StoreConnect(context, job, 27017, "MongoDB", &where, &t);
  if (sock == kNoSocket) return -1;
  SetRecvTimeout(sock, t);
  SetMongoReplyWait(t);
  std::string why;
  bool loggedIn = true;
  if (!user.empty()) {
    std::string pass = SettingGetSecret(job.cfg, "pass");
    loggedIn = MongoScramLogin(sock, user, &pass, &why);
    WipeString(&pass);
  }
  std::string reply;
  const bool answered = loggedIn && MongoRunCommand(sock, ServerStatusCommand(), &reply, &why);
  CloseSocket(sock);
  if (!loggedIn) return Fail("The login of " + StoreShownText(user) + " at the MongoDB server at " + where + " failed: " + why);
  if (!answered) return Fail("The MongoDB server at " + where + " gave no serverStatus: " + why);
  double ok = 0;
  if (reply.size() < 5 || !BsonFindNumber(reply, "ok", &ok) || ok != 1.0) {
    const std::string text = MongoErrorText(reply);
    return Fail("The MongoDB server at " + where + " refused serverStatus" + (text.empty() ? "." : ": " + text));
  }
  double value = 0;
  if (!BsonFindNumber(reply, field, &value))
    return Fail("The serverStatus reply has no numeric field " + StoreShownText(field) + ".");
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}
