// The ZIP reader against archives made by zip(1) and python's zipfile, and
// against crafted headers for what those tools never write.
#include "mibs/zip/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch folder removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/nv-zip-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~ScratchDir() { (void)!system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << text;
  }
  // Runs a shell command inside the folder; true on exit 0.
  bool Run(const std::string& cmd) const { return system(("cd '" + path_ + "' && " + cmd + " >/dev/null 2>&1").c_str()) == 0; }

 private:
  std::string path_;
};

void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Append16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// One entry of a crafted archive: its name, method, stored data bytes and
// the sizes its headers claim.
struct Entry {
  std::string name;
  uint16_t method = 0;
  std::string data;
  uint32_t compressed = 0;
  uint32_t claimed = 0;
};

Entry Stored(const std::string& name, const std::string& text) {
  return {name, 0, text, static_cast<uint32_t>(text.size()), static_cast<uint32_t>(text.size())};
}

std::string RawDeflate(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Entry Deflated(const std::string& name, const std::string& text, uint32_t claimed) {
  std::string d = RawDeflate(text);
  return {name, 8, d, static_cast<uint32_t>(d.size()), claimed};
}

// Local headers and data, then the central directory (listing `listed`
// entries, the first `written` of them actually present) and the end record
// with the comment.
std::string Craft(const std::vector<Entry>& entries, uint16_t listed, size_t written, const std::string& comment = "") {
  std::string z;
  std::vector<uint32_t> offsets;
  for (const auto& e : entries) {
    offsets.push_back(static_cast<uint32_t>(z.size()));
    z += "PK\x03\x04";
    z.append(22, '\0');
    Append16(z, static_cast<uint16_t>(e.name.size()));
    Append16(z, 0);
    z += e.name;
    z += e.data;
  }
  uint32_t dir = static_cast<uint32_t>(z.size());
  for (size_t i = 0; i < written && i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::string h = "PK\x01\x02";
    h.append(42, '\0');
    Put16(h, 10, e.method);
    Put32(h, 20, e.compressed);
    Put32(h, 24, e.claimed);
    Put16(h, 28, static_cast<uint16_t>(e.name.size()));
    Put32(h, 42, offsets[i]);
    z += h + e.name;
  }
  std::string end = "PK\x05\x06";
  end.append(18, '\0');
  Put16(end, 10, listed);
  Put32(end, 16, dir);
  Put16(end, 20, static_cast<uint16_t>(comment.size()));
  return z + end + comment;
}

struct Read {
  bool ok = false;
  std::vector<ZipArchiveFile> files;
  ZipSkippedEntries skipped;
};

Read ReadAll(const std::string& z) {
  Read r;
  r.ok = ZipReadArchive(z.data(), z.size(), &r.files, &r.skipped);
  return r;
}

TEST(ZipArchive, ArchivesMadeByZipReadBackStoredAndDeflated) {
  ScratchDir d;
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "ifDescr OBJECT-TYPE " + std::to_string(i) + "\n";
  d.Write("IF-MIB.txt", big);
  d.Write("SHORT.mib", "x");
  ASSERT_TRUE(d.Run("mkdir sub && echo nested > sub/N.mib && : > EMPTY.mib"));
  for (const char* flags : {"-r", "-r -0"}) {
    SCOPED_TRACE(flags);
    ASSERT_TRUE(d.Run(std::string("rm -f a.zip && zip ") + flags + " a.zip IF-MIB.txt SHORT.mib sub EMPTY.mib"));
    Read r = ReadAll(Slurp(d.path() + "/a.zip"));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.skipped.empty());
    ASSERT_EQ(3u, r.files.size());  // the folder and the empty file give nothing
    EXPECT_EQ("IF-MIB.txt", r.files[0].name);
    EXPECT_EQ(big, r.files[0].contents);
    EXPECT_EQ("SHORT.mib", r.files[1].name);
    EXPECT_EQ("x", r.files[1].contents);
    EXPECT_EQ("sub/N.mib", r.files[2].name);
    EXPECT_EQ("nested\n", r.files[2].contents);
  }
}

TEST(ZipArchive, UnsupportedMethodsAreNamedByNumber) {
  ScratchDir d;
  std::string text(5000, 'a');
  d.Write("A.mib", text);
  d.Write("make.py",
          "import zipfile\n"
          "zipfile.ZipFile('b.zip','w',zipfile.ZIP_BZIP2).write('A.mib','bz.mib')\n"
          "zipfile.ZipFile('l.zip','w',zipfile.ZIP_LZMA).write('A.mib','lz.mib')\n");
  ASSERT_TRUE(d.Run("python3 make.py"));
  for (auto [file, method] : {std::pair{"b.zip", 12}, std::pair{"l.zip", 14}}) {
    Read r = ReadAll(Slurp(d.path() + "/" + file));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(1u, r.skipped.size());
    EXPECT_EQ("ZIP compression method " + std::to_string(method) + " is not supported (stored and deflated only)",
              r.skipped[0].second);
  }
}

