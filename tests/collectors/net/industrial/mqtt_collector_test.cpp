// The "mqtt" check against mosquitto on loopback (logins refused and
// accepted, retained messages, round trips past other traffic, passwords
// over TLS only to a trusted broker, many checks at once on one broker),
// the packet code as tables, and scripted brokers for what mosquitto will
// not send.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "collectors/net/industrial/industrial_collectors.h"
#include "collectors/net/industrial/mqtt_packet.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/industrial/mqtt_broker.h"
#include "tests/collectors/net/industrial/tcp_script_peer.h"
#include "tests/service/netns_fixture.h"

namespace {

using Outcome = CollectOutcome;
using Bytes = std::vector<uint8_t>;

Outcome Collect(int port, const std::string& cfg, int timeoutMs = 5000) {
  return CollectAtLoopbackPort(CollectMqtt, "mqtt", port, cfg, timeoutMs);
}

class MqttCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    broker_ = new CMqttBroker();
    ready_ = broker_->Start({{"sensor", "sensor-pw"}});
    ready_ = ready_ && broker_->Publish("plant/temp", "temp=21.5C", true) &&
             broker_->Publish("plant/state", "offline", true) && broker_->Publish("plant/echo", "someone else", true);
  }
  static void TearDownTestSuite() {
    delete broker_;
    broker_ = nullptr;
  }
  void SetUp() override {
    if (FindProgram("mosquitto").empty()) NV_SKIP_OR_FAIL("mosquitto is not installed");
    ASSERT_TRUE(ready_) << broker_->why;
    const char* old = getenv("SSL_CERT_FILE");
    hadCertFile_ = old != nullptr;
    oldCertFile_ = old ? old : "";
  }
  void TearDown() override {
    if (hadCertFile_) setenv("SSL_CERT_FILE", oldCertFile_.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }
  static inline CMqttBroker* broker_ = nullptr;
  static inline bool ready_ = false;
  bool hadCertFile_ = false;
  std::string oldCertFile_;
};

TEST_F(MqttCollectorTest, RetainedValuesAndRoundTripsRead) {
  const CMqttBroker& b = *broker_;
  const Outcome retained = Collect(b.authPort, "topic=plant/temp;user=sensor;pass=sensor-pw");
  EXPECT_EQ(0, retained.rc) << retained.note;
  EXPECT_EQ(21.5, retained.value);
  const Outcome open = Collect(b.openPort, "topic=plant/temp;wait_s=2");
  EXPECT_EQ(0, open.rc) << open.note;
  EXPECT_EQ(21.5, open.value);
  // The retained message of another publisher comes first and is passed over.
  const Outcome echo = Collect(b.authPort, "topic=plant/echo;mode=roundtrip;user=sensor;pass=sensor-pw");
  EXPECT_EQ(0, echo.rc) << echo.note;
  EXPECT_GE(echo.value, 0);
  EXPECT_LT(echo.value, 5000);
  EXPECT_EQ("", echo.note);
}

TEST_F(MqttCollectorTest, RefusalsGiveMinusOneWithTheirReason) {
  const CMqttBroker& b = *broker_;
  struct Case {
    int port;
    std::string cfg;
    const char* reason;
  };
  const Case cases[] = {
      {b.authPort, "topic=plant/temp;user=sensor;pass=wrong-pw", "return code 5 (not authorised)"},
      {b.authPort, "topic=plant/temp", "return code 5"},
      {b.openPort, "topic=plant/state", "holds no number"},
      {b.openPort, "topic=plant/echo;mode=roundtrip;wait_s=0", "within 0 s"},
      {b.openPort, "topic=plant/quiet;wait_s=1", "arrived on the topic"},
      {b.openPort, "mode=roundtrip", "No topic"},
      {b.openPort, "topic=" + std::string(65536, 't'), "longer than 65,535"},
      {FreeLoopbackPort(), "topic=plant/temp", "refused the connection; nothing listens on that port"},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(c.port, c.cfg, 2000);
    EXPECT_EQ(-1, o.rc) << c.cfg.substr(0, 80);
    EXPECT_NE(std::string::npos, o.note.find(c.reason)) << c.cfg.substr(0, 80) << ": " << o.note;
    EXPECT_EQ(std::string::npos, o.note.find("wrong-pw")) << o.note;
  }
}

