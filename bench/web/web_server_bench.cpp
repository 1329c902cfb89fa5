// Requests per second for a small JSON route: civetweb on 127.0.0.1, the
// request object and the JSON writer, driven by clients in this process. Bounded by Google Benchmark's own iteration control.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "web/server/controller.h"
#include "web/server/web_request.h"
#include "web/server/web_server.h"

namespace {

class StatusController : public CWGUIModelViewController {
 public:
  int ProcessInput(CWebRequest* rq) override {
    static const char kBody[] = "{\"ok\":true,\"devices\":12,\"sensors\":340,\"alerts\":0}";
    rq->SendJson(kBody, static_cast<int>(sizeof(kBody) - 1));
    return 0;
  }
};

struct nv_bench_server_t {
  CWebServer server;
  StatusController controller;
  int port = 0;
  nv_bench_server_t() {
    server.ListeningPortsText("127.0.0.1", 0, false);
    if (server.Start() != 0) abort();
    mg_server_port sp[2];
    if (mg_get_server_ports(server.Context(), 2, sp) < 1) abort();
    port = sp[0].port;
    server.AddHandler("/api/status", &controller);
  }
};

nv_bench_server_t& Server() {
  static nv_bench_server_t s;
  return s;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool ExchangeOn(int fd, std::string* buf) {
  static const char kReq[] = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(fd, kReq, sizeof(kReq) - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(kReq) - 1)) return false;
  buf->clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buf->append(chunk, static_cast<size_t>(n));
    size_t end = buf->find("\r\n\r\n");
    if (end == std::string::npos) continue;
    size_t cl = buf->find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return false;
    size_t len = strtoul(buf->c_str() + cl + 16, nullptr, 10);
    if (buf->size() >= end + 4 + len) return buf->compare(0, 12, "HTTP/1.1 200") == 0;
  }
}

// One request on its own connection (the console runs civetweb with its
// default of no keep-alive); false when the answer is not a complete 200.
bool Exchange(int port, std::string* buf) {
  int fd = Connect(port);
  if (fd < 0) return false;
  bool ok = ExchangeOn(fd, buf);
  close(fd);
  return ok;
}

void BM_SmallJsonRoute(benchmark::State& state) {
  int port = Server().port;
  std::string buf;
  for (auto _ : state) {
    if (!Exchange(port, &buf)) {
      state.SkipWithError(("bad answer: " + buf.substr(0, 300)).c_str());
      break;
    }
  }
  state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmallJsonRoute)->UseRealTime()->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
