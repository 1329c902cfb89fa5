// The gateway's session parts (see central_session_parts.h).
#include "probes/central/sessions/central_session_parts.h"

#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "probes/central/plans/plan_builder.h"
#include "probes/central/plans/plan_versions.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"
#include "service/hash/sha256.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

constexpr int kClientCertDays = 365;

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

void SetRenewError(cert_renew_response_t* response, const char* text) {
  response->ok = false;
  free(response->error);
  response->error = NewCString(text);
}

}  // namespace

void CHelloRegistryStore::RecordHello(const char*, const char* version, const char* capabilitiesJson) {
  if (!registry_) return;
  if (version && version[0]) registry_->SetProbeVersion(guid_.c_str(), version);
  if (capabilitiesJson && capabilitiesJson[0]) registry_->SetProbeCapabilities(guid_.c_str(), capabilitiesJson);
}

int CGatewayConfigProvider::BuildPlan(uint64_t runningVersion, config_push_t* plan, uint64_t* version) {
  if (!registry_ || !plan || !version) return -1;
  RetryFailedPlanBumps(db_);
  const int64_t desired = registry_->ReadDesiredConfigVersion(guid_.c_str());
  if (desired <= 0 || static_cast<uint64_t>(desired) <= runningVersion) return -1;
  const int64_t pbid = registry_->FindProbeId(guid_.c_str());
  if (pbid <= 0) return -1;
  const int devices = BuildProbePlan(plan, db_, pbid, static_cast<uint64_t>(desired));
  if (devices < 0) {
    FreeProbePlan(plan);
    return -1;
  }
  devices_ = devices;
  *version = static_cast<uint64_t>(desired);
  return 0;
}

void CGatewayConfigProvider::FreePlan(config_push_t* plan) { FreeProbePlan(plan); }

void CGatewayConfigProvider::OnPushed(const config_push_t*, uint64_t version) {
  LogPrintf("[gateway] mid-session config push v%llu for %s: %d device(s)\n", static_cast<unsigned long long>(version),
            guid_.c_str(), devices_);
  fflush(stdout);
}

int SignRenewalCsr(X509* caCert, EVP_PKEY* caKey, const char* guid, const cert_renew_request_t* request,
                   cert_renew_response_t* response) {
  if (!caCert || !caKey || !guid || !request || !response) return 1;
  if (!request->csr || request->csr->size == 0) {
    SetRenewError(response, "missing CSR");
    return 0;
  }
  X509_REQ* csr = X509ReqFromDer(request->csr->bytes, static_cast<long>(request->csr->size));
  if (!csr) {
    SetRenewError(response, "unparseable CSR");
    return 0;
  }
  X509* cert = IssueCertFromCsr(caCert, csr, caKey, kClientCertDays, 0, nullptr, guid);
  X509_REQ_free(csr);
  CStringBuffer der, caDer;
  if (!cert || X509ToDer(cert, &der) != 0 || X509ToDer(caCert, &caDer) != 0) {
    X509_free(cert);
    SetRenewError(response, "signing failed");
    return 0;
  }
  X509_free(cert);
  response->certificate = NewBytesField(der.CStr(0), static_cast<size_t>(der.Length()));
  response->chain = static_cast<pb_bytes_array_t**>(calloc(1, sizeof(pb_bytes_array_t*)));
  if (response->chain) {
    response->chain[0] = NewBytesField(caDer.CStr(0), static_cast<size_t>(caDer.Length()));
    response->chain_count = 1;
  }
  if (!response->certificate || !response->chain || !response->chain[0]) {
    SetRenewError(response, "signing failed");
    return 0;
  }
  response->ok = true;
  return 0;
}

