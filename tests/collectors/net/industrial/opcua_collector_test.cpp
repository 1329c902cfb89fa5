// The "opcua" check against node-opcua-server on loopback (a Double
// variable, the server state, a DateTime and an unknown node), the binary
// coder as tables, the node text, and a scripted server for answers the
// real one will not give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "collectors/net/industrial/industrial_collectors.h"
#include "collectors/net/industrial/opcua_coder.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/industrial/tcp_script_peer.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/source_tree.h"

namespace {

using Outcome = CollectOutcome;
using Bytes = std::vector<uint8_t>;

Outcome Collect(int port, const std::string& cfg, int timeoutMs = 5000) {
  return CollectAtLoopbackPort(CollectOpcUa, "opcua", port, cfg, timeoutMs);
}

std::string ServerScript() {
  return nvtest::SourceFile("tests/peers/opcua/server.js");
}

bool HaveServer() {
  const std::string script = ServerScript();
  const std::string modules = script.substr(0, script.rfind('/')) + "/node_modules/node-opcua-server/package.json";
  return !FindProgram("node").empty() && access(modules.c_str(), R_OK) == 0;
}

class OpcUaCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveServer()) return;
    dir_ = new CScratchDir();
    server_ = new CPeerProcess();
    port_ = FreeLoopbackPort();
    ready_ = server_->Start({FindProgram("node"), ServerScript(), std::to_string(port_), dir_->Path() + "/pki"},
                            dir_->Path() + "/server.log") &&
             WaitUntil([] { return LoopbackAccepts(port_); }, 60000);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!HaveServer())
      NV_SKIP_OR_FAIL("node or the OPC UA test server's modules are missing (scripts/prepare.d/opcua-peer.sh)");
    ASSERT_TRUE(ready_) << server_->Log();
  }
  static inline CScratchDir* dir_ = nullptr;
  static inline CPeerProcess* server_ = nullptr;
  static inline int port_ = 0;
  static inline bool ready_ = false;
};

TEST_F(OpcUaCollectorTest, NodesReadTheirValuesOrFailWithTheirReason) {
  const Outcome temp = Collect(port_, "node=ns=1;s=Temp");
  EXPECT_EQ(0, temp.rc) << temp.note;
  EXPECT_EQ(21.5, temp.value);
  EXPECT_EQ("", temp.note);
  const Outcome state = Collect(port_, "node=ns=0;i=2259");
  EXPECT_EQ(0, state.rc) << state.note;
  EXPECT_EQ(0, state.value);
  const Outcome hello = Collect(port_, "");
  EXPECT_EQ(0, hello.rc) << hello.note;
  EXPECT_GE(hello.value, 0);

  // One server start serves both halves (it takes seconds).
  struct Case {
    const char* cfg;
    const char* reason;
  };
  const Case cases[] = {
      {"node=ns=0;i=2258", "type 13, not a number"},
      {"node=ns=1;s=NoSuchNode", "no value for the node (status 0x80340000)"},
      {"node=i=2259", "not written as"},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(port_, c.cfg);
    EXPECT_EQ(-1, o.rc) << c.cfg;
    EXPECT_NE(std::string::npos, o.note.find(c.reason)) << c.cfg << ": " << o.note;
  }
  const Outcome none = Collect(FreeLoopbackPort(), "node=ns=1;s=Temp");
  EXPECT_EQ(-1, none.rc);
  EXPECT_NE(std::string::npos, none.note.find("could not be reached")) << none.note;
}

