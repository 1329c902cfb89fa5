// ProbeSessionLoop: one data session of a probe over a connected link. It
// says Hello, resumes after the central's mark, ships the spool in batches,
// hands what the central sends to the agent's sinks, downloads an offered
// update, and ends with a Bye when told to stop, when a renewed certificate
// arrived or when an update was staged. Not the connecting (the agent's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/link/probe_link.pb.h"

class IProbeLink;
class IProbeConfigSink;
class IProbeCertSink;
class IProbeDiscoverySink;
class ISpool;
class CProbeShipper;
struct nv_sha256_ctx_t;

// The self-update's part of a session: what the agent allows, and what the
// session staged.
struct probe_update_slot_t {
  std::string dataFolder;  // "probe-update.part" and ".staged" go here
  bool allowed = false;
  // Outputs.
  bool staged = false;
  std::string stagedPath;
  std::string stagedVersion;
  std::string error;  // why the last download failed, empty when none did
};

// Why a session ended.
enum class ProbeSessionEnd {
  kNoHelloAck,    // the Hello failed or no HelloAck came within 5 s (or a Bye came instead)
  kStopped,       // the stop flag: Bye "stopping" sent
  kLinkDown,      // a send or receive found the link down
  kBadFrame,      // an envelope that did not decode
  kCentralBye,    // the central said Bye
  kCertRenewed,   // the certificate sink took a renewed certificate
  kUpdateStaged,  // an update was verified and staged
};

struct probe_session_params_t {
  std::string guid;
  std::string version;                       // "1.2"
  const probe_caps_t* capabilities = nullptr;  // none: no capabilities sent
  ISpool* spool = nullptr;
  uint64_t planVersion = 0;  // the applied plan; raised when a push applies
  uint64_t agentFlags = 1;
  IProbeConfigSink* configSink = nullptr;
  IProbeDiscoverySink* discoverySink = nullptr;
  IProbeCertSink* certSink = nullptr;
  std::string renewalCsr;  // DER of a due renewal request; empty when none is due
  probe_update_slot_t* update = nullptr;
  volatile int* stop = nullptr;
  // With items sent and not acknowledged, a central silent this long is
  // taken as gone (the link ends as down), so that a dead connection never
  // holds the spool.
  int silenceMs = 30000;
  // The shipper, raised above the central's mark when the probe's own
  // numbers are behind it (a lost or replaced spool); none: not raised.
  CProbeShipper* shipper = nullptr;
  // Outputs.
  ProbeSessionEnd end = ProbeSessionEnd::kNoHelloAck;
  bool greeted = false;   // a HelloAck came
  std::string byeReason;  // the central's Bye reason, when it said Bye
};

// Batches: at most this many records a round, and at most kSessionInFlight
// numbers sent beyond the last DataAck before the session waits for one.
inline constexpr int kSessionBatch = 16;
inline constexpr uint64_t kSessionInFlight = 256;

// One session's state; ProbeSessionLoop runs one. Dispatch is the handling
// of one received frame on its own (the fuzz target drives it).
class CProbeSession {
 public:
  CProbeSession(probe_session_params_t* params, IProbeLink* link);
  // An unfinished download's part file is closed and deleted.
  ~CProbeSession();
  CProbeSession(const CProbeSession&) = delete;
  CProbeSession& operator=(const CProbeSession&) = delete;

  // The greeting and the rounds; the last number the central acknowledged
  // (HelloAck or DataAck), 0 without a HelloAck.
  uint64_t Run();
  // Handles one received frame: false when the session ends with it
  // (params->end says why).
  bool Dispatch(const void* frame, size_t length);
  uint64_t LastAcked() const { return lastAcked_; }
  uint64_t LastSent() const { return lastSent_; }

 private:
  bool Greet();
  bool ShipRound(bool* more);
  bool OnConfigPush(const config_push_t& plan);
  bool OnCertRenewed(const cert_renew_response_t& answer);
  bool OnUpdateOffer(const update_offer_t& offer);
  bool OnUpdateChunk(const update_chunk_t& chunk);
  bool SendUpdateResult(bool ok, const char* reason);
  bool SendFetch(uint64_t offset);
  void DropDownload();
  bool End(ProbeSessionEnd why);

  probe_session_params_t* params_;
  IProbeLink* link_;
  uint64_t lastSent_ = 0;
  uint64_t lastAcked_ = 0;
  // The update download.
  int partFd_ = -1;
  uint64_t offeredSize_ = 0;
  std::string offeredSha_;
  std::string offeredVersion_;
  uint64_t received_ = 0;
  nv_sha256_ctx_t* sha_ = nullptr;
};

// CProbeSession(params, link).Run().
uint64_t ProbeSessionLoop(probe_session_params_t* params, IProbeLink* link);
