// Child-process and scripted UDP peers for the collector tests.
#include "tests/collectors/net/peer_fixtures.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/service/loopback_ports.h"

std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
    const std::string p = std::string(dir) + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::string();
}

int FreeLoopbackPort() { return nvtest::ReserveLoopbackPort(); }

bool WaitUntil(const std::function<bool()>& ready, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    usleep(50000);
  }
}

CPeerProcess::~CPeerProcess() { Stop(); }

void CPeerProcess::Stop() {
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  pid_ = -1;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 40; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(50000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool CPeerProcess::Start(const std::vector<std::string>& argv, const std::string& logPath) {
  log_ = logPath;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  pid_ = pid;
  return true;
}

bool CPeerProcess::Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string CPeerProcess::Log() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CUdpResponder::CUdpResponder(Script script) : script_(std::move(script)) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] {
    uint8_t buf[4096];
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n < 0) continue;
      {
        std::lock_guard<std::mutex> g(lock_);
        sizes_.push_back(static_cast<int>(n));
      }
      ++requests_;
      for (const auto& answer : script_(std::vector<uint8_t>(buf, buf + n)))
        sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
  });
}

CUdpResponder::~CUdpResponder() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::vector<int> CUdpResponder::Sizes() {
  std::lock_guard<std::mutex> g(lock_);
  return sizes_;
}

CScratchDir::CScratchDir() {
  char tmpl[] = "/tmp/nv-nettest-XXXXXX";
  const char* p = mkdtemp(tmpl);
  path_ = p ? p : "/tmp";
}

CScratchDir::~CScratchDir() {
  if (path_ != "/tmp") {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

namespace {

bool WaitForLine(CPeerProcess* server, const std::string& line, std::string* why) {
  const bool ready =
      WaitUntil([&] { return !server->Running() || server->Log().find(line) != std::string::npos; }, 30000) &&
      server->Running() && server->Log().find(line) != std::string::npos;
  if (!ready && why) *why = server->Log();
  return ready;
}

}  // namespace

bool StartFreeradius(CPeerProcess* server, const std::string& dir, int port, const std::string& secret,
                     const std::vector<std::pair<std::string, std::string>>& users, std::string* why,
                     const std::string& address) {
  namespace fs = std::filesystem;
  const char* key = address.find(':') == std::string::npos ? "ipaddr" : "ipv6addr";
  const std::string program = FindProgram("freeradius");
  const std::string conf = dir + "/raddb";
  std::error_code ec;
  fs::copy("/etc/freeradius/3.0", conf, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (program.empty() || ec) {
    if (why) *why = "no freeradius or its configuration could not be copied: " + ec.message();
    return false;
  }
  fs::remove(conf + "/mods-enabled/eap", ec);
  fs::remove(conf + "/sites-enabled/inner-tunnel", ec);
  fs::remove(conf + "/sites-enabled/default", ec);
  {
    // Runs as the test's user, its pid file in dir.
    std::ifstream in(conf + "/radiusd.conf");
    std::stringstream text;
    std::string line;
    while (std::getline(in, line)) {
      const std::string trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
      if (trimmed.rfind("user = ", 0) == 0 || trimmed.rfind("group = ", 0) == 0) continue;
      if (trimmed.rfind("run_dir = ", 0) == 0) line = "run_dir = " + dir;
      text << line << "\n";
    }
    std::ofstream(conf + "/radiusd.conf") << text.str();
  }
  std::ofstream(conf + "/sites-enabled/default")
      << "server default {\nlisten {\n\ttype = auth\n\t" << key << " = " << address << "\n\tport = " << port << "\n}\n"
      << "authorize {\n\tfiles\n\tpap\n}\nauthenticate {\n\tAuth-Type PAP {\n\t\tpap\n\t}\n}\n}\n";
  std::ofstream(conf + "/clients.conf") << "client probe {\n\t" << key << " = " << address << "\n\tsecret = " << secret
                                        << "\n\trequire_message_authenticator = yes\n}\n";
  {
    std::ofstream f(conf + "/mods-config/files/authorize");
    for (const auto& u : users) f << u.first << " Cleartext-Password := \"" << u.second << "\"\n";
  }
  if (!server->Start({program, "-f", "-d", conf, "-l", "stdout"}, dir + "/freeradius.log")) {
    if (why) *why = "freeradius did not start";
    return false;
  }
  return WaitForLine(server, "Ready to process requests", why);
}

bool StartRedis(CPeerProcess* server, const std::string& dir, int port, const std::string& password,
                const std::string& infoUser, const std::string& infoPassword, std::string* why,
                const std::string& moreAcl, const std::string& address) {
  const std::string program = FindProgram("redis-server");
  if (program.empty()) {
    if (why) *why = "no redis-server";
    return false;
  }
  const std::string acl = dir + "/users.acl";
  {
    std::ofstream f(acl);
    f << "user default on " << (password.empty() ? std::string("nopass") : ">" + password) << " ~* &* +@all\n";
    if (!infoUser.empty()) f << "user " << infoUser << " on >" << infoPassword << " -@all +info +auth +hello\n";
    f << moreAcl;
  }
  if (!server->Start({program, "--port", std::to_string(port), "--bind", address, "--save", "", "--appendonly",
                      "no", "--aclfile", acl, "--dir", dir},
                     dir + "/redis.log")) {
    if (why) *why = "redis-server did not start";
    return false;
  }
  return WaitForLine(server, "Ready to accept connections", why);
}

bool StartSlapd(CPeerProcess* server, const std::string& dir, int ldapPort, int ldapsPort, const std::string& tlsDir,
                std::string* why) {
  const std::string program = FindProgram("slapd");
  std::error_code ec;
  std::filesystem::create_directories(dir + "/data", ec);
  if (program.empty() || ec) {
    if (why) *why = "no slapd, or its folder could not be made";
    return false;
  }
  {
    std::ofstream f(dir + "/slapd.conf");
    f << "include /etc/ldap/schema/core.schema\nmodulepath /usr/lib/ldap\nmoduleload back_mdb.so\n"
      << "pidfile " << dir << "/slapd.pid\n";
    if (ldapsPort > 0)
      f << "TLSCertificateFile " << tlsDir << "/server.pem\nTLSCertificateKeyFile " << tlsDir << "/server.key\n";
    f << "database mdb\nmaxsize 1048576\nsuffix \"dc=ns,dc=test\"\ndirectory " << dir << "/data\n";
  }
  std::string urls = "ldap://127.0.0.1:" + std::to_string(ldapPort) + "/";
  if (ldapsPort > 0) urls += " ldaps://127.0.0.1:" + std::to_string(ldapsPort) + "/";
  if (!server->Start({program, "-d", "0", "-f", dir + "/slapd.conf", "-h", urls}, dir + "/slapd.log")) {
    if (why) *why = "slapd did not start";
    return false;
  }
  // Ready once the port takes connections.
  const bool ready = WaitUntil(
      [&] {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(ldapPort));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(s);
        return up || !server->Running();
      },
      30000) && server->Running();
  if (!ready && why) *why = server->Log();
  return ready;
}
