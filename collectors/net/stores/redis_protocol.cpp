// RESP 2 commands and replies, and INFO fields.
#include "collectors/net/stores/redis_protocol.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/host/monotonic_clock.h"
#include "service/net/socket_helpers.h"

namespace {

thread_local int t_replyTimeoutMs = 5000;

}  // namespace

std::string RedisCommand(const std::vector<std::string>& arguments) {
  std::string text = "*" + std::to_string(arguments.size()) + "\r\n";
  for (const std::string& a : arguments) {
    text += "$" + std::to_string(a.size()) + "\r\n";
    text += a;
    text += "\r\n";
  }
  return text;
}

int RedisParseReply(const std::string& bytes, char* type, std::string* text) {
  const size_t crlf = bytes.find("\r\n");
  if (crlf == std::string::npos) return bytes.size() > kRedisMaxLine ? -1 : 0;
  if (crlf > kRedisMaxLine) return -1;
  if (crlf < 1) return -1;
  const char t = bytes[0];
  const std::string line = bytes.substr(1, crlf - 1);
  if (t == '+' || t == '-' || t == ':') {
    if (type) *type = t;
    if (text) *text = line;
    return 1;
  }
  if (t != '$') return -1;
  if (line.empty() || line.size() > 20) return -1;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(line.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0') return -1;
  if (type) *type = '$';
  if (n < 0) {
    if (text) text->clear();
    return 1;
  }
  if (static_cast<unsigned long long>(n) + 2 > kRedisMaxBulk) return -1;
  const size_t need = crlf + 2 + static_cast<size_t>(n) + 2;
  if (bytes.size() < need) return 0;
  if (text) text->assign(bytes, crlf + 2, static_cast<size_t>(n));
  return 1;
}

void SetRedisReplyTimeout(int ms) { t_replyTimeoutMs = ms > 0 ? ms : 5000; }

char RedisReadReply(int socket, std::string* text) {
  std::string bytes;
  char type = 0;
  const int64_t deadline = static_cast<int64_t>(MonotonicMs()) + t_replyTimeoutMs;
  char chunk[2048];
  for (;;) {
    const int parsed = RedisParseReply(bytes, &type, text);
    if (parsed == 1) return type;
    if (parsed < 0) return 0;
    // The reply's first bytes are waited for; after them, what has arrived
    // already is taken without waiting and only an empty socket is waited on.
    ssize_t n = -1;
    errno = EAGAIN;
    if (!bytes.empty()) n = recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      int ready = 0;
      if (SocketWait(socket, 1, t_replyTimeoutMs, deadline, &ready) != 1) return 0;
      n = recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
    }
    if (n <= 0) return 0;
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

bool SendAll(int socket, const char* data, int length) {
  if (socket < 0 || length < 0) return false;
  const ssize_t n = send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  return n == length;
}

bool InfoFieldValue(const std::string& info, const std::string& field, double* value) {
  if (field.empty()) return false;
  size_t pos = 0;
  while (pos < info.size()) {
    size_t end = info.find('\n', pos);
    if (end == std::string::npos) end = info.size();
    if (end - pos > field.size() && info.compare(pos, field.size(), field) == 0 && info[pos + field.size()] == ':') {
      const std::string rest = info.substr(pos + field.size() + 1, end - pos - field.size() - 1);
      char* stop = nullptr;
      const double v = std::strtod(rest.c_str(), &stop);
      if (stop == rest.c_str()) return false;
      // A human-readable size ("1.04M") is not the number it begins with.
      for (const char* c = stop; *c; ++c)
        if (*c != '\r' && *c != ' ' && *c != '\t') return false;
      if (value) *value = v;
      return true;
    }
    pos = end + 1;
  }
  return false;
}
