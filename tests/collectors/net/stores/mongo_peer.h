// The scripted MongoDB server of the "mongodb" tests (mongo_peer.py on
// python3's pymongo bson module) as a child process on 127.0.0.1, and
// pymongo's own client run against it. Every wait is bounded.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/collectors/net/peer_fixtures.h"
#include "tests/service/source_tree.h"

namespace mongotest {

inline std::string PeerScript() {
  return nvtest::SourceFile("tests/collectors/net/stores/mongo_peer.py");
}

// Starts "mongo_peer.py serve port" with the switches (such as
// "--user=name:password" or "--done-first"), its log in dir; true once it
// listens (at most 30 s), else *why holds its log.
inline bool StartMongoPeer(CPeerProcess* peer, const std::string& dir, int port,
                           const std::vector<std::string>& switches, std::string* why) {
  std::vector<std::string> argv = {"/usr/bin/python3", PeerScript(), "serve", std::to_string(port)};
  argv.insert(argv.end(), switches.begin(), switches.end());
  if (!peer->Start(argv, dir + "/mongo_peer.log")) {
    *why = "the peer did not start";
    return false;
  }
  if (WaitUntil([&] { return peer->Log().find("listening on") != std::string::npos || !peer->Running(); }, 30000) &&
      peer->Log().find("listening on") != std::string::npos)
    return true;
  *why = "the peer is not listening: " + peer->Log();
  return false;
}

// How many commands of that name the peer has logged.
inline int Commands(const CPeerProcess& peer, const std::string& name) {
  const std::string log = peer.Log();
  const std::string line = "command " + name + "\n";
  int n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

// pymongo's MongoClient logs in with SCRAM-SHA-256 and runs serverStatus
// (the whole run bounded to 90 s): its output line, or what went wrong.
inline std::string PymongoServerStatus(int port, const std::string& user, const std::string& password) {
  const std::string command = "timeout 90 /usr/bin/python3 '" + PeerScript() + "' client " + std::to_string(port) +
                              " '" + user + "' '" + password + "' 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

}  // namespace mongotest
