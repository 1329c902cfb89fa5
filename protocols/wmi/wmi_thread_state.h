// The WMI state of one thread that queries WMI for sensors: its open
// connections by connection key, the failures it saw recently (answered
// from memory for 180000 ms), the code and sentence of its last failure,
// and the TCP/135 pre-check that keeps switched-off hosts from costing a
// two-minute DCOM time-out. GetConnection is the one way these threads get
// a connection. The state is the thread's own; the connections it sets up
// are also offered (held weakly) to the other threads, which take one for
// the same key and password instead of a handshake of their own, and the
// handshakes it starts are shared too (wmi_handshake.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "protocols/wmi/wmi_handshake.h"

class IWmiServices;

constexpr uint64_t kWmiFailureMemoryMs = 180000;
constexpr size_t kWmiFailurePurgeEntries = 1024;
constexpr int64_t kRpcCheckBudgetMs = 1500;
constexpr int64_t kRpcCheckFloorMs = 250;

struct WmiRememberedFailure {
  uint64_t until_ms = 0;
  int32_t hr = 0;
  std::string text;
  uint64_t secret = 0;  // WmiSecretHash of the password that failed
  uint64_t offers = 0;  // WmiSharedConnectionOffers() when it was last looked past
};

// FNV-1a 64 of a password: what the caches keep to tell passwords apart
// (never the password itself).
uint64_t WmiSecretHash(const std::string& password);

struct WmiThreadState {
  bool com_ready = false;
  int32_t last_hr = 0;
  std::map<std::string, std::shared_ptr<IWmiServices>> connections;
  // The WmiSecretHash of the password each connection was opened with: a
  // connection or remembered failure for another password is a miss.
  std::map<std::string, uint64_t> connection_secrets;
  // Connections this state set up (counted by the benchmark).
  uint64_t setups = 0;
  std::map<std::string, WmiRememberedFailure> failures;
  std::string last_error;
  WmiHandshakeOutcome outcome;
  bool joined = false;
  uint64_t client_generation = 0;  // the WMI client the maps belong to

  // A cached (this thread's, or unless force another thread's), remembered-
  // failed or freshly handshaken connection for key and this password
  // (borrowed from connections); null with last_hr (and last_error when
  // there is more to say than the code's text).
  IWmiServices* GetConnection(const std::string& host, const std::string& wmiNamespace, const std::string& user,
                              const std::string& password, const std::string& key, bool force);
  // Remembers last_hr and last_error for key and the password's hash until
  // time_ms + 180000 (time_ms 0 or less: now on the handshake clock); offers
  // is the count of shared offers read before the attempt.
  void RememberFailure(const std::string& key, int64_t time_ms, uint64_t secret = 0, uint64_t offers = 0);
  void DropConnection(const std::string& key);
};

// Keys offered to other threads (expired ones included until a sweep).
size_t WmiSharedConnectionEntries();
// How many connections were offered to other threads so far.
uint64_t WmiSharedConnectionOffers();

// The calling thread's state, created on first use and destroyed with the
// thread.
WmiThreadState& CurrentWmiThreadState();
void WmiThreadStateDestroy(WmiThreadState& state);

// 1 go on, 0 unreachable, 2 not enough time, -1 stopped; *text (cleared
// first) explains 0, 2 and -1. deadline: absolute MonotonicMs(), 0 or less
// none. port: the endpoint mapper's 135 unless the client's listener is
// another (the texts name it).
int CheckRpcPort135(const std::string& host, int64_t deadline_ms, std::string* text, int port = 135);

// The connect of the cache's handshakes and its thread functions, over the
// installed WMI client; a connected result is a heap-held
// std::shared_ptr<IWmiServices>, released by WmiReleaseInMta.
int32_t WmiConnectServer(const WmiConnectTexts* texts, void** result);
void WmiReleaseInMta(void* result);
void WmiHandshakeThreadStart();
void WmiHandshakeThreadEnd();
