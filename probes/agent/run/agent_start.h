// The agent's start, the steps before any of its parts exist: the data
// folder (made private, with a previous update's program and an interrupted
// renewal cleared away), the identity (enrolled with norvand.cnf's secret
// when the folder holds none yet), the central's CA of ca.pem and the client
// pair. Each step logs why it failed. Not the parts the agent then builds
// (agent_parts.h) nor its sessions (agent_sessions.h).
#pragma once

#include <cstdint>
#include <string>

class CNVConfig;
class CProbeIdentity;
typedef struct x509_st X509;

// The probe's data folder, 0700, or false when it is unknown or too long.
bool OpenProbeDataFolder(std::string* folder);

enum class AgentEnrolment { kReady, kStopped, kFailed };

// With the client certificate, key and guid in the folder: kReady with
// *guid. Without them the probe enrols (norvand.cnf read again before each
// attempt): kReady with the guid the central gave, kStopped when *stop was
// set first, kFailed when enrolment failed for good.
AgentEnrolment EnrolWhenNeeded(const CNVConfig& config, const std::string& folder, volatile int32_t* stop,
                               std::string* guid);

// The central's CA of ca.pem, owned, and the pin of its public key: what the
// data connection holds the gateway to.
struct agent_trust_t {
  agent_trust_t() = default;
  ~agent_trust_t();
  agent_trust_t(const agent_trust_t&) = delete;
  agent_trust_t& operator=(const agent_trust_t&) = delete;
  X509* ca = nullptr;
  uint8_t pin[32] = {};
};

// false, with its line logged, when ca.pem is missing or does not parse.
bool LoadCentralTrust(const std::string& folder, agent_trust_t* trust);
// The client pair of the folder; false, with its line logged, when the guid
// is empty or the pair does not load.
bool LoadProbeIdentity(const std::string& folder, const std::string& guid, CProbeIdentity* identity);
