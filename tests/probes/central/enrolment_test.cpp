// The enrolment exchange between both ends over real TLS on loopback, in a
// network namespace of the test's own, against a SQLite product database:
// a fresh secret gets a certificate under a new guid that OpenSSL verifies,
// and every refusal reaches the probe with its reason and the log with the
// probe's name made harmless.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "probes/central/gateway/enroll_request.h"
#include "probes/central/gateway/enrolment_session.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_enrol.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_tls_listener.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"
#include "tests/probes/central/central_test_db.h"
#include "tests/probes/link/test_pki.h"
#include "tests/service/netns_fixture.h"

namespace {

using centraltest::CentralDbBase;
using centraltest::Logged;

// What the probe got from one exchange.
struct Outcome {
  int rc = -1;
  int category = -1;
  std::string text;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  X509* ca = nullptr;
  std::string guid;
  ~Outcome() {
    EVP_PKEY_free(key);
    X509_free(cert);
    X509_free(ca);
  }
};

class Enrolment : public CentralDbBase {
 protected:
  void SetUp() override {
    CentralDbBase::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    folder_ = NewTempFolder();
    ASSERT_TRUE(pki_.Make(folder_, "Norvane Probe CA", "unused"));
    pki_.Pin(pin_);
    tokens_ = std::make_unique<CEnrollTokenStore>(db());
    registry_ = std::make_unique<CProbeRegistry>(db());
    ASSERT_EQ(0, registry_->EnsureLocalProbeRow("This server", 1));
  }
  void TearDown() override {
    std::string ignored;
    RunShell("rm -rf '" + folder_ + "'", &ignored);
  }
  void InNetns(const std::function<void()>& body) {
    std::string why;
    if (!RunInPrivateNetns("", body, &why)) NV_SKIP_OR_FAIL(why);
  }
  std::string Mint() {
    std::string secret;
    EXPECT_EQ(0, tokens_->MintEnrollToken(7, time(nullptr), &secret));
    return secret;
  }
  // Runs client against one enrolment session of the gateway made of
  // tokens; the session's log lines into *log.
  void WithSession(CEnrollTokenStore* tokens, const std::function<void(int port)>& client, std::string* log) {
    ProbeTlsListener listener;
    ASSERT_EQ(0, listener.Open(0, pki_.gateway, pki_.gatewayKey, pki_.ca));
    EnrolmentGateway gateway;
    gateway.caCert = pki_.ca;
    gateway.caKey = pki_.caKey;
    gateway.tokens = tokens;
    gateway.registry = registry_.get();
    *log = Logged([&] {
      std::thread server([&] {
        std::unique_ptr<IProbeLink> link;
        std::string peerName, peerAddress, error;
        if (listener.Accept(&link, &peerName, &peerAddress, &error) == 0)
          RunEnrolmentSession(gateway, std::move(link), peerAddress);
      });
      client(listener.Port());
      server.join();
    });
  }
  void Enrol(CEnrollTokenStore* tokens, const std::string& secret, const char* name, Outcome* out, std::string* log) {
    WithSession(tokens, [&](int port) {
      out->rc = EnrollWithCentral("127.0.0.1", port, pin_, secret.data(), secret.size(), name, nullptr, &out->key,
                                  &out->cert, &out->ca, &out->guid, nullptr, &out->category, &out->text);
    }, log);
  }
  // A request of the test's own making, its answer decoded into *response
  // (released by the caller with ReleaseEnvelope of *answer).
  void RawRequest(const std::string& secret, const std::string& name, probe_envelope_t* answer, std::string* log) {
    WithSession(tokens_.get(), [&](int port) {
      std::unique_ptr<IProbeLink> link;
      int category = 0;
      std::string text;
      ASSERT_EQ(0, ConnectProbeLink("127.0.0.1", port, nullptr, nullptr, pin_, nullptr, 0, &link, nullptr, &category,
                                    &text))
          << text;
      EVP_PKEY* key = EcKeyForCurveName("P-256");
      X509_REQ* csr = BuildCsr(key, "named-by-the-request");
      CStringBuffer der;
      ASSERT_EQ(0, X509ReqToDer(csr, &der));
      X509_REQ_free(csr);
      EVP_PKEY_free(key);
      enroll_request_t request = enroll_request_t_init_zero;
      request.secret = NewBytesField(secret.data(), secret.size());
      request.csr = NewBytesField(der.CStr(0), static_cast<size_t>(der.Length()));
      request.probe_name = const_cast<char*>(name.c_str());
      probe_envelope_t envelope = probe_envelope_t_init_zero;
      envelope.protocol = 1;
      envelope.which_body = probe_envelope_t_enroll_request_tag;
      envelope.body.enroll_request = &request;
      ASSERT_EQ(0, SendEnvelope(link.get(), &envelope));
      free(request.secret);
      free(request.csr);
      CStringBuffer frame;
      ASSERT_EQ(0, link->Receive(&frame, 20000));
      ASSERT_EQ(0, DecodeEnvelope(frame.CStr(0), static_cast<size_t>(frame.Length()), answer));
    }, log);
  }
  std::string WritePem(X509* cert, const char* name) {
    CStringBuffer pem;
    EXPECT_EQ(0, X509ToPem(cert, &pem));
    const std::string path = folder_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(pem.CStr(0), 1, static_cast<size_t>(pem.Length()), f);
    fclose(f);
    return path;
  }

