// The throwaway SMTP server of the mail tests (smtp_sink.py on aiosmtpd) on
// 127.0.0.1: plain, STARTTLS, TLS from the first byte or silent, with an
// optional account, a port of its choosing or a given one, an address it
// refuses, a program each message is handed to, and a hold of each message
// before its answer until the test releases it. Each received message is a
// file in its folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/service/source_tree.h"

namespace smtptest {

struct nv_sink_options_t {
  std::string mode = "plain";  // plain, starttls, tls, silent
  std::string cert, key;
  std::string user, password;
  bool authPlain = false;      // a login without TLS is accepted
  int port = 0;                // 0: a free one
  std::string deliver;         // command line given each message on stdin
  double deliverDelayS = 0;
  std::string refuse;          // RCPT TO this address gets a 550
  std::string hold;            // a folder: each message waits for a "release" file (smtp_sink.py)
};

class CSmtpSink {
 public:
  CSmtpSink() = default;
  CSmtpSink(const CSmtpSink&) = delete;
  CSmtpSink& operator=(const CSmtpSink&) = delete;
  ~CSmtpSink() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Starts the server and waits (at most 15 s) for its port.
  bool Start(const nv_sink_options_t& o) {
    char tmpl[] = "/tmp/nv-smtp-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    std::vector<std::string> args = {"/usr/bin/python3", Script(), "--mode", o.mode, "--out", dir_};
    if (!o.cert.empty()) args.insert(args.end(), {"--cert", o.cert, "--key", o.key});
    if (!o.user.empty()) args.insert(args.end(), {"--user", o.user, "--password", o.password});
    if (o.authPlain) args.push_back("--auth-plain");
    if (o.port > 0) args.insert(args.end(), {"--port", std::to_string(o.port)});
    if (!o.deliver.empty())
      args.insert(args.end(), {"--deliver", o.deliver, "--deliver-delay", std::to_string(o.deliverDelayS)});
    if (!o.refuse.empty()) args.insert(args.end(), {"--refuse", o.refuse});
    if (!o.hold.empty()) args.insert(args.end(), {"--hold", o.hold});
    int out[2];
    if (pipe(out) != 0) return false;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The sink ends with the process that started it and holds none of
      // its descriptors (a death test's status pipe among them).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(out[1], 1);
      close_range(3, ~0U, 0);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    for (int waited = 0; waited < 15000 && line.find('\n') == std::string::npos; waited += 100) {
      pollfd p = {out[0], POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[64];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
      }
    }
    close(out[0]);
    if (line.rfind("port ", 0) != 0) return false;
    port_ = atoi(line.c_str() + 5);
    return port_ > 0;
  }
  int Port() const { return port_; }
  // The EHLO lines logged so far ("EHLO name tls=yes").
  std::vector<std::string> Ehlos() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ + "/commands.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The messages received so far, in order, as received (with the sink's
  // X-Envelope lines first).
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (int i = 1;; ++i) {
      std::ifstream in(dir_ + "/" + std::to_string(i) + ".eml", std::ios::binary);
      if (!in) break;
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
    return out;
  }

 private:
  static std::string Script() {
    return nvtest::SourceFile("tests/peers/smtp_sink.py");
  }
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

}  // namespace smtptest
