// The "mongodb" collector against the scripted MongoDB server on loopback
// (itself first checked by pymongo's own client): serverStatus fields of
// each BSON type, paths that must fail, SCRAM-SHA-256 logins of two and
// three round trips, refused logins and forged server signatures, replies
// outside the size limits, legacy OP_REPLY answers, "ok" as an int32, a
// boolean or 0, and element types that end the search.
#include <gtest/gtest.h>

#include <map>

#include "collectors/net/stores/store_collectors.h"
#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/stores/mongo_peer.h"

namespace {

using Outcome = CollectOutcome;

Outcome Collect(int port, const std::string& cfg, int timeoutMs = 8000) {
  return CollectAtLoopbackPort(CollectMongodb, "mongodb", port, cfg, timeoutMs);
}

const char kLogin[] = "user=alice;pass=alice-pw;";

// One peer per way of answering, each with the user alice unless open.
const std::map<std::string, std::vector<std::string>>& PeerSwitches() {
  static const std::map<std::string, std::vector<std::string>> peers = {
      {"plain", {"--user=alice:alice-pw", "--user=bob:"}},
      {"open", {}},
      {"done-first", {"--user=alice:alice-pw", "--done-first"}},
      {"wrong-signature", {"--user=alice:alice-pw", "--wrong-signature"}},
      {"ok-zero", {"--ok=zero"}},
      {"ok-int", {"--user=alice:alice-pw", "--ok=int"}},
      {"ok-bool", {"--user=alice:alice-pw", "--ok=bool"}},
      {"short", {"--length=20"}},
      {"oversized", {"--length=4194305"}},
      {"op-reply", {"--user=alice:alice-pw", "--op-reply"}},
      {"regex", {"--regex-before"}},
      {"costly", {"--user=alice:alice-pw", "--iterations=2000000"}},
  };
  return peers;
}

class MongodbCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (FindProgram("python3").empty()) return;
    dir_ = new CScratchDir();
    ready_ = true;
    for (const auto& [name, switches] : PeerSwitches()) {
      Peer& p = peers_[name];
      p.process = new CPeerProcess();
      p.port = FreeLoopbackPort();
      p.dir = new CScratchDir();
      if (!mongotest::StartMongoPeer(p.process, p.dir->Path(), p.port, switches, &why_)) {
        ready_ = false;
        why_ = name + ": " + why_;
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    for (auto& [name, p] : peers_) {
      delete p.process;
      delete p.dir;
    }
    peers_.clear();
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    NV_NEED_PROGRAM(python, "python3");
    ASSERT_TRUE(ready_) << why_;
  }
  struct Peer {
    CPeerProcess* process = nullptr;
    CScratchDir* dir = nullptr;
    int port = 0;
  };
  static int Port(const std::string& name) { return peers_[name].port; }
  static const CPeerProcess& Process(const std::string& name) { return *peers_[name].process; }
  static inline std::map<std::string, Peer> peers_;
  static inline CScratchDir* dir_ = nullptr;
  static inline bool ready_ = false;
  static inline std::string why_;
};

TEST_F(MongodbCollectorTest, PymongoLogsInToThePeerAndReadsServerStatus) {
  const std::string out = mongotest::PymongoServerStatus(Port("plain"), "alice", "alice-pw");
  EXPECT_NE(std::string::npos, out.find("uptime 3600 current ")) << out;
  const std::string refused = mongotest::PymongoServerStatus(Port("plain"), "alice", "wrong-pw");
  EXPECT_NE(std::string::npos, refused.find("Authentication failed")) << refused;
}

TEST_F(MongodbCollectorTest, NumbersOfEachTypeAreReadAlongTheirPaths) {
  struct Case {
    std::string field;
    double value;  // -1: any value of at least 1
  };
  const Case cases[] = {
      {"uptime", 3600},                // int32
      {"uptimeMillis", 5000000123.0},  // int64 beyond 32 bits
      {"pid", 4242},                   // int64
      {"globalLock.ratio", 0.125},     // double in an embedded document
      {"mem.supported", 1},            // boolean true
      {"storageEngine.readOnly", 0},   // boolean false
      {"mem.resident", 71},
      {"connections.current", -1},  // the peer's live connections, ours among them
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(Port("plain"), kLogin + ("field=" + c.field));
    ASSERT_EQ(0, o.rc) << c.field << ": " << o.note;
    EXPECT_EQ("", o.note);
    if (c.value >= 0) {
      EXPECT_EQ(c.value, o.value) << c.field;
    } else {
      EXPECT_GE(o.value, 1) << c.field;
    }
  }
}

TEST_F(MongodbCollectorTest, FieldsThatAreNotNumbersAlongDocumentsGiveMinusOneWithTheirReason) {
  struct Case {
    std::string cfg;
    const char* note;
  };
  const Case cases[] = {
      {"field=tags.0", "no numeric field tags.0"},  // arrays are not entered
      {"field=tags", "no numeric field tags"},
      {"field=host", "no numeric field host"},  // a string
      {"field=connections", "no numeric field connections"},
      {"field=connections.missing", "no numeric field connections.missing"},
      {"field=uptime.seconds", "no numeric field uptime.seconds"},
      {"field=no_such_field", "no numeric field no_such_field"},
      {"field=", "No serverStatus field is set."},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(Port("plain"), kLogin + c.cfg);
    EXPECT_EQ(-1, o.rc) << c.cfg;
    EXPECT_NE(std::string::npos, o.note.find(c.note)) << c.cfg << ": " << o.note;
  }
  const Outcome closed = Collect(FreeLoopbackPort(), "field=uptime");
  EXPECT_EQ(-1, closed.rc);
  EXPECT_NE(std::string::npos, closed.note.find("refused the connection; nothing listens on that port"))
      << closed.note;
}

// The password of a stored row is sealed; the login opens it with the
// process key and cannot without.
TEST_F(MongodbCollectorTest, ASealedPasswordIsOpenedToLogIn) {
  uint8_t key[kCredentialKeyBytes];
  for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(90 + i);
  CredentialKeySet(key);
  std::string sealed;
  ASSERT_TRUE(SealPayload("alice-pw", &sealed));
  ASSERT_TRUE(IsSealedText(sealed));
  const std::string cfg = "field=uptime;user=alice;pass=" + sealed;
  const Outcome opened = Collect(Port("plain"), cfg);
  EXPECT_EQ(0, opened.rc) << opened.note;
  EXPECT_EQ(3600, opened.value);
  CredentialKeyWipe();
  const Outcome closed = Collect(Port("plain"), cfg);
  EXPECT_EQ(-1, closed.rc);
  EXPECT_NE(std::string::npos, closed.note.find("Authentication failed.")) << closed.note;
  EXPECT_EQ(std::string::npos, closed.note.find(sealed)) << closed.note;
}

// The peer counts what it receives; the login is two round trips when the
// server says done at the first saslContinue and three when it does not.
TEST_F(MongodbCollectorTest, LoginsSendOnlyTheStepsTheServerAsksFor) {
  struct Case {
    std::string peer;
    std::string cfg;
    int starts, continues;
  };
  const Case cases[] = {
      {"open", "field=uptime", 0, 0},
      {"open", "field=uptime;pass=unused-pw", 0, 0},
      {"plain", "field=uptime;user=alice;pass=alice-pw", 1, 2},
      {"plain", "field=uptime;user=bob", 1, 2},  // an empty password hashes like any other
      {"done-first", "field=uptime;user=alice;pass=alice-pw", 1, 1},
      {"ok-int", "field=uptime;user=alice;pass=alice-pw", 1, 2},
      {"ok-bool", "field=uptime;user=alice;pass=alice-pw", 1, 2},
      {"op-reply", "field=uptime;user=alice;pass=alice-pw", 1, 2},
  };
  for (const Case& c : cases) {
    const CPeerProcess& peer = Process(c.peer);
    const int starts = mongotest::Commands(peer, "saslStart");
    const int continues = mongotest::Commands(peer, "saslContinue");
    const int statuses = mongotest::Commands(peer, "serverStatus");
    const Outcome o = Collect(Port(c.peer), c.cfg);
    EXPECT_EQ(0, o.rc) << c.peer << " " << c.cfg << ": " << o.note;
    EXPECT_EQ(3600, o.value) << c.peer << " " << c.cfg;
    EXPECT_EQ(c.starts, mongotest::Commands(peer, "saslStart") - starts) << c.peer << " " << c.cfg;
    EXPECT_EQ(c.continues, mongotest::Commands(peer, "saslContinue") - continues) << c.peer << " " << c.cfg;
    EXPECT_EQ(1, mongotest::Commands(peer, "serverStatus") - statuses) << c.peer << " " << c.cfg;
  }
}

TEST_F(MongodbCollectorTest, FailedLoginsNeverAskForServerStatus) {
  struct Case {
    std::string peer;
    std::string cfg;
    const char* note;
  };
  const Case cases[] = {
      {"plain", "user=alice;pass=wrong-pw", "refused the login at saslContinue: Authentication failed."},
      {"plain", "user=carol;pass=alice-pw", "refused the login at saslStart: Authentication failed."},
      {"wrong-signature", "user=alice;pass=alice-pw", "signature is not the one"},
      {"costly", "user=alice;pass=alice-pw", "iteration count from 1 to 1,000,000"},
  };
  for (const Case& c : cases) {
    const CPeerProcess& peer = Process(c.peer);
    const int statuses = mongotest::Commands(peer, "serverStatus");
    const Outcome o = Collect(Port(c.peer), "field=uptime;" + c.cfg);
    EXPECT_EQ(-1, o.rc) << c.peer << " " << c.cfg;
    EXPECT_NE(std::string::npos, o.note.find("The login of ")) << o.note;
    EXPECT_NE(std::string::npos, o.note.find(c.note)) << c.peer << " " << c.cfg << ": " << o.note;
    EXPECT_EQ(std::string::npos, o.note.find("-pw")) << o.note;
    EXPECT_EQ(0, mongotest::Commands(peer, "serverStatus") - statuses) << c.peer << " " << c.cfg;
  }
  // The peer that needs a login refuses serverStatus without one.
  const Outcome anonymous = Collect(Port("plain"), "field=uptime");
  EXPECT_EQ(-1, anonymous.rc);
  EXPECT_NE(std::string::npos, anonymous.note.find("refused serverStatus: command serverStatus requires authentication"))
      << anonymous.note;
}

TEST_F(MongodbCollectorTest, RepliesOutsideTheirLimitsOrNotOkGiveMinusOne) {
  struct Case {
    std::string peer;
    std::string field;
    const char* note;
  };
  const Case cases[] = {
      // Refused on the header: the oversized reply's body never comes, so a
      // read of it would end in a time-out with another reason.
      {"short", "uptime", "length 20 is outside 21 to 4,194,304 bytes"},
      {"oversized", "uptime", "length 4194305 is outside 21 to 4,194,304 bytes"},
      {"ok-zero", "uptime", "refused serverStatus."},
      // A regular expression before the field ends the search.
      {"regex", "uptime", "no numeric field uptime"},
      {"regex", "connections.current", "no numeric field connections.current"},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(Port(c.peer), "field=" + c.field, 20000);
    EXPECT_EQ(-1, o.rc) << c.peer;
    EXPECT_NE(std::string::npos, o.note.find(c.note)) << c.peer << ": " << o.note;
  }
  // Before the regular expression the walk finds its field.
  const Outcome pid = Collect(Port("regex"), "field=pid");
  EXPECT_EQ(0, pid.rc) << pid.note;
  EXPECT_EQ(4242, pid.value);
}

}  // namespace
