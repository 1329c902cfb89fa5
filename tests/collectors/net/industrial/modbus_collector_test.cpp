// The "modbus" check against pymodbus on loopback (holding registers,
// coils, discrete inputs, input registers and an exception answer), the
// decoding table, and scripted devices for answers pymodbus will not give.
#include <gtest/gtest.h>

#include <cmath>

#include "collectors/net/industrial/industrial_collectors.h"
#include "collectors/net/industrial/modbus_frame.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/industrial/tcp_script_peer.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/source_tree.h"

namespace {

using Outcome = CollectOutcome;

Outcome Collect(int port, const std::string& cfg, int timeoutMs = 5000) {
  return CollectAtLoopbackPort(CollectModbus, "modbus", port, cfg, timeoutMs);
}

class ModbusCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HavePymodbus()) return;
    dir_ = new CScratchDir();
    server_ = new CPeerProcess();
    port_ = FreeLoopbackPort();
    const std::string script = nvtest::SourceFile("tests/collectors/net/industrial/modbus_peer.py");
    ready_ = server_->Start({"/usr/bin/python3", script, std::to_string(port_)},
                            dir_->Path() + "/modbus.log") &&
             WaitUntil([] { return LoopbackAccepts(port_); }, 30000);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  static bool HavePymodbus() { return system("/usr/bin/python3 -c 'import pymodbus.server' >/dev/null 2>&1") == 0; }
  void SetUp() override {
    if (!HavePymodbus()) NV_SKIP_OR_FAIL("python3-pymodbus is not installed");
    ASSERT_TRUE(ready_) << server_->Log();
  }
  static inline CScratchDir* dir_ = nullptr;
  static inline CPeerProcess* server_ = nullptr;
  static inline int port_ = 0;
  static inline bool ready_ = false;
};

TEST_F(ModbusCollectorTest, ValuesDecodeByTypeAndWordOrder) {
  struct Case {
    const char* cfg;
    double value;
  };
  const Case cases[] = {
      {"fc=3;addr=100;count=2;type=float32", 12.5},
      {"fc=3;addr=102;type=float32;word_order=swap", 12.5},
      {"addr=104;type=int16", -1},
      {"addr=104;type=uint16", 65535},
      {"addr=104", 65535},
      {"addr=105;type=uint32", 65538},
      {"addr=105;type=int32;word_order=swap", 131073},
      {"fc=1;count=10", 1},
      {"fc=1;addr=1;count=9", 0},
      {"fc=2;count=10", 0},
      {"fc=4;addr=1", 300},
      {"fc=4;count=2;type=uint32", 7 * 65536 + 300},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(port_, c.cfg);
    EXPECT_EQ(0, o.rc) << c.cfg << ": " << o.note;
    EXPECT_EQ(c.value, o.value) << c.cfg;
    EXPECT_EQ("", o.note) << c.cfg;
  }
}

TEST_F(ModbusCollectorTest, RefusalsGiveMinusOneWithTheirReason) {
  struct Case {
    std::string cfg;
    const char* reason;
  };
  const Case cases[] = {
      {"addr=500", "exception code 2"},
      {"addr=104;type=int32;count=1", "too few registers"},
      {"addr=104;type=double", "not one of"},
      {"fc=5", "not a read"},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(port_, c.cfg);
    EXPECT_EQ(-1, o.rc) << c.cfg;
    EXPECT_NE(std::string::npos, o.note.find(c.reason)) << c.cfg << ": " << o.note;
  }
  const Outcome none = Collect(FreeLoopbackPort(), "addr=100");
  EXPECT_EQ(-1, none.rc);
  EXPECT_NE(std::string::npos, none.note.find("refused the connection; nothing listens on that port"))
      << none.note;
  const Outcome method = CollectWithNote(CollectModbus, NetJob("mqtt", "127.0.0.1", "port=1"), 1000);
  EXPECT_EQ(-1, method.rc);
}

// A device that answers each request with fixed bytes and keeps what it got.
struct ScriptedDevice {
  explicit ScriptedDevice(std::vector<uint8_t> answer, bool closeAfter = true)
      : peer([answer, closeAfter](const std::vector<uint8_t>& got, bool* done) {
          if (got.size() < 12) return std::vector<uint8_t>{};
          *done = closeAfter;
          return answer;
        }) {}
  CTcpScriptPeer peer;
};

TEST(ModbusScriptedTest, RequestBytesAreTheTwelveOfTheReadAndSoundAnswersDecode) {
  ScriptedDevice d({0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0x41, 0x48, 0x00, 0x00});
  const Outcome o = Collect(d.peer.Port(), "fc=3;addr=100;count=2;type=float32");
  EXPECT_EQ(0, o.rc) << o.note;
  EXPECT_EQ(12.5, o.value);
  const std::vector<uint8_t> want = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x64, 0x00, 0x02};
  EXPECT_EQ(want, d.peer.Received());
  // The edges of the protocol's ranges go out as they stand.
  const Outcome edge = Collect(d.peer.Port(), "unit=255;addr=65534;count=2;type=float32");
  EXPECT_EQ(0, edge.rc) << edge.note;
  const std::vector<uint8_t> top = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x03, 0xFF, 0xFE, 0x00, 0x02};
  EXPECT_EQ(top, d.peer.Received());
}

