// "mongodb": one numeric field of serverStatus on "admin" over OP_MSG, after
// a SCRAM-SHA-256 login when a user is set.
#include <algorithm>
#include <string>

#include "collectors/net/net_collectors.h"
#include "collectors/net/stores/bson_coder.h"
#include "collectors/net/stores/mongo_wire.h"
#include "collectors/net/stores/store_collectors.h"
#include "poll/collect/collect_context.h"
#include "poll/collect/collect_job.h"
#include "poll/collect/collect_note.h"
#include "poll/collect/nv_reading.h"
#include "poll/collect/settings/setting_secret.h"
#include "poll/collect/settings/settings_text.h"
#include "service/config/sealed_value.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

namespace {

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

// A setting's text as a note may show it: printable and short.
std::string Shown(const std::string& text) {
  std::string shown;
  for (char c : text.substr(0, 120)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return shown;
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
  const int port = SettingGetInt(job.cfg, "port", 27017);
  const int timeout = ContextTimeoutMs(context, kStoreTimeoutMs);
  const std::string where = job.address + ":" + std::to_string(port);
  if (field.empty()) return Fail("No serverStatus field is set.");
  if (port < 1 || port > 65535) return Fail("The port " + std::to_string(port) + " is not a TCP port.");
  std::string ip;
  if (!ResolveHostBounded(job.address, 2, std::max(ClampToCollectDeadline(timeout), 2000), &ip))
    return Fail("The name " + job.address + " did not resolve to an IPv4 address.");
  const int t = ClampToCollectDeadline(timeout);
  const int sock = TcpConnectTimeout(ip.c_str(), port, t);
  if (sock == kNoSocket) return Fail("The MongoDB server at " + where + " could not be reached.");
  SetRecvTimeout(sock, t);
  SetSendTimeout(sock, t);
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
  if (!loggedIn) return Fail("The login of " + Shown(user) + " at the MongoDB server at " + where + " failed: " + why);
  if (!answered) return Fail("The MongoDB server at " + where + " gave no serverStatus: " + why);
  double ok = 0;
  if (reply.size() < 5 || !BsonFindNumber(reply, "ok", &ok) || ok != 1.0) {
    const std::string text = MongoErrorText(reply);
    return Fail("The MongoDB server at " + where + " refused serverStatus" + (text.empty() ? "." : ": " + text));
  }
  double value = 0;
  if (!BsonFindNumber(reply, field, &value))
    return Fail("The serverStatus reply has no numeric field " + Shown(field) + ".");
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}