TEST(OpcUaCoderTest, NodeIdsTakeTheShortestForm) {
  struct Case {
    uint16_t ns;
    uint32_t id;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, 2258, {0x01, 0x00, 0xD2, 0x08}},
      {0, 13, {0x00, 0x0D}},
      {0, 255, {0x00, 0xFF}},
      {0, 256, {0x01, 0x00, 0x00, 0x01}},
      {255, 65535, {0x01, 0xFF, 0xFF, 0xFF}},
      {256, 1, {0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}},
      {3, 70000, {0x02, 0x03, 0x00, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes b;
    OpcPutNumericNodeId(&b, c.ns, c.id);
    EXPECT_EQ(c.bytes, b) << c.ns << ":" << c.id;
    size_t pos = 0;
    EXPECT_TRUE(OpcSkipNodeId(b, &pos));
    EXPECT_EQ(b.size(), pos);
  }
  Bytes s;
  OpcPutStringNodeId(&s, 2, "Temp");
  EXPECT_EQ((Bytes{0x03, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 'T', 'e', 'm', 'p'}), s);
  size_t pos = 0;
  EXPECT_TRUE(OpcSkipNodeId(s, &pos));
  EXPECT_EQ(s.size(), pos);
  // Cut short, or a form that does not exist.
  for (const Bytes& bad : {Bytes{0x01, 0x00}, Bytes{0x03, 0x02, 0x00, 0x05, 0, 0, 0, 'a'}, Bytes{0x06, 0}, Bytes{}}) {
    size_t p = 0;
    EXPECT_FALSE(OpcSkipNodeId(bad, &p));
    EXPECT_EQ(0u, p);
  }
}

TEST(OpcUaCoderTest, NodeTexts) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t ns;
    bool numeric;
    uint32_t id;
    const char* name;
  };
  const Case cases[] = {
      {"ns=0;i=2259", true, 0, true, 2259, ""},
      {"ns=2;s=Line 1.Temp", true, 2, false, 0, "Line 1.Temp"},
      {"ns=2;s=A;port=4841", true, 2, false, 0, "A;port=4841"},
      {"ns=3;i=4294967295", true, 3, true, 4294967295u, ""},
      {"ns=65537;i=1", true, 1, true, 1, ""},
      {"i=2259", false, 0, true, 0, ""},
      {"s=Temp", false, 0, true, 0, ""},
      {"ns=1", false, 0, true, 0, ""},
      {"ns=1;g=abc", false, 0, true, 0, ""},
  };
  for (const Case& c : cases) {
    OpcNodeId n;
    EXPECT_EQ(c.ok, ParseOpcNodeIdText(c.text, &n)) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(c.ns, n.ns) << c.text;
    EXPECT_EQ(c.numeric, n.numeric) << c.text;
    if (c.numeric) {
      EXPECT_EQ(c.id, n.id) << c.text;
    } else {
      EXPECT_EQ(c.name, n.text) << c.text;
    }
  }
}

TEST(OpcUaCoderTest, ChunksCarryTheirSizeAndHeaders) {
  const Bytes body = {0xAA, 0xBB};
  const Bytes opn = OpcBuildChunk("OPN", 0, 0, true, 1, 1, 446, body);
  ASSERT_EQ(8u + 4 + (4 + 47) + 4 + 4 + 4 + 4 + 4 + 2, opn.size());
  EXPECT_EQ(0, std::memcmp(opn.data(), "OPNF", 4));
  EXPECT_EQ(opn.size(), opn[4] | (opn[5] << 8));
  EXPECT_EQ("http://opcfoundation.org/UA/SecurityPolicy#None", std::string(opn.begin() + 16, opn.begin() + 63));
  size_t at = 0;
  uint32_t type = 0;
  ASSERT_TRUE(OpcParseChunkHeader(opn, true, &at, &type));
  EXPECT_EQ(446u, type);
  EXPECT_EQ(opn.size() - 2, at);
  const Bytes msg = OpcBuildChunk("MSG", 7, 9, false, 4, 4, 631, body);
  ASSERT_TRUE(OpcParseChunkHeader(msg, false, &at, &type));
  EXPECT_EQ(631u, type);
  EXPECT_EQ(msg.size() - 2, at);
  // Every prefix too short for the header is refused.
  for (size_t n = 0; n < msg.size() - 2; ++n) {
    EXPECT_FALSE(OpcParseChunkHeader(Bytes(msg.begin(), msg.begin() + static_cast<long>(n)), false, &at, &type)) << n;
  }
  Bytes header;
  OpcPutRequestHeader(&header, {}, 3);
  EXPECT_EQ((Bytes{0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                   0x00, 0x00, 0x00}),
            header);
}