// A unit, function code, address or count outside the protocol's ranges is
// a settings error that names the setting, and nothing is sent: addr=70000
// no longer reads register 4,464, nor fc=259 as 3.
TEST(ModbusScriptedTest, SettingsOutsideTheProtocolsRangesAreRefusedByName) {
  ScriptedDevice d({0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x00, 0x07});
  const struct {
    const char* cfg;
    const char* note;
  } cases[] = {
      {"addr=70000", "The setting addr=70000 lies outside 0 to 65535; nothing was sent."},
      {"addr=-1", "The setting addr=-1 lies outside 0 to 65535; nothing was sent."},
      {"fc=259", "The setting fc=259 is not a read function (1 to 4); nothing was sent."},
      {"fc=5", "The setting fc=5 is not a read function (1 to 4); nothing was sent."},
      {"unit=258", "The setting unit=258 lies outside 0 to 255; nothing was sent."},
      {"count=0", "The setting count=0 lies outside 1 to 125 for registers; nothing was sent."},
      {"count=126", "The setting count=126 lies outside 1 to 125 for registers; nothing was sent."},
      {"fc=4;count=65537", "The setting count=65537 lies outside 1 to 125 for registers; nothing was sent."},
      {"fc=1;count=2001", "The setting count=2001 lies outside 1 to 2000 for coils and inputs; nothing was sent."},
      {"addr=65535;count=2;type=uint32",
       "The setting count=2 reads past address 65535 from addr=65535; nothing was sent."},
  };
  for (const auto& c : cases) {
    const Outcome o = Collect(d.peer.Port(), c.cfg);
    EXPECT_EQ(-1, o.rc) << c.cfg;
    EXPECT_EQ(c.note, o.note) << c.cfg;
  }
  EXPECT_EQ(0, d.peer.Connections());
  EXPECT_TRUE(ModbusBuildRequest(1, 3, 70000, 1).empty());
}

TEST(ModbusScriptedTest, UnsoundAnswersGiveMinusOneWithTheirReason) {
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
    const char* reason;
  };
  const Case cases[] = {
      {"length 1", {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01}, "outside 2 to 260"},
      {"length 261", {0x00, 0x01, 0x00, 0x00, 0x01, 0x05}, "outside 2 to 260"},
      {"length 2", {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x03}, "shorter than 9"},
      {"byte count past the end", {0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x04, 0x41, 0x48}, "runs past"},
      {"byte count not two per register",
       {0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x41, 0x48},
       "not two for each"},
      {"wrong function code", {0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x04, 0x02, 0x41, 0x48}, "function code 4"},
      {"exception", {0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x02}, "exception code 2"},
      {"stops half-way", {0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0x41}, "whole answer"},
      {"header cut short", {0x00, 0x01, 0x00}, "header"},
      {"a NaN", {0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0x7F, 0xC0, 0x00, 0x00}, "not a finite number"},
      {"an infinity", {0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0x7F, 0x80, 0x00, 0x00}, "not a finite"},
  };
  for (const Case& c : cases) {
    ScriptedDevice d(c.answer, false);
    const Outcome o = Collect(d.peer.Port(), "fc=3;addr=100;count=2;type=float32", 800);
    EXPECT_EQ(-1, o.rc) << c.what;
    EXPECT_NE(std::string::npos, o.note.find(c.reason)) << c.what << ": " << o.note;
  }
}

TEST(ModbusFrameTest, DecodingTable) {
  struct Case {
    std::vector<uint16_t> registers;
    const char* type;
    const char* order;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {{0x4148, 0x0000}, "float32", "big", true, 12.5},
      {{0x0000, 0x4148}, "float32", "swap", true, 12.5},
      {{0x4148, 0x0000}, "float32", "little", true, 12.5},
      {{0xFFFF}, "int16", "big", true, -1},
      {{0xFFFF}, "uint16", "big", true, 65535},
      {{0xFFFF}, "", "big", true, 65535},
      {{0xFFFF, 0xFFFE}, "int32", "big", true, -2},
      {{0xFFFF, 0xFFFE}, "uint32", "big", true, 4294967294.0},
      {{0xFFFE, 0xFFFF}, "uint32", "swap", true, 4294967294.0},
      {{0xFFFF}, "int32", "big", false, 0},
      {{}, "uint16", "big", false, 0},
      {{1, 2}, "UINT16", "big", false, 0},
  };
  for (const Case& c : cases) {
    double v = 0;
    EXPECT_EQ(c.ok, ModbusDecodeValue(c.registers, c.type, c.order, &v)) << c.type;
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.type;
    }
  }
}

TEST(ModbusFrameTest, CoilBitsAreTakenLeastSignificantFirst) {
  const std::vector<uint8_t> answer = {0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x01, 0x02, 0x0D, 0x03};
  std::vector<uint16_t> bits;
  std::string why;
  ASSERT_TRUE(ModbusCheckResponse(answer, 1, 10, &bits, &why)) << why;
  EXPECT_EQ((std::vector<uint16_t>{1, 0, 1, 1, 0, 0, 0, 0, 1, 1}), bits);
  EXPECT_FALSE(ModbusCheckResponse(answer, 1, 17, &bits, &why));
  EXPECT_FALSE(ModbusCheckResponse(answer, 1, 0, &bits, &why));
}

}  // namespace
