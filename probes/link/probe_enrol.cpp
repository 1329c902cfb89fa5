// EnrollWithCentral: one enrolment exchange from the probe's end.
#include "probes/link/probe_enrol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "probes/link/probe_connect.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"
#include "service/process/product_version.h"

namespace {

constexpr int kAnswerWaitMs = 5000;

int Fail(int* category, std::string* text, int c, const std::string& t) {
  *category = c;
  *text = t;
  return 1;
}

// The decoded answer, released at the end of the call.
struct EnvelopeOwner {
  probe_envelope_t e = probe_envelope_t_init_zero;
  bool decoded = false;
  ~EnvelopeOwner() {
    if (decoded) ReleaseEnvelope(&e);
  }
};

}  // namespace

int EnrollWithCentral(const char* host, int port, const uint8_t* caPin, const void* secret, size_t secretLength,
                      const char* name, const probe_caps_t* capabilities, EVP_PKEY** key, X509** cert,
                      X509** caCert, std::string* guid, volatile int* stopFlag, int* category, std::string* text) {
  int ignoredCategory = 0;
  std::string ignoredText;
  if (!category) category = &ignoredCategory;
  if (!text) text = &ignoredText;
  *category = kEnrolOther;
  text->clear();
  if (!host || !host[0] || !caPin || !secret || secretLength == 0 || !key || !cert || !caCert || !guid)
    return Fail(category, text, kEnrolOther, "bad arguments");
  *key = nullptr;
  *cert = nullptr;
  *caCert = nullptr;
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> newKey(EcKeyForCurveName("P-256"), EVP_PKEY_free);
  if (!newKey) return Fail(category, text, kEnrolOther, "the probe's key could not be generated");
  std::unique_ptr<X509_REQ, void (*)(X509_REQ*)> csr(BuildCsr(newKey.get(), name && name[0] ? name : "probe"),
                                                     X509_REQ_free);
  CStringBuffer csrDer;
  if (!csr || X509ReqToDer(csr.get(), &csrDer) != 0)
    return Fail(category, text, kEnrolOther, "the certificate request could not be built");

  std::unique_ptr<IProbeLink> link;
  int connectCategory = 0;
  std::string connectText;
  if (ConnectProbeLink(host, port, nullptr, nullptr, caPin, nullptr, 0, &link, stopFlag, &connectCategory,
                       &connectText) != 0) {
    int c = kEnrolOther;
    if (connectCategory == kProbeConnectNoName || connectCategory == kProbeConnectNoTcp)
      c = stopFlag && *stopFlag ? kEnrolStopped : kEnrolUnreachable;
    else if (connectCategory == kProbeConnectHandshake || connectCategory == kProbeConnectWrongCentral)
      c = kEnrolTls;
    return Fail(category, text, c, connectText);
  }

  // The request borrows the caller's texts; only the byte fields and the
  // capability copy are allocated.
  enroll_request_t request = enroll_request_t_init_zero;
  probe_caps_t caps = probe_caps_t_init_zero;
  if (capabilities) caps = *capabilities;
  request.secret = NewBytesField(secret, secretLength);
  request.csr = NewBytesField(csrDer.CStr(0), static_cast<size_t>(csrDer.Length()));
  request.probe_name = const_cast<char*>(name ? name : "");
  request.version = const_cast<char*>(ProductVersionText());
  request.capabilities = &caps;
  probe_envelope_t envelope = probe_envelope_t_init_zero;
  envelope.protocol = 1;
  envelope.which_body = probe_envelope_t_enroll_request_tag;
  envelope.body.enroll_request = &request;
  CStringBuffer encoded;
  const bool encodedOk = request.secret && request.csr && EncodeEnvelope(&envelope, &encoded) == 0;
  if (request.secret) OPENSSL_cleanse(request.secret->bytes, request.secret->size);
  free(request.secret);
  free(request.csr);
  struct Wipe {
    CStringBuffer* b;
    ~Wipe() {
      if (b->Length() > 0) OPENSSL_cleanse(const_cast<char*>(b->CStr(0)), static_cast<size_t>(b->Length()));
    }
  } wipe{&encoded};
  if (!encodedOk) return Fail(category, text, kEnrolOther, "the enrollment request could not be encoded");
  if (link->Send(encoded.CStr(0), encoded.Length()) != 0)
    return Fail(category, text, kEnrolNoAnswer, "the enrollment request could not be sent (the connection closed)");

  CStringBuffer frame;
  if (link->Receive(&frame, kAnswerWaitMs) != 0)
    return Fail(category, text, kEnrolNoAnswer,
                "no answer to the enrollment request within 5 s (the connection closed or stayed silent)");
  EnvelopeOwner answer;
  if (DecodeEnvelope(frame.CStr(0), static_cast<size_t>(frame.Length()), &answer.e) != 0)
    return Fail(category, text, kEnrolNoAnswer, "the central's answer could not be read");
  answer.decoded = true;
  link.reset();
  const enroll_response_t* response =
      answer.e.which_body == kBodyEnrollResponse ? answer.e.body.enroll_response : nullptr;
  if (!response) return Fail(category, text, kEnrolNoAnswer, "the central's answer was not an enrollment answer");
  if (!response->ok)
    return Fail(category, text, kEnrolRefused,
                response->error && response->error[0] ? response->error : "no reason given");
  if (!response->certificate || response->certificate->size == 0 || response->chain_count == 0 || !response->chain ||
      !response->chain[0])
    return Fail(category, text, kEnrolNoAnswer, "the central's answer carried no certificate");
  X509* issued = X509FromDer(response->certificate->bytes, static_cast<long>(response->certificate->size));
  X509* ca = X509FromDer(response->chain[0]->bytes, static_cast<long>(response->chain[0]->size));
  if (!issued || !ca) {
    X509_free(issued);
    X509_free(ca);
    return Fail(category, text, kEnrolNoAnswer, "the central's certificate answer could not be read");
  }
  *key = newKey.release();
  *cert = issued;
  *caCert = ca;
  if (response->guid) guid->append(response->guid);
  *category = kEnrolDone;
  text->clear();
  return 0;
}