// A DataValue with a value of Variant type and bytes, and a status when
// withStatus.
Bytes DataValue(uint8_t variant, const Bytes& value, bool withStatus = false, uint32_t status = 0) {
  Bytes b = {static_cast<uint8_t>(withStatus ? 0x03 : 0x01), variant};
  b.insert(b.end(), value.begin(), value.end());
  if (withStatus) OpcPutU32(&b, status);
  return b;
}

TEST(OpcUaCoderTest, DataValuesAsNumbers) {
  Bytes dbl;
  OpcPutDouble(&dbl, 21.5);
  struct Case {
    const char* what;
    Bytes dv;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"Double", DataValue(11, dbl), true, 21.5},
      {"Boolean true", DataValue(1, {0x02}), true, 1},
      {"Boolean false", DataValue(1, {0x00}), true, 0},
      {"SByte", DataValue(2, {0xFF}), true, -1},
      {"Byte", DataValue(3, {0xFF}), true, 255},
      {"Int16", DataValue(4, {0xFE, 0xFF}), true, -2},
      {"UInt16", DataValue(5, {0xFE, 0xFF}), true, 65534},
      {"Int32", DataValue(6, {0xFF, 0xFF, 0xFF, 0xFF}), true, -1},
      {"UInt32", DataValue(7, {0xFF, 0xFF, 0xFF, 0xFF}), true, 4294967295.0},
      {"Int64", DataValue(8, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true, -2},
      {"UInt64", DataValue(9, {0, 0, 0, 0, 1, 0, 0, 0}), true, 4294967296.0},
      {"Float", DataValue(10, {0x00, 0x00, 0x48, 0x41}), true, 12.5},
      {"with status Good", DataValue(11, dbl, true, 0), true, 21.5},
      {"DateTime", DataValue(13, {0, 0, 0, 0, 0, 0, 0, 0}), false, 0},
      {"String", DataValue(12, {1, 0, 0, 0, '5'}), false, 0},
      {"array", DataValue(0x80 | 11, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false, 0},
      {"no value", {0x02, 0x00, 0x00, 0x34, 0x80}, false, 0},
      {"cut short", DataValue(11, {0, 0, 0}), false, 0},
      {"status cut short", {0x03, 0x03, 0x01, 0x00}, false, 0},
      {"empty", {}, false, 0},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    double v = 0;
    uint32_t status = 7;
    std::string why;
    EXPECT_EQ(c.ok, OpcReadDataValueNumber(c.dv, &pos, &v, &status, &why)) << c.what << ": " << why;
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.what;
      EXPECT_EQ(0u, status) << c.what;
      EXPECT_EQ(c.dv.size(), pos) << c.what;
    } else {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

// What the scripted server changes in its answers.
struct OpcScript {
  Bytes hello;              // answer to the Hello (default: an Acknowledge)
  uint32_t openResult = 0;  // ServiceResult of the OpenSecureChannel answer
  Bytes dataValue;          // the Read's DataValue
  bool chunked = false;     // the Read answer as an intermediate chunk
};

Bytes ResponseHeader(uint32_t handle, uint32_t result) {
  Bytes b;
  OpcPutU64(&b, 0);
  OpcPutU32(&b, handle);
  OpcPutU32(&b, result);
  b.push_back(0x00);
  OpcPutNull(&b);
  b.insert(b.end(), {0x00, 0x00, 0x00});
  return b;
}

Bytes Answer(const OpcScript& s, const Bytes& request) {
  const std::string type(request.begin(), request.begin() + 3);
  if (type == "HEL") {
    if (!s.hello.empty()) return s.hello;
    Bytes ack = {'A', 'C', 'K', 'F', 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i) OpcPutU32(&ack, 65536);
    OpcPatchMessageSize(&ack);
    return ack;
  }
  if (type == "CLO") return {};
  size_t at = 0;
  uint32_t typeId = 0;
  if (!OpcParseChunkHeader(request, type == "OPN", &at, &typeId)) return {};
  Bytes body;
  if (typeId == 446) {
    body = ResponseHeader(1, s.openResult);
    OpcPutU32(&body, 0);
    OpcPutU32(&body, 77);  // ChannelId
    OpcPutU32(&body, 5);   // TokenId
    OpcPutU64(&body, 0);
    OpcPutU32(&body, 3600000);
    OpcPutNull(&body);  // ServerNonce
    return OpcBuildChunk("OPN", 77, 0, true, 1, 1, 449, body);
  }
  uint32_t responseType = typeId + 3;
  body = ResponseHeader(0, 0);
  if (typeId == 461) {
    OpcPutNumericNodeId(&body, 1, 1000);  // SessionId
    // The authentication token as a ByteString NodeId.
    body.insert(body.end(), {0x05, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD});
  } else if (typeId == 631) {
    OpcPutU32(&body, 1);
    body.insert(body.end(), s.dataValue.begin(), s.dataValue.end());
    OpcPutNull(&body);
  }
  Bytes m = OpcBuildChunk("MSG", 77, 5, false, 2, 2, responseType, body);
  if (typeId == 631 && s.chunked) m[3] = 'C';
  return m;
}

// Answers each whole message received; keeps every request.
class CScriptedOpcServer {
 public:
  explicit CScriptedOpcServer(OpcScript script)
      : peer_([s = std::make_shared<OpcScript>(std::move(script)), done = std::make_shared<size_t>(0)](
                  const Bytes& got, bool*) {
          Bytes reply;
          size_t at = 0;
          for (size_t n = 0; at + 8 <= got.size(); ++n) {
            const size_t size = got[at + 4] | (got[at + 5] << 8) | (got[at + 6] << 16);
            if (size < 8 || at + size > got.size()) break;
            if (n >= *done) {
              const Bytes request(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at + size));
              const Bytes a = Answer(*s, request);
              reply.insert(reply.end(), a.begin(), a.end());
              *done = n + 1;
            }
            at += size;
          }
          return reply;
        }) {}
  int Port() const { return peer_.Port(); }
  Bytes Received() { return peer_.Received(); }

 private:
  CTcpScriptPeer peer_;
};

TEST(OpcUaScriptedTest, AnswersAreJudgedStepByStep) {
  Bytes dbl;
  OpcPutDouble(&dbl, 21.5);
  Bytes err = {'E', 'R', 'R', 'F', 0, 0, 0, 0};
  OpcPutU32(&err, 0x80010000u);
  OpcPutNull(&err);
  OpcPatchMessageSize(&err);
  struct Case {
    const char* what;
    OpcScript script;
    int rc;
    double value;
    const char* reason;
  };
  const Case cases[] = {
      {"a Double", {{}, 0, DataValue(11, dbl, true, 0)}, 0, 21.5, ""},
      {"a Boolean", {{}, 0, DataValue(1, {1})}, 0, 1, ""},
      {"a UInt32 of 4,294,967,295", {{}, 0, DataValue(7, {0xFF, 0xFF, 0xFF, 0xFF})}, 0, 4294967295.0, ""},
      {"an Uncertain status", {{}, 0, DataValue(11, dbl, true, 0x40000000u)}, -1, 0, "status 0x40000000"},
      {"a Bad status", {{}, 0, DataValue(11, dbl, true, 0x80000000u)}, -1, 0, "not Good"},
      {"an array", {{}, 0, DataValue(0x8B, {0, 0, 0, 0})}, -1, 0, "an array"},
      {"a NaN Float", {{}, 0, DataValue(10, {0x00, 0x00, 0xC0, 0x7F})}, -1, 0, "not a finite number"},
      {"ERR for the Hello", {err, 0, {}}, -1, 0, "other than an Acknowledge"},
      {"a MessageSize of 7", {{'A', 'C', 'K', 'F', 7, 0, 0, 0}, 0, {}}, -1, 0, "outside 8 bytes to 8 MiB"},
      {"a MessageSize of 8 MiB + 1", {{'A', 'C', 'K', 'F', 1, 0, 0x80, 0}, 0, {}}, -1, 0, "outside 8 bytes to 8 MiB"},
      {"a non-zero ServiceResult", {{}, 0x80280000u, {}}, -1, 0, "service result 0x80280000"},
      {"an intermediate chunk", {{}, 0, DataValue(11, dbl), true}, -1, 0, "split its answer"},
  };
  for (const Case& c : cases) {
    CScriptedOpcServer server(c.script);
    const Outcome o = Collect(server.Port(), "node=ns=1;s=Temp", 1500);
    EXPECT_EQ(c.rc, o.rc) << c.what << ": " << o.note;
    if (c.rc == 0) {
      EXPECT_EQ(c.value, o.value) << c.what;
    } else {
      EXPECT_NE(std::string::npos, o.note.find(c.reason)) << c.what << ": " << o.note;
    }
  }
}

TEST(OpcUaScriptedTest, TheSessionTokenIsCopiedAndEverythingIsClosed) {
  Bytes dbl;
  OpcPutDouble(&dbl, 3.0);
  CScriptedOpcServer server({{}, 0, DataValue(11, dbl)});
  const Outcome o = Collect(server.Port(), "node=ns=1;s=Temp", 1500);
  ASSERT_EQ(0, o.rc) << o.note;
  // Hello, OPN, CreateSession, ActivateSession, Read, CloseSession, CLO.
  std::vector<std::string> types;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const Bytes got = server.Received();
        types.clear();
        for (size_t at = 0; at + 8 <= got.size();) {
          const size_t size = got[at + 4] | (got[at + 5] << 8) | (got[at + 6] << 16);
          if (size < 8) break;
          types.emplace_back(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at + 3));
          at += size;
        }
        return types.size() == 7;
      },
      5000));
  EXPECT_EQ((std::vector<std::string>{"HEL", "OPN", "MSG", "MSG", "MSG", "MSG", "CLO"}), types);
  const Bytes got = server.Received();
  const Bytes token = {0x05, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD};
  size_t found = 0;
  for (auto it = got.begin(); (it = std::search(it, got.end(), token.begin(), token.end())) != got.end(); ++it) ++found;
  // In the ActivateSession, Read, CloseSession and CloseSecureChannel headers.
  EXPECT_EQ(4u, found);
  // The channel and token the server gave go into the symmetric headers.
  const Bytes channel = {77, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_NE(got.end(), std::search(got.begin(), got.end(), channel.begin(), channel.end()));
}