TEST_F(MqttCollectorTest, PasswordsGoOverTlsOnlyToATrustedBroker) {
  const CMqttBroker& b = *broker_;
  const std::string cfg = "tls=implicit;topic=plant/temp;user=sensor;pass=sensor-pw";
  unsetenv("SSL_CERT_FILE");
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  const Outcome stranger = Collect(b.tlsPort, cfg);
  EXPECT_EQ(-1, stranger.rc);
  EXPECT_NE(std::string::npos, stranger.note.find("certificate trusted")) << stranger.note;
  const Outcome unchecked = Collect(b.tlsPort, cfg + ";tls_verify=0");
  EXPECT_EQ(0, unchecked.rc) << unchecked.note;
  EXPECT_EQ(21.5, unchecked.value);
  setenv("SSL_CERT_FILE", (b.dir.Path() + "/cert.pem").c_str(), 1);
  const Outcome trusted = Collect(b.tlsPort, cfg);
  EXPECT_EQ(0, trusted.rc) << trusted.note;
  EXPECT_EQ(21.5, trusted.value);
}

TEST_F(MqttCollectorTest, ManyChecksAtOnceOnOneBrokerAllSucceed) {
  constexpr int kChecks = 64;
  std::vector<Outcome> outcomes(kChecks);
  std::vector<std::thread> threads;
  for (int i = 0; i < kChecks; ++i) {
    threads.emplace_back([&outcomes, i] {
      const std::string cfg = i % 2 ? "topic=plant/load;mode=roundtrip;wait_s=20" : "topic=plant/temp;wait_s=20";
      outcomes[i] = Collect(broker_->openPort, cfg, 20000);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kChecks; ++i) EXPECT_EQ(0, outcomes[i].rc) << i << ": " << outcomes[i].note;
}

TEST(MqttPacketTest, RemainingLengthsEncodeAndDecode) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {2097152, {0x80, 0x80, 0x80, 0x01}},
      {268435455, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes, MqttEncodeRemainingLength(c.value)) << c.value;
    size_t at = 0;
    uint32_t back = 0;
    const Bytes& in = c.bytes;
    ASSERT_TRUE(MqttDecodeRemainingLength(
        [&](uint8_t* b) { return at < in.size() ? (*b = in[at++], true) : false; }, &back));
    EXPECT_EQ(c.value, back);
    EXPECT_EQ(in.size(), at);
  }
}

TEST(MqttPacketTest, ConnectFlagsFollowUserAndPassword) {
  struct Case {
    const char* user;
    const char* pass;
    uint8_t flags;
    size_t tail;  // bytes after the client id
  };
  const Case cases[] = {
      {"", "", 0x02, 0},
      {"u", "", 0x82, 3},
      {"", "p", 0x02, 0},
      {"u", "pw", 0xC2, 7},
  };
  for (const Case& c : cases) {
    const Bytes p = MqttBuildConnect("norvane-0000abcd", c.user, c.pass);
    ASSERT_GT(p.size(), 12u);
    EXPECT_EQ(0x10, p[0]);
    EXPECT_EQ(p.size() - 2, p[1]);
    const Bytes head = {0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, c.flags, 0x00, 0x3C, 0x00, 16};
    EXPECT_EQ(head, Bytes(p.begin() + 2, p.begin() + 14)) << c.user << "/" << c.pass;
    EXPECT_EQ(14 + 16 + c.tail, p.size());
  }
  EXPECT_EQ((Bytes{0x82, 0x08, 0x00, 0x01, 0x00, 0x03, 'a', '/', 'b', 0x00}), MqttBuildSubscribe("a/b"));
  EXPECT_EQ((Bytes{0x30, 0x05, 0x00, 0x01, 't', 'h', 'i'}), MqttBuildPublish("t", "hi"));
}

