// A webhook receiver for the tests: the console's own civetweb server on
// 127.0.0.1 with a controller that records each POST (path, query, Host
// header, body) and answers "/hook" and "/in" with 200, "/moved" with a
// redirect and "/gone" with 404. HTTP, or HTTPS with a certificate of the
// test CA (or another one). Receivers are started once per test program and
// kept to its end: stopping civetweb takes up to 2 s.
#pragma once

#include <civetweb.h>

#include <mutex>
#include <string>
#include <vector>

#include "web/server/controller.h"
#include "web/server/web_request.h"
#include "web/server/web_server.h"

namespace webhooktest {

struct nv_received_post_t {
  std::string uri, query, host, contentType, body;
};

class CReceiverController : public CWGUIModelViewController {
 public:
  int ProcessInput(CWebRequest* rq) override {
    nv_received_post_t p;
    const mg_request_info* info = mg_get_request_info(rq->Connection());
    p.uri = rq->Uri();
    p.query = info && info->query_string ? info->query_string : "";
    p.host = rq->Header("Host") ? rq->Header("Host") : "";
    p.contentType = rq->Header("Content-Type") ? rq->Header("Content-Type") : "";
    char buf[4096];
    int n;
    while ((n = mg_read(rq->Connection(), buf, sizeof buf)) > 0) p.body.append(buf, static_cast<size_t>(n));
    {
      std::lock_guard<std::mutex> lock(mu_);
      posts_.push_back(p);
    }
    if (p.uri == "/moved") return rq->Redirect("/hook", nullptr);
    if (p.uri == "/gone") return rq->SendJsonStatus("{}", 2, 404, nullptr);
    return rq->SendJson("{\"ok\":true}", 11);
  }
  std::vector<nv_received_post_t> Posts() {
    std::lock_guard<std::mutex> lock(mu_);
    return posts_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    posts_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<nv_received_post_t> posts_;
};

class CWebhookReceiver {
 public:
  // The program's receiver for a pem ("" for HTTP), started on first use;
  // its record of posts is emptied for the caller.
  static CWebhookReceiver* Shared(const std::string& pem) {
    static std::mutex mu;
    static std::vector<std::pair<std::string, CWebhookReceiver*>> all;
    std::lock_guard<std::mutex> lock(mu);
    for (auto& r : all)
      if (r.first == pem) {
        r.second->Controller().Clear();
        return r.second;
      }
    auto* r = new CWebhookReceiver();  // kept to the end of the program
    if (!r->Start(pem)) return nullptr;
    all.emplace_back(pem, r);
    return r;
  }
  // pem: certificate and key in one file for HTTPS, empty for HTTP.
  bool Start(const std::string& pem) {
    if (server_.ListeningPortsText("127.0.0.1", 0, !pem.empty()) != 0) return false;
    nv_web_limits_t limits;
    limits.workers = 4;  // a test receiver: few threads start and stop fast
    server_.SetLimits(limits);
    if (!pem.empty() && server_.SetCertificatePath(pem.c_str()) != 0) return false;
    if (server_.Start() != 0) return false;
    mg_server_port sp[2];
    if (mg_get_server_ports(server_.Context(), 2, sp) < 1) return false;
    port_ = sp[0].port;
    const nv_route_access_t access{WebRouteClass::kPublic, kWebPost, 0, kWebSmallBodyMax};
    for (const char* path : {"/hook", "/in", "/moved", "/gone"}) server_.AddHandler(path, &controller_, access);
    return true;
  }
  ~CWebhookReceiver() { server_.Stop(); }
  int Port() const { return port_; }
  CReceiverController& Controller() { return controller_; }

 private:
  CWebServer server_;
  CReceiverController controller_;
  int port_ = 0;
};

}  // namespace webhooktest