TEST(OpcUaScriptedTest, WithoutANodeOnlyTheHelloIsTimed) {
  CScriptedOpcServer server({});
  const Outcome o = Collect(server.Port(), "");
  ASSERT_EQ(0, o.rc) << o.note;
  EXPECT_GE(o.value, 0);
  const Bytes got = server.Received();
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(0, std::memcmp(got.data(), "HELF", 4));
  EXPECT_EQ(got.size(), static_cast<size_t>(got[4] | (got[5] << 8)));
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(url, std::string(got.end() - static_cast<long>(url.size()), got.end()));
}

TEST(OpcUaScriptedTest, ANodeWrittenFirstSwallowsTheEntriesAfterIt) {
  Bytes dbl;
  OpcPutDouble(&dbl, 2.0);
  CScriptedOpcServer server({{}, 0, DataValue(11, dbl)});
  const std::string port = std::to_string(server.Port());
  // The port entry after the node is part of the node text, not a setting.
  const Outcome o =
      CollectWithNote(CollectOpcUa, NetJob("opcua", "127.0.0.1", "port=" + port + ";node=ns=2;s=A;port=1"), 1500);
  ASSERT_EQ(0, o.rc) << o.note;
  const Bytes got = server.Received();
  const std::string id = "A;port=1";
  EXPECT_NE(got.end(), std::search(got.begin(), got.end(), id.begin(), id.end()));
}

}  // namespace
