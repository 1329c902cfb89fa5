// The stored zip stream: its records read back byte by byte and by unzip,
// zipinfo and python's zipfile; a file sent in pieces no longer than one
// piece of memory; a file changed between its two reads, and a sink that
// gives up; the refusals; the CRC and DOS time helpers and the size bound.
#include "probes/packaging/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/probes/packaging/zip_check.h"

namespace {

using packtest::Le16;
using packtest::Le32;
using packtest::RunTool;

// A file held in a string, read at offsets; it may change behind the stream.
struct StringFile {
  std::string bytes;
  int reads = 0;
};
int ReadString(void* context, int64_t offset, char* buffer, int64_t count, int64_t* got) {
  auto* f = static_cast<StringFile*>(context);
  ++f->reads;
  const size_t at = std::min(static_cast<size_t>(offset), f->bytes.size());
  const size_t n = std::min(static_cast<size_t>(count), f->bytes.size() - at);
  memcpy(buffer, f->bytes.data() + at, n);
  *got = static_cast<int64_t>(n);
  return 0;
}

// What a sink was given: the bytes, the largest piece, and when to give up.
struct Collected {
  std::string bytes;
  size_t largest = 0;
  size_t stopAfter = std::string::npos;
};
bool Collect(void* context, const char* data, size_t length) {
  auto* c = static_cast<Collected*>(context);
  if (c->bytes.size() >= c->stopAfter) return false;
  c->bytes.append(data, length);
  c->largest = std::max(c->largest, length);
  return true;
}

TEST(ZipStream, CrcAndDosTimeHaveTheFormatsValues) {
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
  EXPECT_EQ(76 * 4 + 2 * 10 + 100 + 22, ZipSizeBound(4, 100, 10));
  EXPECT_EQ(-1, ZipSizeBound(4, -1, 10));
}

TEST(ZipStream, AFileAndThreeTextsReadBackByTheRecordsAndByUnzipAndPython) {
  packtest::CScratch dir;
  // larger than a piece, so that it is read and sent in three
  StringFile program{std::string(2 * CZipStream::kPiece + 70000, '\0')};
  for (size_t i = 0; i < program.bytes.size(); ++i) program.bytes[i] = static_cast<char>(i * 13 + (i >> 16));
  const std::string parts[] = {program.bytes, "mode = probe\r\n", "", "read me\r\n"};
  const char* names[] = {"norvand", "norvand.cnf", "ca.pem", "README.txt"};
  CZipStream zip;
  ASSERT_EQ(0, zip.AddFile(names[0], ReadString, &program, static_cast<int64_t>(program.bytes.size()),
                           kZipModeProgram, "the program"));
  for (int i = 1; i < 4; ++i)
    ASSERT_EQ(0, zip.AddText(names[i], parts[i].data(), static_cast<int64_t>(parts[i].size())));
  std::string reason;
  ASSERT_EQ(0, zip.Plan(&reason)) << reason;
  EXPECT_EQ(ZipSizeBound(4, static_cast<int64_t>(program.bytes.size() + 14 + 9), 7 + 11 + 6 + 10), zip.Size());
  Collected out;
  ASSERT_EQ(0, zip.Write(Collect, &out, &reason)) << reason;
  EXPECT_LE(out.largest, static_cast<size_t>(CZipStream::kPiece));
  const std::string& z = out.bytes;
  ASSERT_EQ(static_cast<size_t>(zip.Size()), z.size());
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
    EXPECT_EQ(Le32(z, at + 12), Le32(z, offset + 10)) << "the local header's time and date";
    const uint16_t nameLength = Le16(z, at + 28);
    EXPECT_EQ(names[i], z.substr(at + 46, nameLength));
    EXPECT_TRUE(parts[i] == z.substr(offset + 30 + nameLength, parts[i].size())) << names[i];
    at += 46 + nameLength;
  }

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
  EXPECT_EQ("norvand " + std::to_string(program.bytes.size()) +
                " 0o100755\nnorvand.cnf 14 0o100644\nca.pem 0 0o100644\nREADME.txt 9 0o100644\n",
            py.output);
}

