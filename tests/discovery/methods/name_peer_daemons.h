// Configurations and a launcher for the daemons that stand in for SMB and
// WinRM hosts in the discovery tests: smbd with its folders in the test's
// folder, nginx answering WinRM's ports, a throwaway TLS certificate.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nvpeer {

// A daemon started through a shell command line in the calling thread's
// network namespace (wrap the command with nsenter for a peer's), its
// output in a file of the test's folder; stopped (SIGTERM to its process
// group, then SIGKILL after 5 s) when the object ends.
class CTestDaemon {
 public:
  CTestDaemon(const std::string& command, const std::filesystem::path& out) : out_(out) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), STDERR_FILENO);
      execlp("sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~CTestDaemon() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(50 * 1000);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CTestDaemon(const CTestDaemon&) = delete;
  CTestDaemon& operator=(const CTestDaemon&) = delete;
  std::string Output() const {
    std::ifstream in(out_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

// smb.conf for a standalone smbd (NVPEER04 of NVTESTGRP, SMB2 and up) with
// every folder in dir, bound to the addresses given.
inline std::string SmbConf(const std::filesystem::path& dir, const std::string& interfaces) {
  std::string c = "[global]\n  netbios name = NVPEER04\n  workgroup = NVTESTGRP\n  server min protocol = SMB2\n"
                  "  interfaces = " + interfaces + "\n  bind interfaces only = yes\n  smb ports = 445\n"
                  "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n  disable spoolss = yes\n"
                  "  server role = standalone server\n  passdb backend = tdbsam\n";
  for (const char* sub : {"lock", "state", "cache", "pid", "ncalrpc"}) {
    std::filesystem::create_directories(dir / sub);
    c += std::string("  ") + sub + " directory = " + (dir / sub).string() + "\n";
  }
  std::filesystem::create_directories(dir / "private");
  std::filesystem::create_directories(dir / "log");
  c += "  private dir = " + (dir / "private").string() + "\n  log file = " + (dir / "log" / "log.%m").string() + "\n";
  return c;
}

// nginx for WinRM's ports: 5985 on .9 asks for Negotiate, on .10 only for
// Basic; 5986 over TLS on .9 and .11; nothing on .12.
inline std::string NginxConf(const std::filesystem::path& dir, const std::string& negotiate, const std::string& basic,
                      const std::vector<std::string>& tls) {
  std::string c = "daemon off;\nmaster_process off;\npid " + (dir / "nginx.pid").string() + ";\nerror_log " +
                  (dir / "error.log").string() + ";\nevents {}\nhttp {\n  access_log off;\n";
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    c += std::string("  ") + t + "_temp_path " + (dir / t).string() + ";\n";
  c += "  server { listen " + negotiate +
       ":5985; location / { add_header WWW-Authenticate Negotiate always; return 401; } }\n";
  if (!basic.empty())
    c += "  server { listen " + basic +
         ":5985; location / { add_header WWW-Authenticate 'Basic realm=\"x\"' always; return 401; } }\n";
  for (const std::string& a : tls)
    c += "  server { listen " + a + ":5986 ssl; ssl_certificate " + (dir / "cert.pem").string() +
         "; ssl_certificate_key " + (dir / "key.pem").string() + "; location / { return 401; } }\n";
  return c + "}\n";
}

inline bool MakeTestCertificate(const std::filesystem::path& dir) {
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj /CN=nvpeer -keyout " + (dir / "key.pem").string() + " -out " +
                          (dir / "cert.pem").string() + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

}  // namespace nvpeer
