// The cloud stand-in's process and files.
#include "tests/collectors/mgmt/cloud/cloud_peer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "protocols/http/json_reader.h"
#include "service/text/json_text.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/service/source_tree.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text;
  }
  std::filesystem::rename(tmp, path);
}

}  // namespace

std::string JsonText(const std::string& text) { return JsonQuote(text); }

CCloudPeer::~CCloudPeer() {
  Stop();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void CCloudPeer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

void CCloudPeer::SetConfig(const std::string& configJson) { WriteText(dir_ + "/config.json", configJson); }

bool CCloudPeer::Start(const std::string& configJson, const std::string& certBase, const char* script) {
  if (dir_.empty()) {
    char tmpl[] = "/tmp/nv-cloud-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
  }
  SetConfig(configJson);
  const CTestCerts& certs = CTestCerts::Get();
  std::vector<std::string> args = {"/usr/bin/python3", nvtest::SourceFile(script),
                                   "--cert", certs.File((certBase + ".pem").c_str()),
                                   "--key", certs.File((certBase + ".key").c_str()),
                                   "--config", dir_ + "/config.json", "--stats", dir_ + "/stats.json"};
  if (port_ > 0) args.insert(args.end(), {"--port", std::to_string(port_)});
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
  port_ = std::atoi(line.c_str() + 5);
  return port_ > 0;
}

int CCloudPeer::Count(const char* name) const {
  const std::string text = ReadFileText(dir_ + "/stats.json");
  double v = 0;
  return JsonGetNumber(text.c_str(), static_cast<int>(text.size()), name, &v) ? static_cast<int>(v) : 0;
}

std::string CCloudPeer::Text(const char* name) const {
  const std::string text = ReadFileText(dir_ + "/stats.json");
  std::string raw, out;
  if (!JsonGetString(text.c_str(), static_cast<int>(text.size()), name, &raw)) return std::string();
  JsonUnescapeString(raw, &out);
  return out;
}

const CloudTestKeys& CloudTestKeys::Get() {
  static const CloudTestKeys keys = [] {
    CloudTestKeys k;
    char tmpl[] = "/tmp/nv-cloudkeys-XXXXXX";
    if (!mkdtemp(tmpl)) return k;
    const std::string d = tmpl;
    const std::string q = " >/dev/null 2>&1";
    std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "/key.pem" + q).c_str());
    std::system(("openssl pkey -in " + d + "/key.pem -pubout -out " + d + "/pub.pem" + q).c_str());
    std::system(("openssl pkcs8 -topk8 -in " + d + "/key.pem -passout pass:secret9 -out " + d + "/enc.pem" + q).c_str());
    k.privatePem = ReadFileText(d + "/key.pem");
    k.publicPem = ReadFileText(d + "/pub.pem");
    k.encryptedPem = ReadFileText(d + "/enc.pem");
    std::filesystem::remove_all(d);
    return k;
  }();
  return keys;
}
