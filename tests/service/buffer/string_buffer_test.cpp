// CStringBuffer growth, self-assignment, failure rules and whole-file reads.
#include "service/buffer/string_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

TEST(StringBuffer, AppendIgnoresEmptyNegativeAndFailed) {
  CStringBuffer b;
  b.Append("abc", 0);
  b.Append("abc", -4);
  EXPECT_EQ(0, b.Length());
  b.Assign("abc", 3);
  b.Append("x", 2147483647);  // past the limit
  EXPECT_TRUE(b.Failed());
  EXPECT_EQ(nullptr, b.Data());
  b.Append("more", 4);
  EXPECT_EQ(0, b.Length());
  b.Assign("xyz", 3);
  EXPECT_FALSE(b.Failed());
  EXPECT_STREQ("xyz", b.CStr());
}

TEST(StringBuffer, AssignFromOwnTailWithAndWithoutKeepStorage) {
  for (bool keep : {false, true}) {
    CStringBuffer b;
    if (keep) b.Reserve(64);
    b.Assign("0123456789", 10);
    b.Assign(b.CStr(5), b.Length() - 5);
    EXPECT_STREQ("56789", b.CStr()) << keep;
    EXPECT_EQ(5, b.Length());
  }
}

TEST(StringBuffer, GrowthDoublesOnlyWithKeepStorage) {
  char ninety[90];
  memset(ninety, 'a', sizeof ninety);
  CStringBuffer keep;
  keep.Reserve(100);
  keep.Append(ninety, 90);
  keep.Append("01234567890123456789", 20);
  EXPECT_EQ(200, keep.Capacity());
  EXPECT_EQ(110, keep.Length());

  CStringBuffer plain;
  plain.Assign(ninety, 90);
  plain.Append("01234567890123456789", 20);
  EXPECT_EQ(110, plain.Capacity());
}

TEST(StringBuffer, CStrAtAndPastTheEnd) {
  CStringBuffer b;
  EXPECT_STREQ("", b.CStr());
  b.Assign("abc", 3);
  EXPECT_EQ(b.Data() + 3, b.CStr(3));
  const char* past = b.CStr(4);
  ASSERT_NE(nullptr, past);
  EXPECT_STREQ("", past);
  EXPECT_FALSE(b.PointsInto(past));
}

TEST(StringBuffer, ReserveOnFailedBufferKeepsAppendsIgnored) {
  CStringBuffer b;
  b.FreeAndFail();
  b.Reserve(16);
  EXPECT_TRUE(b.KeepsStorage());
  EXPECT_NE(nullptr, b.Data());
  b.Append("x", 1);
  EXPECT_EQ(0, b.Length());
  b.Free();
  b.Append("x", 1);
  EXPECT_EQ(1, b.Length());
}

TEST(StringBuffer, AssignZerosAndHugeSizes) {
  CStringBuffer b;
  char* z = b.AssignZeros(8);
  ASSERT_NE(nullptr, z);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, z[i]);
  EXPECT_EQ(nullptr, b.AssignZeros(2147483647));
  EXPECT_TRUE(b.Failed());
  EXPECT_EQ(nullptr, b.AssignZeros(0));
  EXPECT_FALSE(b.Failed());
}

TEST(StringBuffer, ReadFileGivesTheByteCountAndRefusesWhatDoesNotOpen) {
  std::string dir = "/tmp/nvsb." + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string file = dir + "/f", empty = dir + "/e";
  const char bytes[] = "a\x0F\r\n\x00z";
  FILE* f = fopen(file.c_str(), "wb");
  fwrite(bytes, 1, sizeof bytes - 1, f);
  fclose(f);
  fclose(fopen(empty.c_str(), "wb"));

  CStringBuffer b;
  EXPECT_EQ(6, b.ReadFile(file.c_str()));
  EXPECT_EQ(0, memcmp(bytes, b.Data(), 6));
  EXPECT_EQ(0, b.Data()[6]);
  EXPECT_EQ(0, b.ReadFile(empty.c_str()));
  EXPECT_EQ(0, b.Length());
  EXPECT_EQ(-1, b.ReadFile((dir + "/missing").c_str()));
  EXPECT_EQ(-1, b.ReadFile(""));
  EXPECT_EQ(-1, b.ReadFile(nullptr));
  unlink(file.c_str());
  unlink(empty.c_str());
  rmdir(dir.c_str());
}

namespace {

TEST(StringBufferSpace, AppendSpaceGrowsAndSwapExchangesWholeBuffers) {
  CStringBuffer a;
  a.AppendText("head");
  char* p = a.AppendSpace(3);
  ASSERT_NE(nullptr, p);
  memcpy(p, "xyz", 3);
  EXPECT_STREQ("headxyz", a.CStr());
  EXPECT_EQ(nullptr, a.AppendSpace(0));
  a.Reserve(100);
  p = a.AppendSpace(90);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(97, a.Length());
  EXPECT_EQ(0, a.Data()[97]) << "a terminator follows";
  EXPECT_EQ(nullptr, a.AppendSpace(CStringBuffer::kMaxLength));
  EXPECT_TRUE(a.Failed());
  CStringBuffer b, c;
  b.AppendText("bee");
  c.Swap(&b);
  EXPECT_STREQ("bee", c.CStr());
  EXPECT_EQ(0, b.Length());
  b.Swap(&a);
  EXPECT_TRUE(b.Failed());
  EXPECT_FALSE(a.Failed());
}

}  // namespace
