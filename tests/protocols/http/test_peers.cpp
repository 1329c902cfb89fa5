// The loopback peers of the HTTP tests.
#include "tests/protocols/http/test_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

CNginxFixture* g_nginx = nullptr;
CTestCerts* g_certs = nullptr;

int Run(const std::string& cmd) { return std::system(cmd.c_str()); }

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string MakeTempDir(const char* prefix) {
  std::string t = std::string("/tmp/") + prefix + "XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  char* d = mkdtemp(buf.data());
  return d ? d : "";
}

}  // namespace

int FreeLocalPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

bool WaitForPort(int port) {
  for (int i = 0; i < 200; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return true;
    usleep(50000);
  }
  return false;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool NginxRequired() {
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

const CTestCerts& CTestCerts::Get() {
  static CTestCerts certs = [] {
    CTestCerts c;
    c.dir = MakeTempDir("nv-http-certs-");
    const std::string d = c.dir;
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string q = " >/dev/null 2>&1";
    Run("cd " + d + " && openssl req -x509" + key + " -keyout ca.key -out ca.pem -days 3 -subj '/CN=Norvane Test CA'" + q);
    Run("cd " + d + " && openssl req -x509" + key +
        " -keyout stranger.key -out stranger.pem -days 3 -subj '/CN=localhost' -addext subjectAltName=DNS:localhost,IP:127.0.0.1" + q);
    auto issue = [&](const char* name, const char* cn, const char* san) {
      std::string n = name;
      WriteFile(d + "/" + n + ".ext", std::string(san));
      Run("cd " + d + " && openssl req" + key + " -keyout " + n + ".key -out " + n + ".csr -subj '/CN=" + cn + "'" + q);
      Run("cd " + d + " && openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + n +
          ".pem -days 2 -extfile " + n + ".ext" + q);
    };
    issue("server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    issue("other", "other.example", "subjectAltName=DNS:other.example\n");
    issue("client", "norvane-client", "extendedKeyUsage=clientAuth\n");
    return c;
  }();
  g_certs = &certs;
  return certs;
}

CChild::~CChild() { Stop(); }

void CChild::Stop() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

CNginxFixture::~CNginxFixture() {
  child_.Stop();
  if (!dir_.empty()) Run("rm -rf " + dir_);
}

bool CChild::Start(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (!getenv("NV_TEST_PEER_LOGS")) dup2(null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid > 0;
}

namespace {

// Stops nginx and removes the peers' folders when the test program ends.
class CPeersCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    delete g_nginx;
    g_nginx = nullptr;
    if (g_certs) Run("rm -rf " + g_certs->dir);
  }
};
const ::testing::Environment* const g_cleanup = ::testing::AddGlobalTestEnvironment(new CPeersCleanup);

}  // namespace

CNginxFixture& CNginxFixture::Get() {
  if (!g_nginx) g_nginx = new CNginxFixture();
  return *g_nginx;
}

CNginxFixture::CNginxFixture() {
  const CTestCerts& c = CTestCerts::Get();
  dir_ = MakeTempDir("nv-http-nginx-");
  std::string www = dir_ + "/www";
  Run("mkdir -p " + www + "/basic " + dir_ + "/logs");
  WriteFile(www + "/basic/index.html", "in\n");
  WriteFile(www + "/status.json", R"({"state":"green","v":"12","n":7,"items":[{"name":"a","v":1},{"name":"b","v":"x"},{"v":3},{"name":"a","v":4}],"a":[1,"x",3,null,null,9],"token":"a\/b"})");
  WriteFile(www + "/metrics.txt",
            "# HELP node_load1 x\nnode_load1 0.52\napi_requests_total{code=\"200\"} 10\n"
            "api_requests_total{code=\"500\"} 2\napi_requests_total{code=\"200\"} 7\nload 0.5\n");
  WriteFile(www + "/chunked.shtml", "{\"n\":42,\"list\":[1,2,3],\"pad\":\"<!--# echo var=\"nv_part\" encoding=\"none\" -->\"}");
  WriteFile(www + "/index.html", "hello OK\n");
  Run("openssl passwd -apr1 pw > " + dir_ + "/pw.hash 2>/dev/null");
  WriteFile(dir_ + "/htpasswd", "u:" + ReadFileText(dir_ + "/pw.hash"));
  http = FreeLocalPort();
  https = FreeLocalPort();
  wrongName = FreeLocalPort();
  stranger = FreeLocalPort();
  clientCert = FreeLocalPort();
  // A login site (the form, the post that sets the session cookie, the page
  // behind it) and language-model endpoints that demand their keys.
  const std::string apps =
      " location = /app/login { if ($request_method = POST) { add_header Set-Cookie \"sid=abc; Path=/; HttpOnly\";"
      " return 302 /app/home; } return 200 '<form>login</form>'; }"
      " location = /app/home { if ($cookie_sid != \"abc\") { return 403; } return 200 'Welcome home'; }"
      " location = /v1/chat/completions { default_type application/json;"
      " if ($http_authorization != 'Bearer tok1') { return 401; } return 200"
      " '{\"choices\":[{\"message\":{\"content\":\"pong\"}}],"
      "\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":3,\"total_tokens\":8}}'; }"
      " location = /v1/messages { default_type application/json; if ($http_x_api_key != 'key1') { return 401; }"
      " return 200 '{\"content\":[{\"type\":\"text\",\"text\":\"pong\"}],"
      "\"usage\":{\"input_tokens\":4,\"output_tokens\":2}}'; }\n";
  auto tlsServer = [&](int port, const char* cert, const char* key, const std::string& extra) {
    return "server { listen 127.0.0.1:" + std::to_string(port) + " ssl; ssl_certificate " + c.File(cert) +
           "; ssl_certificate_key " + c.File(key) + ";" + extra + " root " + www +
           "; location / { }" + apps +
           " location = /token { default_type application/json; return 200 '{\"access_token\":\"tls1\"}'; }"
           " location = /login { default_type application/json; return 200 '{\"key\":\"sess9\"}'; } }\n";
  };
  std::string conf = "master_process off; worker_processes 1; pid " + dir_ +
                     "/nginx.pid; error_log stderr;\nevents { worker_connections 1024; }\nhttp {\n"
                     " access_log off; client_body_temp_path " + dir_ + "/logs; proxy_temp_path " + dir_ +
                     "/logs; fastcgi_temp_path " + dir_ + "/logs; uwsgi_temp_path " + dir_ + "/logs; scgi_temp_path " +
                     dir_ + "/logs;\n types { application/json json; text/plain txt; text/html html shtml; }\n"
                     " server { listen 127.0.0.1:" + std::to_string(http) + "; root " + www + ";\n"
                     "  location = /moved { return 302 /index.html; }\n"
                     "  location = /missing { return 404; }\n"
                     "  location = /secure { add_header Strict-Transport-Security max-age=1; add_header X-Frame-Options DENY;"
                     " add_header X-Content-Type-Options nosniff; return 200 'ok'; }\n"
                     "  location /basic/ { auth_basic x; auth_basic_user_file " + dir_ + "/htpasswd; }\n"
                     "  location = /bearer { if ($http_authorization != 'Bearer tok1') { return 401; } return 200 'in'; }\n"
                     "  location /chunked.shtml { ssi on; set $nv_part 'x'; }\n" + apps +
                     " }\n" +
                     tlsServer(https, "server.pem", "server.key", "") +
                     tlsServer(wrongName, "other.pem", "other.key", "") +
                     tlsServer(stranger, "stranger.pem", "stranger.key", "") +
                     tlsServer(clientCert, "server.pem", "server.key",
                               " ssl_client_certificate " + c.File("ca.pem") + "; ssl_verify_client on;") +
                     "}\n";
  WriteFile(dir_ + "/nginx.conf", conf);
  if (!child_.Start({"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", "stderr", "-g", "daemon off;"})) return;
  ok = WaitForPort(http) && WaitForPort(https) && WaitForPort(clientCert);
}

COpenSslServer::COpenSslServer(const std::vector<std::string>& options) {
  const CTestCerts& c = CTestCerts::Get();
  port = FreeLocalPort();
  std::vector<std::string> argv = {"openssl", "s_server", "-www", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                   "-cert", c.File("server.pem"), "-key", c.File("server.key")};
  argv.insert(argv.end(), options.begin(), options.end());
  if (!child_.Start(argv)) return;
  ok = WaitForPort(port);
}

CScriptedServer::CScriptedServer(std::function<std::vector<std::string>(const std::string&)> answer, int fixedPort,
                                 Ending ending)
    : answer_(std::move(answer)), ending_(ending) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(fixedPort));
  bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  listen(listen_, 16);
  thread_ = std::thread([this] { Run(); });
}

CScriptedServer::~CScriptedServer() {
  stop_ = true;
  thread_.join();
  for (int c : held_) close(c);
  close(listen_);
}

std::vector<std::string> CScriptedServer::Requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

int CScriptedServer::Count() { return static_cast<int>(Requests().size()); }

void CScriptedServer::Run() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int c = accept(listen_, nullptr, nullptr);
    if (c < 0) continue;
    // Read the request head and a body of the declared length.
    std::string req;
    char buf[4096];
    for (;;) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 2000) <= 0) break;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      if (req[0] < 'A' || req[0] > 'Z') break;  // not HTTP (a TLS hello): answer at once
      size_t head = req.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      size_t cl = req.find("Content-Length: ");
      size_t want = cl == std::string::npos || cl > head ? 0 : std::strtoul(req.c_str() + cl + 16, nullptr, 10);
      if (req.size() >= head + 4 + want) break;
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(req);
    }
    std::vector<std::string> pieces = answer_(req);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i) usleep(30000);
      send(c, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    if (ending_ == kHold) {
      held_.push_back(c);
      continue;
    }
    if (ending_ == kReset) {
      const linger now{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(c);
  }
}