int CGatewayCertSigner::SignRenewal(const char* guid, const cert_renew_request_t* request,
                                    cert_renew_response_t* response) {
  const int rc = SignRenewalCsr(caCert_, caKey_, guid, request, response);
  if (rc != 0 || !response->ok || !response->certificate) return rc;
  X509* cert = X509FromDer(response->certificate->bytes, static_cast<long>(response->certificate->size));
  uint8_t pin[32];
  const bool pinned = cert && PublicKeyPin(X509_get0_pubkey(cert), pin);
  X509_free(cert);
  CDBU* db = registry_ ? registry_->Database() : nullptr;
  if (pinned && db) {
    const std::string hex = Hex(pin, 32);
    CDBUBindList binds;
    binds.AddText(hex.c_str(), static_cast<int32_t>(hex.size()));
    binds.AddText(guid, -1);
    db->UpdatePrepared("UPDATE nrvn_s_probe SET cert_fingerprint=? WHERE guid=?", -1, &binds);
  }
  LogPrintf("[gateway] cert renewed for %s\n", guid);
  fflush(stdout);
  return 0;
}

void CGatewayCertSigner::FreeRenewResponse(cert_renew_response_t* response) {
  if (!response) return;
  free(response->error);
  free(response->certificate);
  for (pb_size_t i = 0; i < response->chain_count; ++i) free(response->chain[i]);
  free(response->chain);
  *response = cert_renew_response_t_init_zero;
}

CCentralUpdateFile::CCentralUpdateFile(const char* programPath, const char* version, CProbeRegistry* registry)
    : path_(programPath ? programPath : ""), version_(version ? version : ""), registry_(registry) {}

bool CCentralUpdateFile::Load() {
  if (loaded_) return true;
  if (failed_) return false;
  std::ifstream in(path_, std::ios::binary);
  std::vector<uint8_t> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (path_.empty() || (!in.good() && !in.eof()) || bytes.empty() || bytes.size() > 0xffffffffu) {
    failed_ = true;
    return false;
  }
  uint8_t digest[32];
  Sha256(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
  sha256_ = Hex(digest, 32);
  bytes_.swap(bytes);
  loaded_ = true;
  LogPrintf("[update] serving %s (%lld bytes, sha256 %.12s...) to out-of-date probes\n", version_.c_str(),
            static_cast<long long>(bytes_.size()), sha256_.c_str());
  return true;
}

int CCentralUpdateFile::Offer(const char* guid, const char* runningVersion, update_offer_t* offer) {
  if (!offer) return 1;
  *offer = update_offer_t_init_zero;
  if (!guid || !runningVersion) return 0;
  if (registry_ && runningVersion[0]) registry_->SetProbeVersion(guid, runningVersion);
  if (version_ == runningVersion) return 0;
  if (registry_ && !registry_->ProbeAutoUpdateEnabled(guid)) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  if (!Load() || sha256_.size() != 64) return 0;
  ++offers_;
  offer->ok = true;
  offer->version = NewCString(version_.c_str());
  offer->size = bytes_.size();
  offer->sha256 = NewCString(sha256_.c_str());
  if (!offer->version || !offer->sha256) {
    free(offer->version);
    free(offer->sha256);
    *offer = update_offer_t_init_zero;
    return 1;
  }
  LogPrintf("[update] probe %s runs %s; offering %s\n", guid, SafeLogText(runningVersion).c_str(), version_.c_str());
  return 0;
}

int CCentralUpdateFile::Chunk(uint64_t offset, update_chunk_t* chunk) {
  if (!chunk) return 1;
  *chunk = update_chunk_t_init_zero;
  std::lock_guard<std::mutex> lock(mu_);
  if (!Load() || offset >= bytes_.size()) return 1;
  uint64_t length = bytes_.size() - offset;
  if (length > kChunkBytes) length = kChunkBytes;
  chunk->offset = offset;
  chunk->data = NewBytesField(bytes_.data() + offset, static_cast<size_t>(length));
  chunk->last = offset + length >= bytes_.size();
  return chunk->data ? 0 : 1;
}

void CCentralUpdateFile::Result(const char* guid, const update_result_t* result) {
  if (!result) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (result->ok)
      ++staged_;
    else
      ++rejected_;
  }
  if (result->ok)
    LogPrintf("[update] probe %s staged %s; it will restart and reconnect on the new binary\n",
              guid ? guid : "?", SafeLogText(result->version && result->version[0] ? result->version : "?").c_str());
  else
    LogPrintf("[update] probe %s rejected the update: %s\n", guid ? guid : "?",
              SafeLogText(result->reason && result->reason[0] ? result->reason : "unknown").c_str());
}
