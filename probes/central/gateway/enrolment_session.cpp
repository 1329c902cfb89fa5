// The enrolment exchange at the gateway: the in-memory claim first, then the
// database's mark of the secret as the final word, then the probe's row; a
// failure after the claim gives the secret back where it can.
#include "probes/central/gateway/enrolment_session.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "probes/central/gateway/enroll_request.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

constexpr int kRequestWaitMs = 10000;

const char* NameOr(const enroll_request_t* request, const char* fallback) {
  return request && request->probe_name && request->probe_name[0] ? request->probe_name : fallback;
}

}  // namespace

int StoreEnrolledProbe(CProbeRegistry* registry, const enroll_request_t* request, enroll_response_t* response,
                       int64_t now, int64_t* pbid) {
  if (pbid) *pbid = 0;
  if (!response) return 1;
  uint8_t fingerprint[32];
  bool haveFingerprint = false;
  if (response->certificate) {
    X509* cert = X509FromDer(response->certificate->bytes, static_cast<long>(response->certificate->size));
    if (cert) haveFingerprint = PublicKeyPin(X509_get0_pubkey(cert), fingerprint);
    X509_free(cert);
  }
  int64_t id = 0;
  const int rc = registry ? registry->RegisterEnrolledProbe(response->guid, haveFingerprint ? fingerprint : nullptr,
                                                            haveFingerprint ? 32 : 0, NameOr(request, ""), now, &id)
                          : 1;
  if (rc == 0 && id > 0) {
    if (pbid) *pbid = id;
    return 0;
  }
  SetEnrollError(response, "central could not store the enrolment; ask the administrator for a new enrollment package");
  return 1;
}

int ConsumeTokenAndStore(CProbeRegistry* registry, CEnrollTokenStore* tokens, const void* secret, size_t length,
                         int64_t now, const enroll_request_t* request, enroll_response_t* response, int64_t* pbid) {
  if (pbid) *pbid = 0;
  CDBU* db = tokens ? tokens->Database() : nullptr;
  const char* host = NameOr(request, "?");
  const std::string hostText = EnrolLogText(host, 128, "?");
  if (!db || !secret || length == 0) {
    LogPrintf("[gateway] probe enrolment for host %s REFUSED: its enrolment token is already used in the database\n",
              hostText.c_str());
    SetEnrollError(response, "this enrollment package has already been used; ask the administrator for a new one");
    return 1;
  }
  const std::string hash = EnrollSecretHash(secret, length);
  CDBUBindList binds;
  binds.AddInt64(now);
  binds.AddText(hash.c_str(), static_cast<int32_t>(hash.size()));
  const int changed = db->UpdatePrepared(
      "UPDATE nrvn_s_enroll_token SET used_at=? WHERE secret_hash=? AND COALESCE(used_at,0)=0", -1, &binds);
  if (changed < 0) {
    const int rearmed = tokens->RearmEnrollToken(static_cast<const char*>(secret), length, now);
    LogPrintf("[gateway] probe enrolment for host %s REFUSED: its enrolment token could not be recorded as used (%s)\n",
              hostText.c_str(),
              rearmed == 0 ? "the token stays valid: the probe may retry"
                           : "the token could not be re-armed: issue a new package");
    SetEnrollError(response, rearmed == 0 ? "central could not record the enrolment; try again"
                                          : "central could not record the enrolment; ask the administrator for a new "
                                            "enrollment package");
    return 1;
  }
  if (changed != 1) {
    LogPrintf("[gateway] probe enrolment for host %s REFUSED: its enrolment token is already used in the database\n",
              hostText.c_str());
    SetEnrollError(response, "this enrollment package has already been used; ask the administrator for a new one");
    return 1;
  }
  if (StoreEnrolledProbe(registry, request, response, now, pbid) == 0) return 0;
  if (tokens->RearmEnrollToken(static_cast<const char*>(secret), length, now) == 0)
    SetEnrollError(response, "central could not store the enrolment; try again");
  return 1;
}

void RunEnrolmentSession(const EnrolmentGateway& gateway, std::unique_ptr<IProbeLink> link,
                         const std::string& peerAddress) {
  if (!link) return;
  CStringBuffer frame;
  if (link->Receive(&frame, kRequestWaitMs) != 0) return;
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  const int decoded = DecodeEnvelope(frame.CStr(0), static_cast<size_t>(frame.Length()), &envelope);
  // The frame holds the secret as received.
  if (frame.Length() > 0) OPENSSL_cleanse(const_cast<char*>(frame.CStr(0)), static_cast<size_t>(frame.Length()));
  if (decoded != 0) return;
  if (envelope.which_body != kBodyEnrollRequest || !envelope.body.enroll_request) {
    ReleaseEnvelope(&envelope);
    return;
  }
  enroll_request_t* request = envelope.body.enroll_request;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  // The secret as received is kept for the database steps; the checks see
  // only its hash.
  std::string secret;
  if (request->secret && request->secret->size > 0) {
    secret.assign(reinterpret_cast<const char*>(request->secret->bytes), request->secret->size);
    const std::string hash = EnrollSecretHash(secret.data(), secret.size());
    pb_bytes_array_t* hashed = NewBytesField(hash.data(), hash.size());
    OPENSSL_cleanse(request->secret->bytes, request->secret->size);
    free(request->secret);
    request->secret = hashed;
  }
  enroll_response_t response = enroll_response_t_init_zero;
  int64_t pbid = 0;
  bool stored = false;
  if (HandleEnrollRequest(gateway.caCert, gateway.caKey, gateway.tokens, gateway.registry, now, request, &response) !=
      0)
    SetEnrollError(&response, "the central cannot enrol probes now");
  else if (response.ok)
    stored = ConsumeTokenAndStore(gateway.registry, gateway.tokens, secret.data(), secret.size(), now, request,
                                  &response, &pbid) == 0;
  OPENSSL_cleanse(secret.data(), secret.size());
  const std::string from = peerAddress.empty() ? std::string("an unknown address") : peerAddress;
  const std::string host = EnrolLogText(request->probe_name, 128, "?");
  if (stored) {
    LogPrintf("[gateway] probe enrolled: guid=%s host=%s pbid=%lld from %s\n", response.guid ? response.guid : "?",
              host.c_str(), static_cast<long long>(pbid), from.c_str());
  } else {
    const std::string reason = EnrolLogText(response.error, 240, "no reason given");
    LogPrintf("[gateway] probe enrolment from %s (host %s) REFUSED: %s\n", from.c_str(), host.c_str(), reason.c_str());
  }
  fflush(stdout);
  probe_envelope_t answer = probe_envelope_t_init_zero;
  answer.protocol = 1;
  answer.which_body = probe_envelope_t_enroll_response_tag;
  answer.body.enroll_response = &response;
  SendEnvelope(link.get(), &answer);
  SetEnrollError(&response, nullptr);
  free(response.error);
  ReleaseEnvelope(&envelope);
}
