// The gateway's side of a probe's enrolment: one request read from a link
// without a client certificate, judged, the secret marked used in the
// database, the probe registered, one answer sent, the link closed. Not the
// listener or the thread that runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "probes/link/probe_link.pb.h"

class CEnrollTokenStore;
class CProbeRegistry;
class IProbeLink;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// What an enrolment session reads of the gateway.
struct EnrolmentGateway {
  X509* caCert = nullptr;
  EVP_PKEY* caKey = nullptr;
  CEnrollTokenStore* tokens = nullptr;
  CProbeRegistry* registry = nullptr;
};

// One exchange on link, then the link is closed. A link that brings no
// enrolment request within 10 s is closed without an answer or a log line.
void RunEnrolmentSession(const EnrolmentGateway& gateway, std::unique_ptr<IProbeLink> link,
                         const std::string& peerAddress);
// Marks the secret used and stores the probe: 0 stored with *pbid, 1 refused
// with the reason in *response.
int ConsumeTokenAndStore(CProbeRegistry* registry, CEnrollTokenStore* tokens, const void* secret, size_t length,
                         int64_t now, const enroll_request_t* request, enroll_response_t* response, int64_t* pbid);
// 0 with *pbid, 1 with the response turned into the refusal.
int StoreEnrolledProbe(CProbeRegistry* registry, const enroll_request_t* request, enroll_response_t* response,
                       int64_t now, int64_t* pbid);