TEST(ZipArchive, EndRecordIsFoundWithTheLongestCommentAndTheLastOneWins) {
  std::string good = Craft({Stored("A.mib", "alpha")}, 1, 1);
  Read plain = ReadAll(good);
  ASSERT_TRUE(plain.ok);
  ASSERT_EQ(1u, plain.files.size());

  std::string longComment(65535, 'c');
  Read commented = ReadAll(Craft({Stored("A.mib", "alpha")}, 1, 1, longComment));
  ASSERT_TRUE(commented.ok);
  ASSERT_EQ(1u, commented.files.size());
  EXPECT_EQ("alpha", commented.files[0].contents);

  // A false end record inside the comment, listing no entry: it is the last
  // one in the archive and so it is taken.
  std::string fake = "PK\x05\x06";
  fake.append(18, '\0');
  Read tricked = ReadAll(Craft({Stored("A.mib", "alpha")}, 1, 1, "note " + fake));
  EXPECT_TRUE(tricked.ok);
  EXPECT_TRUE(tricked.files.empty());
  EXPECT_TRUE(tricked.skipped.empty());
}

TEST(ZipArchive, ArchivesWithoutADirectoryAreNotRead) {
  std::string good = Craft({Stored("A.mib", "alpha")}, 1, 1);
  std::string end = good.substr(good.size() - 22);
  Read r = ReadAll(end.substr(0, 21));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_FALSE(ReadAll(std::string(4000, 'x')).ok);
  std::string pastEnd = good;
  Put32(pastEnd, pastEnd.size() - 6, static_cast<uint32_t>(pastEnd.size()));
  EXPECT_FALSE(ReadAll(pastEnd).ok);
  EXPECT_FALSE(ZipReadArchive(nullptr, 100, nullptr, nullptr));
}

TEST(ZipArchive, DirectoryShorterThanListedReportsTheRest) {
  Read r = ReadAll(Craft({Stored("A.mib", "a"), Stored("B.mib", "b"), Stored("C.mib", "c")}, 3, 2));
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(2u, r.files.size());
  ASSERT_EQ(1u, r.skipped.size());
  EXPECT_EQ("(the rest of the archive)", r.skipped[0].first);
  EXPECT_EQ("the archive's central directory ends early (2 of 3 entries listed)", r.skipped[0].second);
}

TEST(ZipArchive, DamagedEntriesAreReportedAndTheWalkGoesOn) {
  std::string text(3000, 'q');
  Entry truncatedClaim = Deflated("short.mib", text, 4000);  // ends before its claim: accepted shorter
  Entry overClaim = Deflated("over.mib", text, 1000);         // would make more than it claims
  Entry zeroClaim = Deflated("zero.mib", text, 0);
  Entry noData = Stored("gone.mib", "abc");
  noData.compressed = 900000;
  struct Case {
    const char* what;
    Entry entry;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"stream ends early", truncatedClaim, ""},
      {"stream makes more", overClaim,
       "damaged ZIP entry: the compressed data does not unpack to the 1000 bytes it claims"},
      {"zero uncompressed size", zeroClaim, "damaged ZIP entry: compressed data with an uncompressed size of 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = ReadAll(Craft({c.entry, Stored("next.mib", "after")}, 2, 2));
    EXPECT_TRUE(r.ok);
    if (c.reason.empty()) {
      ASSERT_EQ(2u, r.files.size());
      EXPECT_EQ(text, r.files[0].contents);
    } else {
      ASSERT_EQ(1u, r.skipped.size());
      EXPECT_EQ(c.entry.name, r.skipped[0].first);
      EXPECT_EQ(c.reason, r.skipped[0].second);
      ASSERT_EQ(1u, r.files.size());
      EXPECT_EQ("after", r.files[0].contents);
    }
  }

  // Data past the end, a local header offset past the end, no local header.
  std::string z = Craft({noData}, 1, 1);
  Read r = ReadAll(z);
  ASSERT_EQ(1u, r.skipped.size());
  EXPECT_EQ("damaged ZIP entry: it claims 900000 bytes of data, more than the " +
                std::to_string(z.size() - (30 + 8)) + " left in the archive",
            r.skipped[0].second);

  std::string badLocal = Craft({Stored("A.mib", "alpha")}, 1, 1);
  size_t dirAt = 30 + 5 + 5;
  Put32(badLocal, dirAt + 42, 7);
  r = ReadAll(badLocal);
  ASSERT_EQ(1u, r.skipped.size());
  EXPECT_EQ("damaged ZIP entry: no local header at offset 7", r.skipped[0].second);
  Put32(badLocal, dirAt + 42, 1000000);
  r = ReadAll(badLocal);
  ASSERT_EQ(1u, r.skipped.size());
  EXPECT_EQ("damaged ZIP entry: its local header (offset 1000000) is past the end of the archive (" +
                std::to_string(badLocal.size()) + " bytes)",
            r.skipped[0].second);
}

