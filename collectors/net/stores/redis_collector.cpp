// "redis": INFO over a plain TCP connection, logged in with AUTH when a
// password is set, and the value of one field of the report.
#include <string>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_secret.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/stores/redis_protocol.h"
#include "collectors/net/stores/store_collectors.h"
#include "collectors/net/stores/store_connect.h"
#include "service/config/sealed_value.h"
#include "service/net/socket_helpers.h"

namespace {

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

// Sends one command and reads its reply: the type, 0 on failure.
char Exchange(int sock, const std::string& command, std::string* reply) {
  if (!SendAll(sock, command.data(), static_cast<int>(command.size()))) return 0;
  return RedisReadReply(sock, reply);
}

}  // namespace

int CollectRedis(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "redis") return Fail("The job's method is not \"redis\".");
  const std::string field = SettingGet(job.cfg, "field", "");
  const std::string user = SettingGet(job.cfg, "user", "");
  if (field.empty()) return Fail("No INFO field is set.");
  std::string where;
  int t = 0;
  const int sock = StoreConnect(context, job, 6379, "Redis", &where, &t);
  if (sock == kNoSocket) return -1;
  SetRedisReplyTimeout(t);
  std::string reply;
  std::string pass = SettingGetSecret(job.cfg, "pass");
  if (!pass.empty()) {
    std::vector<std::string> auth = {"AUTH"};
    if (!user.empty()) auth.push_back(user);
    auth.push_back(pass);
    WipeString(&pass);
    std::string command = RedisCommand(auth);
    WipeString(&auth.back());
    const char type = Exchange(sock, command, &reply);
    WipeString(&command);
    if (type != '+') {
      CloseSocket(sock);
      if (type == '-') return Fail("The Redis server at " + where + " refused the login: " + StoreShownText(reply));
      return Fail("The Redis server at " + where + " gave no answer to the login in time.");
    }
  }
  static const std::string kInfo = RedisCommand({"INFO"});
  const char type = Exchange(sock, kInfo, &reply);
  CloseSocket(sock);
  if (type == '-') return Fail("The Redis server at " + where + " refused INFO: " + StoreShownText(reply));
  if (type != '$') return Fail("The Redis server at " + where + " sent no INFO report in time or within 4 MiB.");
  double value = 0;
  if (!InfoFieldValue(reply, field, &value))
    return Fail("The INFO report has no numeric field " + StoreShownText(field) + ".");
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}