// A file that is not at its second read what it was at its first ends the
// archive short with the sentence; so does one that shrank or grew, or a
// read that fails. A sink that gives up ends it as the client gone.
TEST(ZipStream, AFileChangedBetweenItsReadsEndsTheArchiveShort) {
  const std::string text = "mode = probe\r\n";
  const struct {
    const char* what;
    std::string later;  // the file at its second read
    const char* reason;
  } rows[] = {
      {"changed", std::string(CZipStream::kPiece + 5, 'n'), "the MSI changed since it was first read"},
      {"shrank", std::string(CZipStream::kPiece + 2, 'm'), "the MSI ended after 1048578 of 1048581 bytes"},
      {"grew", std::string(CZipStream::kPiece + 6, 'm'), "the MSI is longer than it was when it was opened"},
  };
  for (const auto& r : rows) {
    StringFile msi{std::string(CZipStream::kPiece + 5, 'm')};
    CZipStream zip;
    ASSERT_EQ(0, zip.AddFile("NorvaneProbe.msi", ReadString, &msi, static_cast<int64_t>(msi.bytes.size()),
                             kZipModeFile, "the MSI"));
    ASSERT_EQ(0, zip.AddText("norvand.cnf", text.data(), static_cast<int64_t>(text.size())));
    std::string reason;
    ASSERT_EQ(0, zip.Plan(&reason)) << r.what;
    msi.bytes = r.later;
    Collected out;
    EXPECT_EQ(1, zip.Write(Collect, &out, &reason)) << r.what;
    EXPECT_EQ(r.reason, reason) << r.what;
    EXPECT_LT(out.bytes.size(), static_cast<size_t>(zip.Size())) << r.what;
  }
  // the same planned archive into a sink that gives up after its first piece
  StringFile msi{std::string(3 * CZipStream::kPiece, 'm')};
  CZipStream zip;
  ASSERT_EQ(0, zip.AddFile("NorvaneProbe.msi", ReadString, &msi, static_cast<int64_t>(msi.bytes.size()),
                           kZipModeFile, "the MSI"));
  std::string reason;
  ASSERT_EQ(0, zip.Plan(&reason));
  const int readsPlanned = msi.reads;
  Collected out;
  out.stopAfter = 1;
  EXPECT_EQ(-1, zip.Write(Collect, &out, &reason));
  EXPECT_LE(msi.reads - readsPlanned, 2) << "no file is read on once the client is gone";
}

TEST(ZipStream, RefusalsAndAnEmptyArchiveThatIsStillAZip) {
  packtest::CScratch dir;
  CZipStream empty;
  std::string reason;
  ASSERT_EQ(0, empty.Plan(&reason));
  EXPECT_EQ(22, empty.Size());
  Collected out;
  ASSERT_EQ(0, empty.Write(Collect, &out, &reason));
  EXPECT_EQ(1, empty.AddText("late", "x", 1)) << "refused once planned";
  const auto py = packtest::PythonZipList(dir.Write("e.zip", out.bytes));
  EXPECT_EQ(0, py.status) << py.output;
  CZipStream zip;
  EXPECT_EQ(1, zip.AddText(std::string(70000, 'n'), "x", 1)) << "a name longer than the format holds";
  EXPECT_EQ(1, zip.AddText("none", nullptr, 5)) << "data missing";
  EXPECT_EQ(1, zip.AddText("huge", "x", int64_t{0x100000000})) << "past the format's 4 GiB";
  EXPECT_EQ(1, zip.AddFile("none", nullptr, nullptr, 5, kZipModeFile, "the file")) << "no reader";
  CZipStream unplanned;
  EXPECT_EQ(1, unplanned.Write(Collect, &out, &reason));
}

}  // namespace
