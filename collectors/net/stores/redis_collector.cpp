// "redis": INFO over a plain TCP connection, logged in with AUTH when a
// password is set, and the value of one field of the report.
#include <algorithm>
#include <string>

#include "collectors/net/net_collectors.h"
#include "collectors/net/stores/redis_protocol.h"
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

// The server's own error line, printable bytes only and short.
std::string ServerText(const std::string& line) {
  std::string text;
  for (char c : line.substr(0, 120)) text += (c >= 0x20 && c < 0x7F) ? c : '?';
  return text;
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
  const int port = SettingGetInt(job.cfg, "port", 6379);
  const int timeout = ContextTimeoutMs(context, kStoreTimeoutMs);
  const std::string where = job.address + ":" + std::to_string(port);
  if (field.empty()) return Fail("No INFO field is set.");
  if (port < 1 || port > 65535) return Fail("The port " + std::to_string(port) + " is not a TCP port.");
  std::string ip;
  if (!ResolveHostBounded(job.address, 2, std::max(ClampToCollectDeadline(timeout), 2000), &ip))
    return Fail("The name " + job.address + " did not resolve to an IPv4 address.");
  const int t = ClampToCollectDeadline(timeout);
  const int sock = TcpConnectTimeout(ip.c_str(), port, t);
  if (sock == kNoSocket) return Fail("The Redis server at " + where + " could not be reached.");
  SetSendTimeout(sock, t);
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
      if (type == '-') return Fail("The Redis server at " + where + " refused the login: " + ServerText(reply));
      return Fail("The Redis server at " + where + " gave no answer to the login in time.");
    }
  }
  static const std::string kInfo = RedisCommand({"INFO"});
  const char type = Exchange(sock, kInfo, &reply);
  CloseSocket(sock);
  if (type == '-') return Fail("The Redis server at " + where + " refused INFO: " + ServerText(reply));
  if (type != '$') return Fail("The Redis server at " + where + " sent no INFO report in time or within 4 MiB.");
  double value = 0;
  if (!InfoFieldValue(reply, field, &value))
    return Fail("The INFO report has no numeric field " + ServerText(field) + ".");
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}
