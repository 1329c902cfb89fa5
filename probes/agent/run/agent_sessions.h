// The agent's data sessions with the central, one after another until the
// stop or until an update is swapped in. Before each connect the identity a
// renewal replaced is loaded and a renewal request prepared when one is
// due; after each session the central's refusal sets the plan's hold and
// the back-off, and a program the session staged is swapped in (a swap that
// fails is said to the central, and no further update is taken in this
// run). Between connects the wait doubles from 5 s up to 60 s. Not the
// session's own exchange (session/probe_session.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CAgentParts;
class CProbeIdentity;
class IProbeLink;
struct SAgentCfgSink;
struct agent_trust_t;
struct probe_session_params_t;
struct probe_update_slot_t;

// Where the sessions go, as whom, and the flag that ends them.
struct agent_sessions_params_t {
  std::string address;  // the central's gateway
  int port = 0;
  std::string folder;  // the data folder
  std::string guid;
  CProbeIdentity* identity = nullptr;  // replaced in place after a renewal
  const agent_trust_t* trust = nullptr;
  volatile int32_t* stop = nullptr;
};

class CAgentSessions {
 public:
  CAgentSessions(const agent_sessions_params_t& params, CAgentParts* parts);

  // Connects, runs a session and waits, over and over: false once the stop
  // flag is set, true once an update was swapped in (the process is then to
  // end for its restart).
  bool Run();

 private:
  // The identity a renewal stored during the last session, when it loads.
  void TakeRenewedIdentity();
  // The DER of the renewal request due now (its key pending in the
  // certificate sink), or empty.
  std::string RenewalRequest();
  // One session over the connected link, closed when it ends; true when an
  // update was swapped in.
  bool RunSession(std::unique_ptr<IProbeLink> link, const std::string& csr);
  // true when the staged program was swapped in; false when the swap failed.
  bool SwapStagedUpdate(const probe_update_slot_t& slot);

  agent_sessions_params_t params_;
  CAgentParts* parts_;
  int backoff_ = 5;
  bool updateFailed_ = false;
  // A renewed certificate that still ends within the renewal window by this
  // machine's clock (a clock far ahead of the central's) is not renewed
  // again in this run: each connection would otherwise ask once more.
  bool renewedInRun_ = false;
  bool renewalHeld_ = false;
  std::string refusal_;  // the refusal last logged; empty while the central accepts the probe
};

// What the central's refusal means for the probe: a deleted probe stops
// polling and asks again after an hour, a disabled one after five minutes;
// a probe greeted again polls again. One line for each change. Answers the
// back-off before the next connect.
int RefusalBackoff(const probe_session_params_t& session, SAgentCfgSink* plan, int backoff, std::string* said);
