// RESP 2 commands and replies, and INFO fields.
#include "collectors/net/stores/redis_protocol.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/host/monotonic_clock.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

namespace {

constexpr int kSliceMs = 250;

thread_local int t_replyTimeoutMs = 5000;
// The socket whose receive time-out this thread last set, and that time-out.
thread_local int t_timedSocket = -1;
thread_local int t_socketTimeoutMs = 0;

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

void SetRedisReplyTimeout(int ms) {
  t_replyTimeoutMs = ms > 0 ? ms : 5000;
  t_timedSocket = -1;
}

char RedisReadReply(int socket, std::string* text) {
  // Bytes gathered in a buffer this thread keeps; one that grew past 64 KiB
  // for a large report is given back afterwards.
  thread_local std::string bytes;
  struct CKeptBuffer {
    ~CKeptBuffer() {
      if (bytes.capacity() > 65536) std::string().swap(bytes);
      bytes.clear();
    }
  } kept;
  bytes.clear();
  SetWaitStopped(false);
  const WaitBudget& budget = ThreadWaitBudget();
  const int64_t start = static_cast<int64_t>(MonotonicMs());
  int64_t deadline = start + t_replyTimeoutMs;
  bool cut = false;
  if (budget.active && budget.deadline > 0 && budget.deadline < deadline) {
    deadline = budget.deadline;
    cut = true;
  }
  // The socket's own receive time-out bounds each blocking read: a slice
  // between stop checks, no longer than the budget's cap.
  int sliceMs = std::min(t_replyTimeoutMs, kSliceMs);
  if (budget.active && budget.capMs > 0) sliceMs = std::min(sliceMs, static_cast<int>(budget.capMs));
  char chunk[16384];
  char type = 0;
  for (;;) {
    const int parsed = bytes.empty() ? 0 : RedisParseReply(bytes, &type, text);
    if (parsed == 1) return type;
    if (parsed < 0) return 0;
    const int64_t left = deadline - static_cast<int64_t>(MonotonicMs());
    if (left <= 0) {
      CountWaitTimeout(cut);
      return 0;
    }
    // A read returns at once with what has arrived, or sleeps until bytes
    // come or the socket's time-out (shortened only near the end) runs out.
    const int wait = static_cast<int>(std::min<int64_t>(left, sliceMs));
    if (t_timedSocket != socket || wait < t_socketTimeoutMs) {
      SetRecvTimeout(socket, wait);
      t_timedSocket = socket;
      t_socketTimeoutMs = wait;
    }
    const ssize_t n = recv(socket, chunk, sizeof chunk, 0);
    if (n > 0) {
      bytes.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return 0;
    if (WaitStopRequested(nullptr)) {
      SetWaitStopped(true);
      return 0;
    }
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
