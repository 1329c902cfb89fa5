// The frame header and splitter over received bytes, as a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probes/link/probe_frame.h"

namespace {

std::vector<uint8_t> Frame(uint32_t length, const std::string& payload, uint8_t byte3 = 0) {
  std::vector<uint8_t> out(8);
  ProbeFrameHeader(length, out.data());
  out[3] = byte3;
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(ProbeFrame, HeaderIsMagicVersionAndBigEndianLength) {
  uint8_t header[8];
  ProbeFrameHeader(0x01020304, header);
  EXPECT_EQ((std::vector<uint8_t>{0x4E, 0x56, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04}),
            std::vector<uint8_t>(header, header + 8));
}

TEST(ProbeFrame, SplitterJudgesEachHeaderAndLength) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ProbeFrameScan scan;
    uint32_t length;
  };
  std::vector<uint8_t> wrongN = Frame(1, "x");
  wrongN[0] = 'n';
  std::vector<uint8_t> wrongV = Frame(1, "x");
  wrongV[1] = 'W';
  std::vector<uint8_t> wrongVersion = Frame(1, "x");
  wrongVersion[2] = 0x02;
  std::vector<uint8_t> shortHeader = Frame(5, "");
  shortHeader.resize(7);
  std::vector<uint8_t> twoFrames = Frame(2, "ab");
  std::vector<uint8_t> second = Frame(1, "c");
  twoFrames.insert(twoFrames.end(), second.begin(), second.end());
  const std::vector<Case> cases = {
      {"nothing yet", {}, kProbeFrameNeedMore, 0},
      {"seven header bytes", shortHeader, kProbeFrameNeedMore, 0},
      {"empty payload", Frame(0, ""), kProbeFrameWhole, 0},
      {"whole payload", Frame(3, "abc"), kProbeFrameWhole, 3},
      {"payload still coming", Frame(4, "abc"), kProbeFrameNeedMore, 4},
      {"byte 3 is not looked at", Frame(2, "ok", 0x7F), kProbeFrameWhole, 2},
      {"exactly 16 MiB announced", Frame(16777216, ""), kProbeFrameNeedMore, 16777216},
      {"one byte above 16 MiB", Frame(16777217, ""), kProbeFrameBad, 0},
      {"largest length", Frame(0xFFFFFFFFu, ""), kProbeFrameBad, 0},
      {"wrong first magic byte", wrongN, kProbeFrameBad, 0},
      {"wrong second magic byte", wrongV, kProbeFrameBad, 0},
      {"wrong version byte", wrongVersion, kProbeFrameBad, 0},
      {"first of two frames", twoFrames, kProbeFrameWhole, 2},
  };
  for (const Case& c : cases) {
    uint32_t length = 99;
    EXPECT_EQ(c.scan, ProbeFrameSplit(c.bytes.data(), c.bytes.size(), &length)) << c.name;
    EXPECT_EQ(c.length, length) << c.name;
  }
}

}  // namespace
