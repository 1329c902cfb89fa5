// The stored zip writer: its records read back byte by byte and by unzip,
// zipinfo and python's zipfile; the CRC and DOS time helpers; the refusals
// after Finish; the size bound and the reservation limit.
#include "probes/packaging/zip_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/probes/packaging/zip_check.h"

namespace {

using packtest::Le16;
using packtest::Le32;
using packtest::RunTool;

std::string Text(CStringBuffer& b) { return std::string(b.Data() ? b.Data() : "", static_cast<size_t>(b.Length())); }

TEST(ZipWriter, CrcAndDosTimeHaveTheFormatsValues) {
  EXPECT_EQ(0x352441C2u, ZipCrc32("abc", 3));
  EXPECT_EQ(0u, ZipCrc32("", 0));
  EXPECT_EQ(0u, ZipCrc32(nullptr, 0));
  struct tm when {};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 37;
  when.tm_sec = 59;
  uint16_t time = 0, date = 0;
  ZipDosDateTimeOf(when, &time, &date);
  EXPECT_EQ(0x74BD, time);
  EXPECT_EQ(0x5865, date);
  when.tm_year = 1975 - 1900;
  ZipDosDateTimeOf(when, &time, &date);
  EXPECT_EQ(0, date >> 9) << "a year before 1980 has 0 in the year field";
  CStringBuffer b;
  ZipPutU16(&b, 0x1234);
  ZipPutU32(&b, 0xA1B2C3D4);
  EXPECT_EQ(std::string("\x34\x12\xD4\xC3\xB2\xA1", 6), Text(b));
  EXPECT_EQ(76 * 4 + 2 * 10 + 100 + 22, ZipSizeBound(4, 100, 10));
  EXPECT_EQ(-1, ZipSizeBound(4, -1, 10));
}

TEST(ZipWriter, FourStoredEntriesReadBackByTheRecordsAndByUnzipAndPython) {
  packtest::CScratch dir;
  const std::string program(70000, '\x7f');
  const std::string parts[] = {program, "mode = probe\r\n", "", "read me\r\n"};
  const char* names[] = {"norvand", "norvand.cnf", "ca.pem", "README.txt"};
  ZipWriter zip;
  EXPECT_EQ(0, zip.Reserve(70000 + 14 + 9, 4, 7 + 11 + 6 + 10));
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0, zip.AddEntry(names[i], parts[i].data(), static_cast<uint32_t>(parts[i].size()),
                              i == 0 ? kZipModeProgram : kZipModeFile));
  }
  CStringBuffer out;
  ASSERT_EQ(0, zip.Finish(&out));
  const std::string z = Text(out);
  ASSERT_GE(z.size(), 22u);
  const size_t end = z.size() - 22;
  EXPECT_EQ(0x06054B50u, Le32(z, end));
  EXPECT_EQ(4, Le16(z, end + 8));
  EXPECT_EQ(4, Le16(z, end + 10));
  const uint32_t dirSize = Le32(z, end + 12);
  const uint32_t dirOffset = Le32(z, end + 16);
  size_t local = 0;
  for (const std::string& p : parts) local += 30 + p.size();
  for (const char* n : names) local += strlen(n);
  EXPECT_EQ(local, dirOffset) << "the directory follows the local part";
  EXPECT_EQ(end, dirOffset + dirSize);
  size_t at = dirOffset;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0x02014B50u, Le32(z, at));
    EXPECT_EQ(kZipMadeBy, Le16(z, at + 4));
    EXPECT_EQ(0, Le16(z, at + 10)) << "stored";
    EXPECT_EQ(ZipCrc32(parts[i].data(), parts[i].size()), Le32(z, at + 16)) << names[i];
    EXPECT_EQ(parts[i].size(), Le32(z, at + 24));
    EXPECT_EQ((i == 0 ? kZipModeProgram : kZipModeFile) << 16, Le32(z, at + 38));
    const uint32_t offset = Le32(z, at + 42);
    EXPECT_EQ(0x04034B50u, Le32(z, offset));
    EXPECT_EQ(Le32(z, at + 16), Le32(z, offset + 14)) << "the local header's CRC";
    const uint16_t nameLength = Le16(z, at + 28);
    EXPECT_EQ(names[i], z.substr(at + 46, nameLength));
    EXPECT_EQ(parts[i], z.substr(offset + 30 + nameLength, parts[i].size()));
    at += 46 + nameLength;
  }
  EXPECT_EQ(0u, Le32(z, dirOffset + 46 + 7 + 46 + 11 + 16)) << "the zero-length entry's CRC is 0";

  const std::string path = dir.Write("p.zip", z);
  const auto test = RunTool("unzip -t " + path);
  EXPECT_EQ(0, test.status) << test.output;
  EXPECT_NE(std::string::npos, test.output.find("No errors detected")) << test.output;
  const auto info = RunTool("unzip -Z " + path);
  EXPECT_EQ(0, info.status) << info.output;
  EXPECT_NE(std::string::npos, info.output.find("-rwxr-xr-x")) << info.output;
  EXPECT_NE(std::string::npos, info.output.find("-rw-r--r--")) << info.output;
  EXPECT_NE(std::string::npos, info.output.find("4 files")) << info.output;
  const auto py = packtest::PythonZipList(path);
  EXPECT_EQ(0, py.status) << py.output;
  EXPECT_EQ("norvand 70000 0o100755\nnorvand.cnf 14 0o100644\nca.pem 0 0o100644\nREADME.txt 9 0o100644\n", py.output);
}

TEST(ZipWriter, FinishEndsTheArchiveAndAnEmptyOneIsStillAZip) {
  packtest::CScratch dir;
  ZipWriter zip;
  CStringBuffer out;
  EXPECT_EQ(1, zip.Finish(nullptr)) << "no output";
  ASSERT_EQ(0, zip.Finish(&out));
  EXPECT_EQ(22, out.Length());
  EXPECT_EQ(1, zip.AddEntry("late", "x", 1)) << "refused after Finish";
  EXPECT_EQ(1, zip.Finish(&out)) << "a second Finish";
  EXPECT_EQ(1, zip.Reserve(10, 1, 4));
  const auto py = packtest::PythonZipList(dir.Write("e.zip", Text(out)));
  EXPECT_EQ(0, py.status) << py.output;
  ZipWriter big;
  EXPECT_EQ(1, big.Reserve(int64_t{0x7FFFFFFE}, 4, 40)) << "past the size limit";
  EXPECT_EQ(1, big.AddEntry(std::string(70000, 'n'), "x", 1)) << "a name longer than the format holds";
  EXPECT_EQ(1, big.AddEntry("none", nullptr, 5)) << "data missing";
  EXPECT_FALSE(big.Failed());
}

}  // namespace
