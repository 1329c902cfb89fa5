// The gateway's implementations of what a data session works through: the
// Hello written to the probe's row, the plan built from the database, the
// renewal signed by the gateway's CA, and the update file served to probes
// that run another version.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "probes/central/sessions/central_session.h"

class CDBU;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

class CHelloRegistryStore : public ICentralHelloStore {
 public:
  CHelloRegistryStore(CProbeRegistry* registry, const std::string& guid) : registry_(registry), guid_(guid) {}
  void RecordHello(const char* guid, const char* version, const char* capabilitiesJson) override;

 private:
  CProbeRegistry* registry_;
  std::string guid_;
};

class CGatewayConfigProvider : public ICentralConfigProvider {
 public:
  CGatewayConfigProvider(CDBU* db, CProbeRegistry* registry, const std::string& guid)
      : db_(db), registry_(registry), guid_(guid) {}
  int BuildPlan(uint64_t runningVersion, config_push_t* plan, uint64_t* version) override;
  void FreePlan(config_push_t* plan) override;
  void OnPushed(const config_push_t* plan, uint64_t version) override;

 private:
  CDBU* db_;
  CProbeRegistry* registry_;
  std::string guid_;
  int devices_ = 0;
};

// 0 with the outcome in *response (ok, or ok false with the error); 1 only
// when an argument is missing. The certificate's common name is the guid.
int SignRenewalCsr(X509* caCert, EVP_PKEY* caKey, const char* guid, const cert_renew_request_t* request,
                   cert_renew_response_t* response);

class CGatewayCertSigner : public ICentralCertSigner {
 public:
  CGatewayCertSigner(X509* caCert, EVP_PKEY* caKey, CProbeRegistry* registry)
      : caCert_(caCert), caKey_(caKey), registry_(registry) {}
  int SignRenewal(const char* guid, const cert_renew_request_t* request, cert_renew_response_t* response) override;
  void FreeRenewResponse(cert_renew_response_t* response) override;

 private:
  X509* caCert_;
  EVP_PKEY* caKey_;
  CProbeRegistry* registry_;
};

// Serves the running program to probes of another version, loaded once.
class CCentralUpdateFile : public ICentralUpdateProvider {
 public:
  static constexpr uint64_t kChunkBytes = 61440;
  CCentralUpdateFile(const char* programPath, const char* version, CProbeRegistry* registry);
  int Offer(const char* guid, const char* runningVersion, update_offer_t* offer) override;
  int Chunk(uint64_t offset, update_chunk_t* chunk) override;
  void Result(const char* guid, const update_result_t* result) override;
  const std::string& Version() const { return version_; }

 private:
  bool Load();

  std::string path_;
  std::string version_;
  CProbeRegistry* registry_;
  std::mutex mu_;
  bool loaded_ = false;
  bool failed_ = false;
  std::vector<uint8_t> bytes_;
  std::string sha256_;
  uint64_t offers_ = 0, staged_ = 0, rejected_ = 0;
};