  std::string folder_;
  TestPki pki_;
  uint8_t pin_[32] = {};
  std::unique_ptr<CEnrollTokenStore> tokens_;
  std::unique_ptr<CProbeRegistry> registry_;
};

TEST_F(Enrolment, FreshSecretGetsACertificateUnderANewGuidAndIsThenUsedUp) {
  InNetns([&] {
    const std::string secret = Mint();
    Outcome first;
    std::string log;
    Enrol(tokens_.get(), secret, "edge-1", &first, &log);
    ASSERT_EQ(0, first.rc) << first.category << " " << first.text;
    EXPECT_EQ(0, first.category);
    EXPECT_EQ("", first.text);
    ASSERT_EQ(36u, first.guid.size());
    EXPECT_EQ('4', first.guid[14]);
    EXPECT_NE(std::string::npos, std::string("89ab").find(first.guid[19])) << first.guid;
    ASSERT_NE(nullptr, first.key);
    EXPECT_EQ(1, X509_check_private_key(first.cert, first.key)) << "the certificate is for the probe's own key";
    EXPECT_EQ(0, X509_cmp(first.ca, pki_.ca));

    // OpenSSL's view of the issued certificate.
    const std::string cert = WritePem(first.cert, "probe.pem");
    std::string out;
    EXPECT_EQ(0, RunShell("openssl verify -CAfile '" + pki_.Path("ca.pem") + "' '" + cert + "'", &out)) << out;
    ASSERT_EQ(0, RunShell("openssl x509 -noout -subject -fingerprint -in '" + cert + "'", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("subject=CN = " + first.guid + "\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Fingerprint=")) << out;
    ASSERT_EQ(0, RunShell("openssl x509 -noout -pubkey -in '" + cert + "' | openssl pkey -pubin -outform DER | "
                          "sha256sum | cut -c1-64",
                          &out));
    const std::string keyDigest = out.substr(0, 64);
    EXPECT_EQ("enrolled|edge-1|" + keyDigest + "|0",
              One("SELECT status, pbname, cert_fingerprint, is_local FROM nrvn_s_probe WHERE guid = '" + first.guid +
                  "'"));
    EXPECT_NE("0", One("SELECT used_at FROM nrvn_s_enroll_token"));
    EXPECT_NE(std::string::npos, log.find("[gateway] probe enrolled: guid=" + first.guid + " host=edge-1 pbid=2 from "
                                          "127.0.0.1"))
        << log;

    Outcome second;
    Enrol(tokens_.get(), secret, "edge-1", &second, &log);
    EXPECT_EQ(1, second.rc);
    EXPECT_EQ(3, second.category);
    EXPECT_EQ("invalid, expired, or already-used enrollment secret", second.text);
    EXPECT_EQ(nullptr, second.key);
    EXPECT_EQ(nullptr, second.cert);
    EXPECT_EQ("", second.guid);
    EXPECT_NE(std::string::npos, log.find("[gateway] probe enrolment from 127.0.0.1 (host edge-1) REFUSED: invalid, "
                                          "expired, or already-used enrollment secret"))
        << log;
  });
}

TEST_F(Enrolment, RefusalsReachTheProbeWithTheirReasons) {
  InNetns([&] {
    // The request names its own subject; the certificate carries the guid.
    const std::string secret = Mint();
    probe_envelope_t answer = probe_envelope_t_init_zero;
    std::string log;
    RawRequest(secret, "raw", &answer, &log);
    ASSERT_EQ(kBodyEnrollResponse, answer.which_body);
    ASSERT_TRUE(answer.body.enroll_response->ok);
    const enroll_response_t* r = answer.body.enroll_response;
    X509* issued = X509FromDer(r->certificate->bytes, r->certificate->size);
    ASSERT_NE(nullptr, issued);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(issued), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(r->guid, cn);
    EXPECT_EQ(1, X509_NAME_entry_count(X509_get_subject_name(issued)));
    X509_free(issued);
    EXPECT_EQ(1u, r->chain_count);
    ReleaseEnvelope(&answer);

    RawRequest("", "raw", &answer, &log);
    EXPECT_FALSE(answer.body.enroll_response->ok);
    EXPECT_STREQ("missing enroll secret", answer.body.enroll_response->error);
    ReleaseEnvelope(&answer);

    // Used in the table but live in the list of a second store over the same
    // database: the table has the final word.
    const std::string shared = Mint();
    CEnrollTokenStore other(db());
    ASSERT_EQ(0, other.LoadEnrollTokens(time(nullptr)));
    Outcome used;
    Enrol(tokens_.get(), shared, "edge-2", &used, &log);
    ASSERT_EQ(0, used.rc) << used.text;
    Outcome again;
    Enrol(&other, shared, "edge-2", &again, &log);
    EXPECT_EQ(3, again.category);
    EXPECT_EQ("this enrollment package has already been used; ask the administrator for a new one", again.text);
    EXPECT_NE(std::string::npos,
              log.find("[gateway] probe enrolment for host edge-2 REFUSED: its enrolment token is already used in the "
                       "database"))
        << log;

    // A row that cannot be stored gives the secret back.
    const std::string retry = Mint();
    RefuseOn("nrvn_s_probe", "INSERT");
    Outcome refused;
    Enrol(tokens_.get(), retry, "edge-3", &refused, &log);
    DropRefusal("nrvn_s_probe");
    EXPECT_EQ(3, refused.category);
    EXPECT_EQ("central could not store the enrolment; try again", refused.text);
    EXPECT_NE(std::string::npos, log.find("could NOT be stored: ")) << log;
    EXPECT_EQ("0", One("SELECT used_at FROM nrvn_s_enroll_token WHERE secret_hash = '" +
                       EnrollSecretHash(retry.data(), retry.size()) + "'"));
    Outcome stored;
    Enrol(tokens_.get(), retry, "edge-3", &stored, &log);
    EXPECT_EQ(0, stored.rc) << stored.text;
    EXPECT_EQ("enrolled", One("SELECT status FROM nrvn_s_probe WHERE pbname = 'edge-3'"));
  });
}

TEST_F(Enrolment, NamesAreLoggedCutAndBlanked) {
  InNetns([&] {
    std::string name = "evil\n2026-01-01 00:00:00  [gateway] probe enrolled: guid=forged\r\t";
    while (name.size() < 200) name += "x";
    std::string shown = name.substr(0, 128);
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    const std::string secret = Mint();
    probe_envelope_t answer = probe_envelope_t_init_zero;
    std::string log;
    RawRequest(secret, name, &answer, &log);
    ASSERT_TRUE(answer.body.enroll_response->ok);
    const std::string guid = answer.body.enroll_response->guid;
    ReleaseEnvelope(&answer);
    EXPECT_NE(std::string::npos, log.find("[gateway] probe enrolled: guid=" + guid + " host=" + shown + " pbid=2 from "
                                          "127.0.0.1\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("\n2026-01-01")) << "no forged line";
    RawRequest(secret, name, &answer, &log);
    ReleaseEnvelope(&answer);
    EXPECT_NE(std::string::npos, log.find("[gateway] probe enrolment from 127.0.0.1 (host " + shown +
                                          ") REFUSED: invalid, expired, or already-used enrollment secret\n"))
        << log;
    EXPECT_EQ(name.substr(0, 200), One("SELECT pbname FROM nrvn_s_probe WHERE pbid = 2")) << "stored as it came";
  });
}

TEST_F(Enrolment, SilentClientIsClosedAfterTenSecondsWithoutALogLine) {
  InNetns([&] {
    std::string log;
    int received = 0;
    std::chrono::steady_clock::duration waited{};
    WithSession(tokens_.get(), [&](int port) {
      std::unique_ptr<IProbeLink> link;
      int category = 0;
      std::string text;
      ASSERT_EQ(0, ConnectProbeLink("127.0.0.1", port, nullptr, nullptr, pin_, nullptr, 0, &link, nullptr, &category,
                                    &text));
      const auto start = std::chrono::steady_clock::now();
      CStringBuffer frame;
      received = link->Receive(&frame, 30000);
      waited = std::chrono::steady_clock::now() - start;
    }, &log);
    EXPECT_EQ(1, received) << "the gateway closed the link";
    EXPECT_GE(waited, std::chrono::seconds(9)) << "not before its 10 s";
    EXPECT_EQ("", log);
  });
}

TEST_F(Enrolment, ProbeJudgesTheCentralsAnswerAndItsConnect) {
  InNetns([&] {
    // A central answering ok with an empty chain.
    ProbeTlsListener listener;
    ASSERT_EQ(0, listener.Open(0, pki_.gateway, pki_.gatewayKey, pki_.ca));
    std::thread central([&] {
      std::unique_ptr<IProbeLink> link;
      std::string peerName, peerAddress, error;
      if (listener.Accept(&link, &peerName, &peerAddress, &error) != 0) return;
      CStringBuffer frame;
      if (link->Receive(&frame, 20000) != 0) return;
      enroll_response_t response = enroll_response_t_init_zero;
      response.ok = true;
      response.guid = const_cast<char*>("0b0e5a1c-2d3e-4f50-8a6b-7c8d9e0f1a2b");
      CStringBuffer der;
      X509ToDer(pki_.client, &der);
      response.certificate = NewBytesField(der.CStr(0), static_cast<size_t>(der.Length()));
      probe_envelope_t envelope = probe_envelope_t_init_zero;
      envelope.protocol = 1;
      envelope.which_body = probe_envelope_t_enroll_response_tag;
      envelope.body.enroll_response = &response;
      SendEnvelope(link.get(), &envelope);
      free(response.certificate);
      link->Receive(&frame, 20000);
    });
    Outcome empty;
    const std::string secret(64, 'a');
    empty.rc = EnrollWithCentral("127.0.0.1", listener.Port(), pin_, secret.data(), secret.size(), "p", nullptr,
                                 &empty.key, &empty.cert, &empty.ca, &empty.guid, nullptr, &empty.category, &empty.text);
    central.join();
    EXPECT_EQ(1, empty.rc);
    EXPECT_EQ(4, empty.category);
    EXPECT_EQ("the central's answer carried no certificate", empty.text);
    EXPECT_EQ(nullptr, empty.key);

    // Arguments, a closed port, a pin of another CA, and the stop flag.
    Outcome bad;
    EXPECT_EQ(1, EnrollWithCentral("127.0.0.1", 1, pin_, "", 0, nullptr, nullptr, &bad.key, &bad.cert, &bad.ca,
                                   &bad.guid, nullptr, &bad.category, &bad.text));
    EXPECT_EQ("5 bad arguments", std::to_string(bad.category) + " " + bad.text);
    Outcome closed;
    EXPECT_EQ(1, EnrollWithCentral("127.0.0.1", 1, pin_, "s", 1, nullptr, nullptr, &closed.key, &closed.cert,
                                   &closed.ca, &closed.guid, nullptr, &closed.category, &closed.text));
    EXPECT_EQ(1, closed.category) << closed.text;
    volatile int stop = 0;
    auto pending = std::async(std::launch::async, [&] {
      Outcome o;
      EnrollWithCentral(kBlackholeAddress, 8444, pin_, "s", 1, nullptr, nullptr, &o.key, &o.cert, &o.ca, &o.guid,
                        &stop, &o.category, &o.text);
      return o.category;
    });
    EXPECT_EQ(std::future_status::timeout, pending.wait_for(std::chrono::milliseconds(500)));
    stop = 1;
    ASSERT_EQ(std::future_status::ready, pending.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(6, pending.get());
  });
}

}  // namespace
