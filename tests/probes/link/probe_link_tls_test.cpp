// The probe link over real TLS on loopback, inside a network namespace of
// the test's own: frames as a raw TLS peer sends them, the probe's connect
// against our listener and OpenSSL's s_server, the listener against
// OpenSSL's s_client, and the faults (silence, a cut link, a black hole).
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child_process.h"
#include "probes/link/probe_connect.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_frame.h"
#include "probes/link/probe_link.h"
#include "probes/link/probe_tls_listener.h"
#include "service/buffer/string_buffer.h"
#include "service/net/socket_helpers.h"
#include "tests/probes/link/test_pki.h"
#include "tests/service/netns_fixture.h"

namespace {

constexpr int kWaitMs = 20000;  // outer limit of every wait for the peer

std::string Frame(const std::string& payload, uint8_t byte3 = 0) {
  uint8_t header[8];
  ProbeFrameHeader(static_cast<uint32_t>(payload.size()), header);
  header[3] = byte3;
  return std::string(reinterpret_cast<char*>(header), 8) + payload;
}

std::string Text(const CStringBuffer& b) { return std::string(b.CStr(), static_cast<size_t>(b.Length())); }

// A TLS client of our own that writes whatever bytes a test gives it.
class RawTlsClient {
 public:
  ~RawTlsClient() { Close(); }
  bool Connect(int port, const TestPki& pki) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_use_certificate(ctx_, pki.client);
    SSL_CTX_use_PrivateKey(ctx_, pki.clientKey);
    int category = 0;
    std::string text;
    if (TcpConnectWithTimeout("127.0.0.1", port, nullptr, &sock_, &category, &text) != 0) return false;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, sock_);
    return SSL_connect(ssl_) == 1;
  }
  bool Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      size_t n = 0;
      if (SSL_write_ex(ssl_, bytes.data() + done, bytes.size() - done, &n) != 1) return false;
      done += n;
    }
    return true;
  }
  void Close() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    if (sock_ >= 0) close(sock_);
    if (ctx_) SSL_CTX_free(ctx_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    sock_ = -1;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int sock_ = -1;
};

class ProbeLinkTls : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = NewTempFolder();
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(pki_.Make(folder_, "Norvane Probe CA", "probe-guid-1"));
  }
  void TearDown() override {
    std::string ignored;
    RunShell("rm -rf '" + folder_ + "'", &ignored);
  }
  // Runs body inside a namespace of its own.
  void InNetns(const std::function<void()>& body) {
    std::string why;
    if (!RunInPrivateNetns("", body, &why)) NV_SKIP_OR_FAIL(why);
  }
  // Accepts one link on the listener while connect() runs on this thread.
  std::unique_ptr<IProbeLink> AcceptWhile(ProbeTlsListener* listener, const std::function<void()>& connect,
                                          std::string* peerName = nullptr, std::string* error = nullptr) {
    std::unique_ptr<IProbeLink> link;
    std::thread server([&] { listener->Accept(&link, peerName, nullptr, error); });
    connect();
    server.join();
    return link;
  }

  std::string folder_;
  TestPki pki_;
};

