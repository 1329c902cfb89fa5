// The scripted WS-Management endpoint's process and files.
#include "tests/protocols/wmi/winrm_peer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "protocols/http/json_reader.h"
#include "tests/service/source_tree.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

CWinRmPeer::~CWinRmPeer() {
  Stop();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

bool CWinRmPeer::Start(const std::string& config, const std::string& cert, const std::string& key,
                       const std::string& address, int port, pid_t nsenterPid, bool bench) {
  char tmpl[] = "/tmp/nv-winrm-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  dir_ = tmpl;
  SetConfig(config);
  std::vector<std::string> args;
  if (nsenterPid > 0) args = {"/usr/bin/nsenter", "-t", std::to_string(nsenterPid), "-n"};
  args.insert(args.end(), {"/usr/bin/python3", nvtest::SourceFile("tests/peers/winrm_peer.py"), "--cert", cert,
                           "--key", key, "--config", dir_ + "/config.json", "--stats", dir_ + "/stats.json",
                           "--address", address, "--port", std::to_string(port)});
  if (bench) args.push_back("--bench");
  int out[2];
  if (pipe(out) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  for (int waited = 0; waited < 20000 && line.find('\n') == std::string::npos; waited += 100) {
    pollfd p = {out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[64];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  if (line.rfind("port ", 0) != 0) return false;
  port_ = std::atoi(line.c_str() + 5);
  return port_ > 0;
}

void CWinRmPeer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

void CWinRmPeer::SetConfig(const std::string& config) {
  std::ofstream(dir_ + "/config.json.tmp") << config;
  std::filesystem::rename(dir_ + "/config.json.tmp", dir_ + "/config.json");
}

int CWinRmPeer::Count(const char* name) const {
  const std::string text = Slurp(dir_ + "/stats.json");
  double v = 0;
  return JsonGetNumber(text.c_str(), static_cast<int>(text.size()), name, &v) ? static_cast<int>(v) : -1;
}

std::string CWinRmPeer::Stats() const { return Slurp(dir_ + "/stats.json"); }