TEST(MqttPacketTest, FirstNumbers) {
  struct Case {
    const char* text;
    bool found;
    double value;
  };
  const Case cases[] = {
      {"temp=21.5C", true, 21.5}, {"-3", true, -3},   {"x1.2", true, 1.2}, {"no digits", false, 0},
      {"", false, 0},             {"a-.5", true, .5}, {"+7 V", true, 7},   {"- 4", true, 4},
  };
  for (const Case& c : cases) {
    double v = 0;
    EXPECT_EQ(c.found, FindFirstNumber(c.text, &v)) << c.text;
    if (c.found) {
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
}

// A broker that answers CONNECT with its first answer and SUBSCRIBE with
// all the others, and keeps what it got.
class CScriptedBroker {
 public:
  explicit CScriptedBroker(std::vector<Bytes> answers)
      : answers_(std::make_shared<std::vector<Bytes>>(std::move(answers))),
        peer_([a = answers_, n = std::make_shared<size_t>(0)](const Bytes& got, bool*) {
          // The first answer follows CONNECT, all others SUBSCRIBE.
          const size_t packets = CountPackets(got) >= 2 ? a->size() : CountPackets(got);
          Bytes reply;
          for (; *n < packets && *n < a->size(); ++*n) reply.insert(reply.end(), (*a)[*n].begin(), (*a)[*n].end());
          return reply;
        }) {}
  int Port() const { return peer_.Port(); }
  Bytes Received() { return peer_.Received(); }

 private:
  static size_t CountPackets(const Bytes& got) {
    size_t at = 0, count = 0;
    while (at < got.size()) {
      ++at;
      uint32_t length = 0;
      if (!MqttDecodeRemainingLength([&](uint8_t* b) { return at < got.size() ? (*b = got[at++], true) : false; },
                                     &length) ||
          at + length > got.size())
        break;
      at += length;
      ++count;
    }
    return count;
  }
  std::shared_ptr<std::vector<Bytes>> answers_;
  CTcpScriptPeer peer_;
};

const Bytes kConnack = {0x20, 0x02, 0x00, 0x00};
const Bytes kSuback = {0x90, 0x03, 0x00, 0x01, 0x00};

Bytes Publish(const std::string& topic, const std::string& payload) { return MqttBuildPublish(topic, payload); }

TEST(MqttScriptedTest, FlagsGoOutAsTheUserAndPasswordSay) {
  struct Case {
    const char* cfg;
    uint8_t flags;
  };
  const Case cases[] = {{"user=u", 0x82}, {"pass=p", 0x02}, {"user=u;pass=", 0x82}};
  for (const Case& c : cases) {
    CScriptedBroker broker({kConnack, Bytes(kSuback.begin(), kSuback.end()), Publish("t", "5")});
    const Outcome o = Collect(broker.Port(), std::string("topic=t;") + c.cfg, 2000);
    EXPECT_EQ(0, o.rc) << c.cfg << ": " << o.note;
    EXPECT_EQ(5, o.value);
    // DISCONNECT goes out after the value.
    const auto disconnected = [&broker] {
      const Bytes got = broker.Received();
      return got.size() > 2 && got[got.size() - 2] == 0xE0 && got.back() == 0x00;
    };
    EXPECT_TRUE(WaitUntil(disconnected, 5000)) << c.cfg;
    const Bytes got = broker.Received();
    ASSERT_GT(got.size(), 10u);
    EXPECT_EQ(c.flags, got[9]) << c.cfg;
  }
}

TEST(MqttScriptedTest, OddPacketsAreSkippedOrFailTheRead) {
  Bytes big = Publish("t", "v=" + std::string(16400, ' ') + "8");
  Bytes shortTopic = {0x30, 0x03, 0x00, 0x09, 'x'};
  struct Case {
    const char* what;
    std::vector<Bytes> answers;
    int rc;
    double value;
    const char* reason;
  };
  const Case cases[] = {
      {"a three-byte remaining length", {kConnack, kSuback, big}, 0, 8, ""},
      {"a PUBLISH shorter than its topic, then a value", {kConnack, kSuback, shortTopic, Publish("t", "6")}, 0, 6, ""},
      {"a PINGRESP, then a value", {kConnack, kSuback, {0xD0, 0x00}, Publish("t", "7")}, 0, 7, ""},
      {"a length at the four-byte limit", {kConnack, kSuback, {0x30, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}}, -1, 0, "in time"},
      {"a length just over 1 MiB", {kConnack, kSuback, {0x30, 0x81, 0x80, 0x40, 0x00}}, -1, 0, "in time"},
      {"no SUBACK", {kConnack, {0x20, 0x02, 0x00, 0x00}}, -1, 0, "no SUBACK"},
      {"a number past the double range", {kConnack, kSuback, Publish("t", "1e999")}, -1, 0, "too large"},
      {"no CONNACK", {kSuback}, -1, 0, "no CONNACK"},
      {"CONNACK 4", {{0x20, 0x02, 0x00, 0x04}}, -1, 0, "bad user name or password"},
  };
  for (const Case& c : cases) {
    CScriptedBroker broker(c.answers);
    const Outcome o = Collect(broker.Port(), "topic=t;wait_s=3", 1500);
    EXPECT_EQ(c.rc, o.rc) << c.what << ": " << o.note;
    if (c.rc == 0) {
      EXPECT_EQ(c.value, o.value) << c.what;
    } else {
      EXPECT_NE(std::string::npos, o.note.find(c.reason)) << c.what << ": " << o.note;
    }
  }
}

TEST(MqttScriptedTest, NoDisconnectWithoutAValue) {
  CScriptedBroker broker({kConnack, kSuback, Publish("t", "none"), Publish("t", "4")});
  const Outcome o = Collect(broker.Port(), "topic=t", 1500);
  EXPECT_EQ(-1, o.rc);
  EXPECT_NE(std::string::npos, o.note.find("holds no number")) << o.note;
  // The subscription was the last packet the broker got.
  ASSERT_TRUE(WaitUntil([&broker] { return broker.Received().size() > 2; }, 5000));
  const Bytes got = broker.Received();
  EXPECT_EQ(0x00, got.back());
  EXPECT_NE(0xE0, got[got.size() - 2]);
}

}  // namespace