TEST_F(ProbeLinkTls, ReceiveTakesFramesAsTheyArrive) {
  InNetns([&] {
    ProbeTlsListener listener;
    ASSERT_EQ(0, listener.Open(0, pki_.gateway, pki_.gatewayKey, pki_.ca));
    RawTlsClient client;
    std::unique_ptr<IProbeLink> link = AcceptWhile(&listener, [&] { ASSERT_TRUE(client.Connect(listener.Port(), pki_)); });
    ASSERT_TRUE(link);
    CStringBuffer out;
    EXPECT_EQ(-1, link->Receive(&out, 0)) << "nothing sent yet";

    // Two frames in one TLS record: the second comes without a wait.
    ASSERT_TRUE(client.Write(Frame("first") + Frame("second")));
    ASSERT_EQ(0, link->Receive(&out, kWaitMs));
    EXPECT_EQ("first", Text(out));
    ASSERT_EQ(0, link->Receive(&out, 0));
    EXPECT_EQ("second", Text(out));
    EXPECT_EQ(-1, link->Receive(&out, 0));

    struct Case {
      const char* name;
      std::string frame;
      std::string payload;
    };
    const std::vector<Case> cases = {
        {"byte 3 is not looked at", Frame("later", 0x5A), "later"},
        {"an empty payload", Frame(""), ""},
        {"a binary payload", Frame(std::string("\0\x01NV", 4)), std::string("\0\x01NV", 4)},
    };
    for (const Case& c : cases) {
      ASSERT_TRUE(client.Write(c.frame));
      ASSERT_EQ(0, link->Receive(&out, kWaitMs)) << c.name;
      EXPECT_EQ(c.payload, Text(out)) << c.name;
    }

    // A frame that trickles in byte by byte, in separate records.
    std::string trickled = Frame("trickled payload");
    std::thread writer([&] {
      for (char ch : trickled) {
        client.Write(std::string(1, ch));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    int rc = link->Receive(&out, kWaitMs);
    writer.join();
    ASSERT_EQ(0, rc);
    EXPECT_EQ("trickled payload", Text(out));

    // The largest frame, and the buffer gives its memory back after it.
    std::string largest(kProbeFrameMaxPayload, 'L');
    std::thread big([&] { client.Write(Frame(largest)); });
    rc = link->Receive(&out, kWaitMs);
    big.join();
    ASSERT_EQ(0, rc);
    EXPECT_EQ(static_cast<int32_t>(kProbeFrameMaxPayload), out.Length());
    EXPECT_EQ(65536u, static_cast<CProbeLinkMTLS*>(link.get())->ReceiveCapacity());
    EXPECT_EQ(1, link->IsOpen());
  });
}

TEST_F(ProbeLinkTls, BadFramesAndCutLinksEndTheLinkAndSilenceTimesOut) {
  InNetns([&] {
    ProbeTlsListener listener;
    ASSERT_EQ(0, listener.Open(0, pki_.gateway, pki_.gatewayKey, pki_.ca));
    struct Case {
      const char* name;
      std::string bytes;
      bool cut;
    };
    std::string oversized = Frame("");
    oversized[4] = 0x01;
    oversized[7] = 0x01;  // 16,777,217
    std::string badMagic = Frame("x");
    badMagic[1] = 'W';
    const std::vector<Case> cases = {
        {"a length above 16 MiB", oversized, false},
        {"wrong magic", badMagic, false},
        {"a link cut inside a frame", Frame("half a frame").substr(0, 12), true},
    };
    for (const Case& c : cases) {
      RawTlsClient client;
      std::unique_ptr<IProbeLink> link =
          AcceptWhile(&listener, [&] { ASSERT_TRUE(client.Connect(listener.Port(), pki_)); });
      ASSERT_TRUE(link) << c.name;
      ASSERT_TRUE(client.Write(c.bytes));
      CStringBuffer out;
      if (c.cut) {
        // Half a frame, then silence: each wait ends in its time-out.
        EXPECT_EQ(-1, link->Receive(&out, 200)) << c.name;
        EXPECT_EQ(1, link->IsOpen());
        client.Close();
      }
      EXPECT_EQ(1, link->Receive(&out, kWaitMs)) << c.name;
      EXPECT_EQ(0, link->IsOpen()) << c.name;
      EXPECT_EQ(1, link->Send("x", 1)) << c.name;
      EXPECT_EQ(1, link->Receive(&out, 0)) << c.name;
    }
  });
}

TEST_F(ProbeLinkTls, ProbeAndCentralExchangeEnvelopes) {
  InNetns([&] {
    ProbeTlsListener listener;
    ASSERT_EQ(0, listener.Open(0, pki_.gateway, pki_.gatewayKey, pki_.ca));
    EXPECT_EQ("0.0.0.0", listener.Address());
    unsigned char pin[32];
    pki_.Pin(pin);
    std::unique_ptr<IProbeLink> probe;
    std::string peerName, error, text;
    int category = -1;
    std::unique_ptr<IProbeLink> central = AcceptWhile(&listener, [&] {
      EXPECT_EQ(0, ConnectProbeLink("127.0.0.1", listener.Port(), pki_.client, pki_.clientKey, pin, pki_.ca, 1,
                                    &probe, nullptr, &category, &text))
          << text;
    }, &peerName, &error);
    ASSERT_TRUE(central) << error;
    ASSERT_TRUE(probe);
    EXPECT_EQ(0, category);
    EXPECT_EQ("", text);
    EXPECT_EQ("probe-guid-1", peerName);
    EXPECT_EQ(1, probe->TransportKind());

    ASSERT_EQ(0, SendBye(probe.get(), "stopping"));
    CStringBuffer out;
    ASSERT_EQ(0, central->Receive(&out, kWaitMs));
    probe_envelope_t envelope;
    ASSERT_EQ(0, DecodeEnvelope(out.Data(), static_cast<size_t>(out.Length()), &envelope));
    ASSERT_EQ(probe_envelope_t_session_bye_tag, envelope.which_body);
    EXPECT_STREQ("stopping", envelope.body.session_bye->reason);
    ReleaseEnvelope(&envelope);

    ASSERT_EQ(0, SendDataAck(central.get(), 99));
    ASSERT_EQ(0, probe->Receive(&out, kWaitMs));
    ASSERT_EQ(0, DecodeEnvelope(out.Data(), static_cast<size_t>(out.Length()), &envelope));
    ASSERT_EQ(probe_envelope_t_data_ack_tag, envelope.which_body);
    EXPECT_EQ(99u, envelope.body.data_ack->last_acked_seq);
    ReleaseEnvelope(&envelope);

    // Above the frame limit nothing is sent and the link stays usable.
    std::string tooLarge(kProbeFrameMaxPayload + 1, 'x');
    EXPECT_EQ(1, probe->Send(tooLarge.data(), static_cast<int>(tooLarge.size())));
    EXPECT_EQ(1, probe->IsOpen());
    EXPECT_EQ(1, probe->Send("x", -1));
    ASSERT_EQ(0, probe->Send("after", 5));
    ASSERT_EQ(0, central->Receive(&out, kWaitMs));
    EXPECT_EQ("after", Text(out));

    // The probe goes: the central's next receive sees the link down.
    probe.reset();
    EXPECT_EQ(1, central->Receive(&out, kWaitMs));
  });
}

TEST_F(ProbeLinkTls, PeerThatStopsReadingEndsTheSendAtTheStallLimit) {
  InNetns([&] {
    ProbeTlsListener listener;
    ASSERT_EQ(0, listener.Open(0, pki_.gateway, pki_.gatewayKey, pki_.ca));
    RawTlsClient client;  // connects, then never reads
    std::unique_ptr<IProbeLink> link =
        AcceptWhile(&listener, [&] { ASSERT_TRUE(client.Connect(listener.Port(), pki_)); });
    ASSERT_TRUE(link);
    static_cast<CProbeLinkMTLS*>(link.get())->SetSendStallMs(300);
    // Frames until the socket buffers are full and the peer takes nothing.
    std::string frame(1 << 20, 'f');
    int rc = 0;
    for (int i = 0; i < 256 && rc == 0; ++i) rc = link->Send(frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(1, rc) << "256 MiB went into a peer that reads nothing";
    EXPECT_EQ(0, link->IsOpen());
  });
}

TEST_F(ProbeLinkTls, ConnectFailuresSayWhichStepFailed) {
  InNetns([&] {
    unsigned char pin[32];
    pki_.Pin(pin);
    std::unique_ptr<IProbeLink> link;
    int category = -1;
    std::string text;
    EXPECT_EQ(1, ConnectProbeLink("no-such-central.invalid", 8444, nullptr, nullptr, pin, pki_.ca, 1, &link,
                                  nullptr, &category, &text));
    EXPECT_EQ(1, category);
    EXPECT_EQ(0u, text.find("the name did not resolve (error ")) << text;

    EXPECT_EQ(1, ConnectProbeLink("127.0.0.1", 1, nullptr, nullptr, pin, pki_.ca, 1, &link, nullptr, &category,
                                  &text));
    EXPECT_EQ(2, category);
    EXPECT_EQ("connection refused (nothing listens on that address and port, or a firewall rejected it)", text);

    EXPECT_EQ(1, ConnectProbeLink("127.0.0.1", 1, nullptr, nullptr, pin, nullptr, 1, &link, nullptr, &category,
                                  &text));
    EXPECT_EQ(5, category);
    EXPECT_EQ("no CA certificate", text);
    EXPECT_EQ(1, ConnectProbeLink(nullptr, 1, nullptr, nullptr, pin, pki_.ca, 1, &link, nullptr, &category, &text));
    EXPECT_EQ(5, category);
    EXPECT_EQ("bad arguments", text);

    // A pending connect into the black hole ends at the stop flag.
    volatile int stop = 0;
    auto pending = std::async(std::launch::async, [&] {
      std::unique_ptr<IProbeLink> l;
      int cat = -1;
      std::string why;
      ConnectProbeLink(kBlackholeAddress, 8444, nullptr, nullptr, pin, pki_.ca, 1, &l, &stop, &cat, &why);
      return std::to_string(cat) + " " + why;
    });
    EXPECT_EQ(std::future_status::timeout, pending.wait_for(std::chrono::milliseconds(500)));
    stop = 1;
    // Within a round; the outer limit only catches a connect that ignores the flag.
    ASSERT_EQ(std::future_status::ready, pending.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ("2 stopped", pending.get());
  });
}

TEST_F(ProbeLinkTls, CentralThatNeverAnswersFailsTheHandshakeAfterTenSeconds) {
  InNetns([&] {
    // A port that listens but whose owner never reads: the kernel completes
    // the TCP connect, and the TLS hello goes unanswered.
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(8445);
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, listen(sock, 4));
    unsigned char pin[32];
    pki_.Pin(pin);
    std::unique_ptr<IProbeLink> link;
    int category = -1;
    std::string text;
    EXPECT_EQ(1, ConnectProbeLink("127.0.0.1", 8445, pki_.client, pki_.clientKey, pin, pki_.ca, 1, &link, nullptr,
                                  &category, &text));
    EXPECT_EQ(3, category);
    EXPECT_EQ("timed out (no answer: a firewall may drop it, or the host is down)", text);
    CloseSocket(sock);
  });
}

// OpenSSL's s_server as the central, on port 8444 of the namespace.
class SServer {
 public:
  bool Start(const TestPki& pki, const std::string& certBase) {
    std::string log = pki.Path("s_server.log");
    std::string command = "exec openssl s_server -quiet -accept 127.0.0.1:8444 -cert " + pki.Path((certBase + ".pem").c_str()) +
                          " -key " + pki.Path((certBase + ".key").c_str()) + " -cert_chain " +
                          pki.Path((certBase + "-chain.pem").c_str()) + " -CAfile " + pki.Path("ca.pem") +
                          " -Verify 1 -tls1_2 >" + log + " 2>&1";
    if (child_.Start({"/bin/sh", "-c", command}, {"PATH=/usr/bin:/bin"}, &stdin_) != 0) return false;
    for (int i = 0; i < 200; ++i) {
      if (TcpPortProbe("127.0.0.1", 8444, 100) == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ~SServer() {
    child_.KillGroup();
    if (stdin_ >= 0) close(stdin_);
  }

 private:
  CChildProcess child_;
  int stdin_ = -1;
};

// The gateway's certificate issued again by the test CA with another
// validity (seconds from now), as name.pem with its key and chain.
bool WriteGatewayValidFrom(const TestPki& pki, const std::string& name, long fromS, long untilS) {
  X509* cert = X509_dup(pki.gateway);
  bool ok = cert && X509_gmtime_adj(X509_getm_notBefore(cert), fromS) &&
            X509_gmtime_adj(X509_getm_notAfter(cert), untilS) && X509_sign(cert, pki.caKey, EVP_sha256()) > 0;
  if (ok) {
    FILE* f = fopen(pki.Path((name + ".pem").c_str()).c_str(), "w");
    ok = f && PEM_write_X509(f, cert) == 1;
    if (f) fclose(f);
  }
  X509_free(cert);
  std::string ignored;
  return ok && RunShell("cp " + pki.Path("gateway.key") + " " + pki.Path((name + ".key").c_str()) + " && cp " +
                            pki.Path("ca.pem") + " " + pki.Path((name + "-chain.pem").c_str()),
                        &ignored) == 0;
}

TEST_F(ProbeLinkTls, ConnectChecksTheCentralAgainstOpenSslServer) {
  // A second CA with a gateway of its own, in the same folder.
  std::string otherFolder = NewTempFolder();
  TestPki other;
  ASSERT_TRUE(other.Make(otherFolder, "Another CA", "x"));
  std::string ignored;
  ASSERT_EQ(0, RunShell("cp " + pki_.Path("ca.pem") + " " + pki_.Path("gateway-chain.pem") + " && cp " +
                            other.Path("gateway.pem") + " " + pki_.Path("other.pem") + " && cp " +
                            other.Path("gateway.key") + " " + pki_.Path("other.key") + " && cp " +
                            other.Path("ca.pem") + " " + pki_.Path("other-chain.pem"),
                        &ignored));
  RunShell("rm -rf '" + otherFolder + "'", &ignored);
  unsigned char pin[32], otherPin[32];
  pki_.Pin(pin);
  other.Pin(otherPin);

  InNetns([&] {
    struct Case {
      const char* name;
      const char* server;  // which certificate s_server presents
      int verify;
      const unsigned char* pin;
      int category;
      const char* text;
    };
    const std::vector<Case> cases = {
        {"our central", "gateway", 1, pin, 0, ""},
        {"our central, verify off", "gateway", 0, pin, 0, ""},
        {"our central, another pin", "gateway", 0, otherPin, 4, "the central did not present the CA in ca.pem"},
        {"our central, verified, another pin", "gateway", 1, otherPin, 4,
         "the central did not present the CA in ca.pem"},
        {"another CA's central", "other", 1, pin, 4, "the central's certificate does not chain to the CA in ca.pem"},
        {"another CA's central, verify off", "other", 0, pin, 4, "the central did not present the CA in ca.pem"},
    };
    for (const Case& c : cases) {
      SServer server;
      ASSERT_TRUE(server.Start(pki_, c.server)) << c.name;
      std::unique_ptr<IProbeLink> link;
      int category = -1;
      std::string text;
      int rc = ConnectProbeLink("127.0.0.1", 8444, pki_.client, pki_.clientKey, c.pin, pki_.ca, c.verify, &link,
                                nullptr, &category, &text);
      EXPECT_EQ(c.category == 0 ? 0 : 1, rc) << c.name << ": " << text;
      EXPECT_EQ(c.category, category) << c.name;
      EXPECT_EQ(c.text, text) << c.name;
      EXPECT_EQ(c.category == 0, link != nullptr) << c.name;
    }

    // A certificate of our CA that this probe's clock puts outside its
    // validity: the clock is named, not the chain.
    ASSERT_TRUE(WriteGatewayValidFrom(pki_, "younger", 3600, 86400));
    ASSERT_TRUE(WriteGatewayValidFrom(pki_, "older", -86400, -3600));
    const struct {
      const char* server;
      int verify;
      const char* starts;
      const char* says;
    } clocks[] = {
        {"younger", 1, "the central's certificate is valid only from ", "this probe's clock is behind -- set it right"},
        {"younger", 0, "the central's certificate is valid only from ", "this probe's clock is behind -- set it right"},
        {"older", 1, "the central's certificate was valid until ", "this probe's clock is ahead, or the certificate has expired"},
    };
    for (const auto& c : clocks) {
      SCOPED_TRACE(std::string(c.server) + (c.verify ? ", verified" : ", verify off"));
      SServer server;
      ASSERT_TRUE(server.Start(pki_, c.server));
      std::unique_ptr<IProbeLink> link;
      int category = -1;
      std::string text;
      EXPECT_EQ(1, ConnectProbeLink("127.0.0.1", 8444, pki_.client, pki_.clientKey, pin, pki_.ca, c.verify, &link,
                                    nullptr, &category, &text));
      EXPECT_EQ(4, category);
      EXPECT_EQ(0u, text.rfind(c.starts, 0)) << text;
      EXPECT_NE(std::string::npos, text.find(c.says)) << text;
      EXPECT_NE(std::string::npos, text.find(" UTC, and this probe's clock says it is ")) << text;
    }
  });
}

TEST_F(ProbeLinkTls, ListenerJudgesOpenSslClients) {
  std::string otherFolder = NewTempFolder();
  TestPki other;
  ASSERT_TRUE(other.Make(otherFolder, "Another CA", "intruder"));
  std::string ignored;
  ASSERT_EQ(0, RunShell("cp " + other.Path("probe.pem") + " " + pki_.Path("intruder.pem") + " && cp " +
                            other.Path("probe.key") + " " + pki_.Path("intruder.key"),
                        &ignored));
  RunShell("rm -rf '" + otherFolder + "'", &ignored);

  InNetns([&] {
    ProbeTlsListener listener;
    ASSERT_EQ(0, listener.Open(0, pki_.gateway, pki_.gatewayKey, pki_.ca));
    struct Case {
      const char* name;
      std::string certArgs;
      bool handshake;
      const char* peerName;
    };
    const std::vector<Case> cases = {
        {"no certificate (enrolment)", "", true, ""},
        {"an issued certificate", " -cert " + pki_.Path("probe.pem") + " -key " + pki_.Path("probe.key"), true,
         "probe-guid-1"},
        {"another CA's certificate", " -cert " + pki_.Path("intruder.pem") + " -key " + pki_.Path("intruder.key"),
         false, ""},
    };
    for (const Case& c : cases) {
      std::string peerName = "unset", error, output;
      std::unique_ptr<IProbeLink> link = AcceptWhile(&listener, [&] {
        RunShell("openssl s_client -connect 127.0.0.1:" + std::to_string(listener.Port()) + " -CAfile " +
                     pki_.Path("ca.pem") + c.certArgs + " -tls1_2 </dev/null",
                 &output);
      }, &peerName, &error);
      EXPECT_EQ(c.handshake, link != nullptr) << c.name << ": " << error << "\n" << output;
      if (c.handshake) {
        EXPECT_EQ(c.peerName, peerName) << c.name;
        EXPECT_NE(std::string::npos, output.find("Verify return code: 0 (ok)")) << c.name << "\n" << output;
      } else {
        EXPECT_FALSE(error.empty()) << c.name;
      }
    }
  });
}

TEST_F(ProbeLinkTls, SilentClientFailsTheHandshakeAfterTenSeconds) {
  InNetns([&] {
    ProbeTlsListener listener;
    ASSERT_EQ(0, listener.Open(0, pki_.gateway, pki_.gatewayKey, pki_.ca));
    int sock = TcpConnectTimeout("127.0.0.1", listener.Port(), 5000);
    ASSERT_GE(sock, 0);
    std::unique_ptr<IProbeLink> link;
    std::string peerAddress, error;
    int accepted = -1;
    ASSERT_EQ(0, listener.AcceptSocket(&accepted, &peerAddress));
    EXPECT_EQ("127.0.0.1", peerAddress);
    EXPECT_EQ(1, listener.Handshake(accepted, &link, nullptr, &error));
    EXPECT_EQ("no TLS handshake within 10 s (the peer sent nothing)", error);
    CloseSocket(sock);

    // Close wakes an accept that waits.
    std::thread waiting([&] {
      int s = -1;
      EXPECT_EQ(1, listener.AcceptSocket(&s, nullptr));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.Close();
    waiting.join();
    listener.Close();

    // CloseSocket wakes every thread that waits for a connection, and one
    // that comes later returns at once; the descriptors stay for Close.
    ASSERT_EQ(0, listener.Open(0, pki_.gateway, pki_.gatewayKey, pki_.ca));
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
      waiters.emplace_back([&] {
        int s = -1;
        EXPECT_EQ(1, listener.AcceptSocket(&s, nullptr));
        ++returned;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.CloseSocket();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(4, returned.load());
    int late = -1;
    EXPECT_EQ(1, listener.AcceptSocket(&late, nullptr));
    listener.Close();
  });
}

}  // namespace
