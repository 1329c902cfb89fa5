// The scripted UDP agent of the SNMP tests.
#include "tests/protocols/snmp/snmp_test_agent.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace snmptest {

namespace {

const char kSettleMarker[] = "nv-scripted-agent-settle";

int BoundSocket(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (port) *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

CScriptedAgent::CScriptedAgent(AgentScript script) : script_(std::move(script)) {
  fd_ = BoundSocket(&port_);
  foreign_ = BoundSocket(nullptr);
  thread_ = std::thread([this] { Run(); });
}

CScriptedAgent::~CScriptedAgent() {
  stop_ = true;
  thread_.join();
  close(fd_);
  close(foreign_);
}

void CScriptedAgent::Run() {
  uint8_t buf[65536];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    if (n == sizeof kSettleMarker && memcmp(buf, kSettleMarker, sizeof kSettleMarker) == 0) {
      ++settled_;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(portsMutex_);
      senderPorts_.insert(ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port));
    }
    ++requests_;
    for (const ScriptedReply& r : script_(BerBytes(buf, buf + n))) {
      sendto(r.fromForeignSocket ? foreign_ : fd_, r.bytes.data(), r.bytes.size(), 0,
             reinterpret_cast<sockaddr*>(&from), len);
    }
  }
}

void CScriptedAgent::Settle() {
  const int before = settled_.load();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port_));
  sendto(fd, kSettleMarker, sizeof kSettleMarker, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
  for (int i = 0; i < 2000 && settled_.load() == before; ++i) usleep(5000);
}

int CScriptedAgent::SenderPorts() const {
  std::lock_guard<std::mutex> lock(portsMutex_);
  return static_cast<int>(senderPorts_.size());
}

int ClosedUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

BerBytes ResponseTo(int32_t requestId, const SnmpVarbindList& vbs) {
  return SnmpBuildInformResponse("public", requestId, vbs);
}

bool ParseRequest(const BerBytes& req, int32_t* requestId, OidArcs* firstOid, uint8_t* tag) {
  SnmpVarbindList list;
  if (SnmpDecodeMessage(req.data(), static_cast<int32_t>(req.size()), requestId, nullptr, &list, tag) != 0) return false;
  if (firstOid && !list.empty()) *firstOid = list.front().name;
  return true;
}

}  // namespace snmptest
