// A small DNS responder on 127.0.0.1 for resolver tests: answers A queries
// from a table (unknown names get NXDOMAIN), counts the queries per name,
// and can hold its answers back until released, to stand in for a slow
// name server. Plus a look-up function that asks it through the C library's
// resolver, for injection into the code under test.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDnsFixture {
 public:
  CDnsFixture();
  ~CDnsFixture();
  CDnsFixture(const CDnsFixture&) = delete;
  CDnsFixture& operator=(const CDnsFixture&) = delete;

  int Port() const { return port_; }
  void SetAnswer(const std::string& name, const std::string& ipv4);
  // While held, queries are counted and queued; Release answers them all.
  void Hold();
  void Release();
  int Queries(const std::string& name);
  // Blocks until at least n queries for name have arrived.
  void WaitForQueries(const std::string& name, int n);

 private:
  struct Pending {
    std::vector<unsigned char> query;
    std::vector<unsigned char> peer;
  };
  void Serve();
  void Answer(const std::vector<unsigned char>& query, const void* peer, unsigned peerLen);

  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, int> counts_;
  bool held_ = false;
  std::vector<Pending> pending_;
  std::thread thread_;
};

// The look-up (ResolveLookupFn shape) against the fixture whose port is set.
void SetFixtureLookupPort(int port);
bool FixtureLookup(const std::string& host, int family, std::string* address);