TEST(ZipArchive, DirectoryEndingInsideANameStopsTheWalk) {
  std::string z = Craft({Stored("A.mib", "a")}, 1, 1);
  size_t dirAt = 30 + 5 + 1;
  Put16(z, dirAt + 28, 60000);  // the name would run past the archive's end
  Read r = ReadAll(z);
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(1u, r.skipped.size());
  EXPECT_EQ("the archive's central directory ends inside an entry's name (0 of 1 entries listed)",
            r.skipped[0].second);
}

// Sizes near the unpack limit: the archive is one zeroed allocation with the
// headers written in; the data pages stay untouched until an entry is read.
TEST(ZipArchive, EntriesOverTheUnpackLimitAreRefused) {
  struct Free {
    void operator()(char* p) const { free(p); }
  };
  auto build = [](std::vector<std::pair<std::string, uint32_t>> entries, size_t* length) {
    size_t total = 0;
    for (auto& e : entries) total += 30 + e.first.size() + e.second + 46 + e.first.size();
    total += 22;
    std::unique_ptr<char, Free> buf(static_cast<char*>(calloc(total, 1)));
    std::string dir;
    size_t at = 0;
    for (auto& e : entries) {
      std::string local = "PK\x03\x04";
      local.append(22, '\0');
      Append16(local, static_cast<uint16_t>(e.first.size()));
      Append16(local, 0);
      local += e.first;
      memcpy(buf.get() + at, local.data(), local.size());
      std::string h = "PK\x01\x02";
      h.append(42, '\0');
      Put32(h, 20, e.second);
      Put32(h, 24, e.second);
      Put16(h, 28, static_cast<uint16_t>(e.first.size()));
      Put32(h, 42, static_cast<uint32_t>(at));
      dir += h + e.first;
      at += local.size() + e.second;
    }
    std::string end = "PK\x05\x06";
    end.append(18, '\0');
    Put16(end, 10, static_cast<uint16_t>(entries.size()));
    Put32(end, 16, static_cast<uint32_t>(at));
    dir += end;
    memcpy(buf.get() + at, dir.data(), dir.size());
    *length = at + dir.size();
    return buf;
  };
  size_t length = 0;
  auto one = build({{"huge.mib", 67108865u}}, &length);
  Read r;
  EXPECT_TRUE(ZipReadArchive(one.get(), length, &r.files, &r.skipped));
  EXPECT_TRUE(r.files.empty());
  ASSERT_EQ(1u, r.skipped.size());
  EXPECT_EQ("too large to unpack: 67108865 bytes, over the 64 MiB limit for one upload", r.skipped[0].second);
  one.reset();

  auto two = build({{"a.mib", 40000000u}, {"b.mib", 40000000u}}, &length);
  Read r2;
  EXPECT_TRUE(ZipReadArchive(two.get(), length, &r2.files, &r2.skipped));
  ASSERT_EQ(1u, r2.files.size());
  EXPECT_EQ(40000000u, r2.files[0].contents.size());
  ASSERT_EQ(1u, r2.skipped.size());
  EXPECT_EQ("b.mib", r2.skipped[0].first);
  EXPECT_EQ("too large to unpack: 40000000 bytes, over the 64 MiB limit for one upload", r2.skipped[0].second);
}

// One archive gives at most 2,000 files (directories and empty entries not
// counted); the rest are named as not read, once.
TEST(ZipArchive, FilesPastTheFileLimitAreNotRead) {
  std::vector<Entry> entries = {{"dir/", 0, "", 0, 0}};
  for (int i = 0; i < 2003; ++i) entries.push_back(Stored("m" + std::to_string(i) + ".mib", "x"));
  const std::string z = Craft(entries, static_cast<uint16_t>(entries.size()), static_cast<uint16_t>(entries.size()));
  Read r;
  EXPECT_TRUE(ZipReadArchive(z.data(), z.size(), &r.files, &r.skipped));
  ASSERT_EQ(2000u, r.files.size());
  EXPECT_EQ("m1999.mib", r.files.back().name);
  ASSERT_EQ(1u, r.skipped.size());
  EXPECT_EQ("(the rest of the archive)", r.skipped[0].first);
  EXPECT_EQ("more than 2000 files in one upload; the files after the 2000th were not read", r.skipped[0].second);
}

TEST(ZipArchive, FilesAreAppendedAndSkipsNeedNoCollector) {
  std::vector<ZipArchiveFile> files = {{"kept", "x"}};
  std::string z = Craft({Stored("A.mib", "a"), Stored("B.mib", "b")}, 3, 2);
  EXPECT_TRUE(ZipReadArchive(z.data(), z.size(), &files, nullptr));
  ASSERT_EQ(3u, files.size());
  EXPECT_EQ("kept", files[0].name);
  ZipSkippedEntries none;
  MibZipSkipCollect(nullptr, "n", "r");
  MibZipSkipCollect(&none, "n", "r");
  EXPECT_EQ(1u, none.size());
}

}  // namespace
