// The scripted line server and dovecot of the mail check tests.
#include "tests/collectors/net/mail/mail_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "tests/protocols/http/test_peers.h"

namespace mailtest {

CLinePeer::~CLinePeer() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (ctx_) SSL_CTX_free(ctx_);
  close(fd_);
}

bool CLinePeer::Send(const std::string& bytes) {
  if (ssl_) return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool CLinePeer::ReadLine(std::string* line) {
  for (;;) {
    const size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      *line = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    char block[4096];
    int n;
    if (ssl_) {
      n = SSL_read(ssl_, block, sizeof block);
    } else {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      n = static_cast<int>(recv(fd_, block, sizeof block, 0));
    }
    if (n <= 0) return false;
    buffer_.append(block, static_cast<size_t>(n));
  }
}

namespace {

// The line server's TLS context, made once, on the thread that makes the
// first server: the certificate and key files are read before any client
// of the test reads its roots, as two threads decoding PEM files at once
// can fail with this OpenSSL.
SSL_CTX* LineServerTlsContext() {
  static SSL_CTX* ctx = [] {
    const CTestCerts& certs = CTestCerts::Get();
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    if (c && (SSL_CTX_use_certificate_chain_file(c, certs.File("server.pem").c_str()) != 1 ||
              SSL_CTX_use_PrivateKey_file(c, certs.File("server.key").c_str(), SSL_FILETYPE_PEM) != 1)) {
      SSL_CTX_free(c);
      c = nullptr;
    }
    return c;
  }();
  return ctx;
}

}  // namespace

bool CLinePeer::StartTls() {
  buffer_.clear();
  SSL_CTX* shared = LineServerTlsContext();
  if (!shared || SSL_CTX_up_ref(shared) != 1) return false;
  ctx_ = shared;
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  ERR_clear_error();
  if (SSL_accept(ssl_) == 1) return true;
  SSL_free(ssl_);
  ssl_ = nullptr;
  return false;
}

std::string CLinePeer::ServerName() const {
  const char* name = ssl_ ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
  return name ? name : "";
}

void CLinePeer::WaitClose() {
  std::string line;
  while (ReadLine(&line)) {
  }
}

CLineServer::CLineServer(Script script) : script_(std::move(script)) {
  LineServerTlsContext();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd_, 8);
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval tv{10, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      connections_++;
      {
        CLinePeer peer(c);
        script_(peer);
      }
      finished_++;
    }
  });
}

CLineServer::~CLineServer() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::vector<std::string> CLineServer::Noted() {
  std::lock_guard<std::mutex> g(lock_);
  return noted_;
}

void CLineServer::Note(const std::string& text) {
  std::lock_guard<std::mutex> g(lock_);
  noted_.push_back(text);
}

CLineServer::Script Dialogue(CLineServer** self, nv_dialogue_t d) {
  return [self, d](CLinePeer& peer) {
    peer.Send(d.greeting);
    std::string line;
    while (peer.ReadLine(&line)) {
      (*self)->Note(line);
      if (!d.quit.empty() && line.rfind(d.quit, 0) == 0) break;
      std::string reply = "500 unknown\r\n";
      for (const auto& [prefix, answer] : d.rules)
        if (line.rfind(prefix, 0) == 0) {
          reply = answer;
          break;
        }
      if (reply == "<TLS>") {
        peer.Send(d.tlsReply);
        if (!peer.StartTls()) break;
        (*self)->Note("TLS sni=" + peer.ServerName());
        continue;
      }
      peer.Send(reply);
    }
    peer.WaitClose();
  };
}

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return up;
}

}  // namespace

bool CDovecot::Start(const std::string& dir, const nv_dovecot_ports_t& ports,
                     const std::vector<std::pair<std::string, std::string>>& users, std::string* why) {
  dir_ = dir;
  ports_ = ports;
  const CTestCerts& certs = CTestCerts::Get();
  chmod(dir.c_str(), 0755);
  std::string passwd;
  for (const auto& [user, pass] : users) passwd += user + ":{PLAIN}" + pass + "\n";
  WriteText(dir + "/users", passwd);
  const std::string setup = "mkdir -p " + dir + "/run " + dir + "/state " + dir + "/mail && cp " +
                            certs.File("server.pem") + " " + certs.File("server.key") + " " + dir +
                            "/ && chown -R dovecot:dovecot " + dir + "/mail && chmod 0644 " + dir + "/users";
  if (std::system(setup.c_str()) != 0) {
    if (why) *why = "could not prepare " + dir;
    return false;
  }
  auto listener = [](const char* name, int port, bool ssl) {
    return std::string("  inet_listener ") + name + " {\n    address = 127.0.0.1\n    port = " +
           std::to_string(port) + "\n" + (ssl ? "    ssl = yes\n" : "") + "  }\n";
  };
  const std::string conf =
      "base_dir = " + dir + "/run\n"
      "state_dir = " + dir + "/state\n"
      "log_path = " + dir + "/dovecot.log\n"
      "listen = 127.0.0.1\n"
      "protocols = imap pop3\n"
      "ssl = yes\n"
      "ssl_cert = <" + dir + "/server.pem\n"
      "ssl_key = <" + dir + "/server.key\n"
      "ssl_min_protocol = TLSv1.2\n"
      "ssl_dh = </usr/share/dovecot/dh.pem\n"
      "disable_plaintext_auth = no\n"
      "auth_mechanisms = plain login\n"
      "first_valid_uid = 1\n"
      "mail_location = maildir:" + dir + "/mail/%u\n"
      "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + dir + "/users\n}\n"
      "userdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=" + dir + "/mail/%u\n}\n"
      "service imap-login {\n" + listener("imap", ports.imap, false) + listener("imaps", ports.imaps, true) + "}\n"
      "service pop3-login {\n" + listener("pop3", ports.pop3, false) + listener("pop3s", ports.pop3s, true) + "}\n"
      "protocol lda {\n  postmaster_address = postmaster@localhost\n}\n";
  WriteText(dir + "/dovecot.conf", conf);
  if (!process_.Start({"/usr/sbin/dovecot", "-F", "-c", dir + "/dovecot.conf"}, dir + "/dovecot.out")) return false;
  const bool up = WaitUntil(
      [&] {
        return !process_.Running() ||
               (Accepts(ports.imap) && Accepts(ports.imaps) && Accepts(ports.pop3) && Accepts(ports.pop3s));
      },
      30000) &&
                  process_.Running();
  if (!up && why) *why = process_.Log() + Log();
  return up;
}

std::string CDovecot::DeliverCommand(const std::string& user) const {
  return "/usr/lib/dovecot/dovecot-lda -c " + dir_ + "/dovecot.conf -d " + user;
}

bool CDovecot::Deliver(const std::string& user, const std::string& message) const {
  FILE* p = popen(DeliverCommand(user).c_str(), "w");
  if (!p) return false;
  fwrite(message.data(), 1, message.size(), p);
  return pclose(p) == 0;
}

std::string CDovecot::Log() const {
  std::ifstream in(dir_ + "/dovecot.log");
  std::string all, line;
  while (std::getline(in, line)) all += line + "\n";
  return all;
}

std::string ImapDate(int64_t unixSeconds) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = static_cast<time_t>(unixSeconds);
  tm u{};
  gmtime_r(&t, &u);
  char text[40];
  snprintf(text, sizeof text, "%2d-%s-%04d %02d:%02d:%02d +0000", u.tm_mday, kMonths[u.tm_mon % 12], u.tm_year + 1900,
           u.tm_hour, u.tm_min, u.tm_sec);
  return text;
}

}  // namespace mailtest
