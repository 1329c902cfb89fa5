// The HTTP-based checks of a device known by the IPv6 loopback: nginx
// listens on [::1]:80 and [::1]:443 only, inside a network namespace of the
// test's own, and the Prometheus scrape, the sign-in journey (whose Host
// line names the address in brackets), the language-model request and the
// certificate-transparency search all read their values over IPv6.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "protocols/http/apps/web_app_collectors.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/service/netns_fixture.h"

namespace {

bool V6LoopbackAccepts(int port) {
  const int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  a.sin6_addr = in6addr_loopback;
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// nginx on [::1] with a metrics page, the sign-in site, a chat-completions
// endpoint that wants "Bearer tok1", a search that finds nothing, and the
// Host line echoed back.
std::string NginxConf(const std::string& dir) {
  const CTestCerts& c = CTestCerts::Get();
  return "master_process off; worker_processes 1; pid " + dir + "/nginx.pid; error_log " + dir +
         "/error.log;\nevents { worker_connections 64; }\nhttp { access_log off; client_body_temp_path " + dir +
         "; proxy_temp_path " + dir + "; fastcgi_temp_path " + dir + "; uwsgi_temp_path " + dir +
         "; scgi_temp_path " + dir + ";\n server { listen [::1]:80; listen [::1]:443 ssl; ssl_certificate " +
         c.File("server.pem") + "; ssl_certificate_key " + c.File("server.key") +
         ";\n  location = /metrics { default_type text/plain; return 200 'node_load1 0.52\\n'; }\n"
         "  location = /app/login { if ($request_method = POST) { add_header Set-Cookie \"sid=abc; Path=/\";"
         " return 302 /app/home; } return 200 '<form>login</form>'; }\n"
         "  location = /app/home { if ($cookie_sid != \"abc\") { return 403; } return 200 'Welcome home'; }\n"
         "  location = /host { default_type text/plain; return 200 'host=$http_host'; }\n"
         "  location = /v1/chat/completions { default_type application/json;"
         " if ($http_authorization != 'Bearer tok1') { return 401; } return 200"
         " '{\"choices\":[{\"message\":{\"content\":\"pong\"}}],\"usage\":{\"total_tokens\":8}}'; }\n"
         "  location / { default_type application/json; return 200 '[]'; }\n }\n}\n";
}

TEST(WebAppIpv6, TheHttpChecksReadADeviceOnTheIpv6Loopback) {
  if (system("command -v nginx >/dev/null 2>&1") != 0) {
    if (NginxRequired()) FAIL() << "nginx is not installed";
    GTEST_SKIP() << "nginx is not installed (nginx-light)";
  }
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [] {
        char tmpl[] = "/tmp/nv-http-v6-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        const std::string dir = tmpl;
        std::ofstream(dir + "/nginx.conf") << NginxConf(dir);
        CChild nginx;
        ASSERT_TRUE(nginx.Start({"nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log", "-g",
                                 "daemon off;"}));
        for (int i = 0; i < 200 && !(V6LoopbackAccepts(80) && V6LoopbackAccepts(443)); ++i) usleep(50000);
        ASSERT_TRUE(V6LoopbackAccepts(80)) << "nginx did not listen on [::1]:80";
        using Collector = int (*)(void*, const CollectJob&, std::vector<nv_reading_t>*);
        const struct {
          const char* method;
          Collector fn;
          std::string cfg;
          double value;  // < 0: any
        } checks[] = {
            {"prometheus", CollectPrometheus, "port=80;metric=node_load1", 0.52},
            {"prometheus", CollectPrometheus, "tls=1;metric=node_load1", 0.52},
            {"journey", CollectJourney,
             "port=80;steps=GET /host match host=[::1]|GET /app/login|POST /app/login body user=a expect 302|"
             "GET /app/home match Welcome",
             -1},
            {"llm", CollectLlm, "tls=0;api_key=tok1;metric=total_tokens", 8},
            {"ct", CollectCt, "api_host=::1;tls=0;port=80;domain=example.test", 0},
        };
        for (const auto& c : checks) {
          const CollectOutcome o = CollectWithNote(c.fn, NetJob(c.method, "::1", c.cfg), 5000);
          EXPECT_EQ(0, o.rc) << c.method << " " << c.cfg << ": " << o.note;
          if (c.value >= 0) {
            EXPECT_DOUBLE_EQ(c.value, o.value) << c.method << " " << c.cfg;
          }
        }
        nginx.Stop();
        const CollectOutcome gone =
            CollectWithNote(CollectPrometheus, NetJob("prometheus", "::1", "port=80;metric=node_load1"), 5000);
        EXPECT_EQ("Refused: ::1 (TCP port 80) refused the connection; nothing listens on that port", gone.note);
        std::system(("rm -rf " + dir).c_str());
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
