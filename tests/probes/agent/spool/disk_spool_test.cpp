// The disk spool against its own files: the documented cases as a table,
// then the faults a crash or a full disk leaves (a torn tail, a flipped
// byte, a full file system) and numbering from several threads.
#include "probes/agent/spool/disk_spool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "probes/agent/session/probe_shipper.h"
#include "probes/link/probe_envelope.h"
#include "service/buffer/string_buffer.h"
#include "service/log/log.h"
#include "tests/service/test_dirs.h"

namespace fs = std::filesystem;

namespace {

std::string Bytes(size_t n, char fill) { return std::string(n, fill); }

bool Put(CDiskSpool* spool, uint64_t seq, const std::string& data) {
  std::string why;
  return spool->Append(seq, data.data(), static_cast<int>(data.size()), &why);
}

std::vector<uint64_t> Seqs(CDiskSpool* spool, uint64_t after = 0, int max = 1000000) {
  std::vector<spool_record_t> out;
  spool->ReadBatch(after, max, &out);
  std::vector<uint64_t> seqs;
  for (const auto& r : out) seqs.push_back(r.seq);
  return seqs;
}

std::vector<fs::path> Segments(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".seg") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Read(const fs::path& p) { return nvtest::Slurp(p); }

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

uint64_t TrimFile(const fs::path& folder) {
  std::string b = Read(folder / "trim.wm");
  if (b.size() != 8) return ~0ull;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[i]);
  return v;
}

struct SpoolCase {
  const char* name;
  std::function<void(const fs::path& folder)> body;
};

}  // namespace

TEST(DiskSpool, DocumentedCasesHold) {
  const std::vector<SpoolCase> cases = {
      {"ack 2 of 3 keeps record 3 over a restart",
       [](const fs::path& folder) {
         {
           CDiskSpool spool(folder.string(), 0);
           for (uint64_t s = 1; s <= 3; ++s) ASSERT_TRUE(Put(&spool, s, "record " + std::to_string(s)));
           spool.AckUpTo(2);
           EXPECT_EQ(1, spool.Count());
           EXPECT_EQ(2u, TrimFile(folder));
         }
         CDiskSpool again(folder.string(), 0);
         EXPECT_EQ(3u, again.LastSeq());
         EXPECT_EQ(std::vector<uint64_t>{3}, Seqs(&again));
         std::vector<spool_record_t> out;
         again.ReadBatch(0, 10, &out);
         EXPECT_EQ("record 3", out.at(0).data);
       }},
      {"acknowledging everything deletes every segment; the next one is named after its number",
       [](const fs::path& folder) {
         CDiskSpool spool(folder.string(), 0);
         for (uint64_t s = 1; s <= 5; ++s) ASSERT_TRUE(Put(&spool, s, "x"));
         ASSERT_EQ(1u, Segments(folder).size());
         EXPECT_EQ("spool_00000000000000000001.seg", Segments(folder)[0].filename().string());
         spool.AckUpTo(5);
         EXPECT_EQ(0, spool.Count());
         EXPECT_TRUE(Segments(folder).empty());
         EXPECT_EQ(0, spool.BytesHeld());
         ASSERT_TRUE(Put(&spool, 6, "y"));
         ASSERT_EQ(1u, Segments(folder).size());
         EXPECT_EQ("spool_00000000000000000006.seg", Segments(folder)[0].filename().string());
       }},
      {"trim.wm 500 without segments gives LastSeq 500",
       [](const fs::path& folder) {
         std::string mark(8, '\0');
         mark[0] = static_cast<char>(500 & 0xff);
         mark[1] = static_cast<char>(500 >> 8);
         fs::create_directories(folder);
         Write(folder / "trim.wm", mark);
         CDiskSpool spool(folder.string(), 0);
         EXPECT_EQ(500u, spool.LastSeq());
         EXPECT_EQ(0, spool.Count());
       }},
      {"an empty record is kept and read back empty",
       [](const fs::path& folder) {
         {
           CDiskSpool spool(folder.string(), 0);
           ASSERT_TRUE(Put(&spool, 1, ""));
           ASSERT_TRUE(Put(&spool, 2, "after"));
         }
         CDiskSpool again(folder.string(), 0);
         std::vector<spool_record_t> out;
         ASSERT_EQ(2, again.ReadBatch(0, 10, &out));
         EXPECT_EQ(1u, out[0].seq);
         EXPECT_EQ("", out[0].data);
         EXPECT_EQ("after", out[1].data);
       }},
      {"a bad CRC in the second record keeps only the first over a restart",
       [](const fs::path& folder) {
         {
           CDiskSpool spool(folder.string(), 0);
           for (uint64_t s = 1; s <= 3; ++s) ASSERT_TRUE(Put(&spool, s, "abcdef"));
         }
         fs::path seg = Segments(folder).at(0);
         std::string bytes = Read(seg);
         bytes[kSpoolHeaderBytes + 6 + 16] ^= 0x01;  // the second header's CRC
         Write(seg, bytes);
         CDiskSpool again(folder.string(), 0);
         EXPECT_EQ(std::vector<uint64_t>{1}, Seqs(&again));
         EXPECT_EQ(1u, again.LastSeq());
       }},
      {"over a 2 MiB cap of 100 kB records the oldest segment goes and reading starts above a hole",
       [](const fs::path& folder) {
         CDiskSpool spool(folder.string(), 2 * 1024 * 1024);
         const std::string record = Bytes(100000, 'r');
         uint64_t s = 0;
         while (spool.Losses().droppedOverCap == 0 && s < 100) {
           ASSERT_TRUE(Put(&spool, ++s, record));
           EXPECT_LE(Segments(folder).size(), 3u);
         }
         // Segments of 11 records (1 MiB reached at the eleventh): record 21
         // brings the total above 2 MiB.
         EXPECT_EQ(21u, s);
         ASSERT_EQ(1u, Segments(folder).size());
         EXPECT_EQ("spool_00000000000000000012.seg", Segments(folder)[0].filename().string());
         EXPECT_LE(spool.BytesHeld(), 2 * 1024 * 1024);
         EXPECT_FALSE(fs::exists(folder / "spool_00000000000000000001.seg"));
         std::vector<uint64_t> seqs = Seqs(&spool, 0, 1);
         ASSERT_EQ(1u, seqs.size());
         EXPECT_EQ(12u, seqs[0]);  // 1 to 11 are the hole
         EXPECT_EQ(11u, spool.Losses().droppedOverCap);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = nvtest::TempDir("spool") / "spool";
    c.body(folder);
  }
}

TEST(DiskSpool, TornTailIsCutAndLaterRecordsReadBackWhole) {
  fs::path folder = nvtest::TempDir("spool") / "spool";
  {
    CDiskSpool spool(folder.string(), 0);
    for (uint64_t s = 1; s <= 3; ++s) ASSERT_TRUE(Put(&spool, s, "record number " + std::to_string(s)));
  }
  fs::path seg = Segments(folder).at(0);
  const auto whole = fs::file_size(seg);
  fs::resize_file(seg, whole - 7);  // the crash cut the third record
  {
    CDiskSpool spool(folder.string(), 0);
    EXPECT_EQ(2u, spool.LastSeq());
    EXPECT_EQ(1u, spool.Losses().tornTails);
    const auto good = static_cast<uintmax_t>(2 * (kSpoolHeaderBytes + 15));
    EXPECT_EQ(good, fs::file_size(seg));
    ASSERT_TRUE(Put(&spool, 3, "record number 3, again"));
    ASSERT_TRUE(Put(&spool, 4, "record number 4"));
  }
  CDiskSpool spool(folder.string(), 0);
  std::vector<spool_record_t> out;
  ASSERT_EQ(4, spool.ReadBatch(0, 10, &out));
  EXPECT_EQ("record number 1", out[0].data);
  EXPECT_EQ("record number 2", out[1].data);
  EXPECT_EQ("record number 3, again", out[2].data);
  EXPECT_EQ("record number 4", out[3].data);
  EXPECT_EQ(0u, spool.Losses().tornTails);
}

TEST(DiskSpool, FlippedByteInAMiddleRecordIsSkippedOnRead) {
  fs::path folder = nvtest::TempDir("spool") / "spool";
  CDiskSpool spool(folder.string(), 0);
  for (uint64_t s = 1; s <= 3; ++s) ASSERT_TRUE(Put(&spool, s, "payload"));
  fs::path seg = Segments(folder).at(0);
  std::string bytes = Read(seg);
  bytes[(kSpoolHeaderBytes + 7) + kSpoolHeaderBytes + 3] ^= 0x40;  // inside record 2's data
  Write(seg, bytes);
  EXPECT_EQ((std::vector<uint64_t>{1, 3}), Seqs(&spool));
  EXPECT_EQ(1u, spool.Losses().skippedOnRead);
  EXPECT_EQ(2, spool.Count());  // forgotten: the session sees a hole at 2
}

// A full file system: a small tmpfs in a mount namespace of this thread's
// own. Appends fail, Ship says 0, the loss is logged once, and a note
// follows once the spool takes writes again.
TEST(DiskSpool, FullFileSystemFailsAppendsAndTheShipperSaysSo) {
  fs::path root = nvtest::TempDir("spoolfull");
  fs::path mnt = root / "mnt";
  fs::create_directories(mnt);
  fs::path logPath = root / "agent.log";
  ASSERT_EQ(0, LogOpen(logPath.c_str(), 0, 0));
  std::string skip;
  std::thread worker([&] {
    if (unshare(CLONE_FS | CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
      skip = "no mount namespace here";
      return;
    }
    {
      CDiskSpool spool((mnt / "spool").string(), 0);
      CProbeShipper shipper(&spool, spool.LastSeq() + 1);
      probe_health_t health = probe_health_t_init_zero;
      health.cpu = 1.5;
      uint64_t last = 0;
      int failed = 0;
      for (int i = 0; i < 20000 && failed < 3; ++i) {
        uint64_t seq = shipper.Ship(kBodyProbeHealth, &health);
        if (seq == 0) {
          ++failed;
        } else {
          EXPECT_EQ(0, failed) << "a write after the first failure";
          last = seq;
        }
      }
      EXPECT_EQ(3, failed);
      EXPECT_EQ(3u, shipper.LostItems());
      std::string why;
      const std::string big(16384, 'b');
      EXPECT_FALSE(spool.Append(999999, big.data(), static_cast<int>(big.size()), &why));
      EXPECT_NE(std::string::npos, why.find("No space")) << why;
      // Room again: the next item is stored, and the note says what was lost.
      spool.AckUpTo(last);
      uint64_t seq = shipper.Ship(kBodyProbeHealth, &health);
      EXPECT_EQ(last + 4, seq);
      std::vector<spool_record_t> out;
      ASSERT_EQ(2, spool.ReadBatch(last, 10, &out));
      EXPECT_EQ(seq, out[0].seq);
      probe_envelope_t note;
      ASSERT_EQ(0, DecodeEnvelope(out[1].data.data(), out[1].data.size(), &note));
      ASSERT_EQ(kBodyProbeEvents, note.which_body);
      ASSERT_EQ(1u, note.body.probe_events->items_count);
      const probe_log_line_t* line = note.body.probe_events->items[0].detail.log_line;
      ASSERT_NE(nullptr, line);
      EXPECT_EQ(2u, line->level);
      EXPECT_NE(nullptr, strstr(line->text, "3 item(s) lost")) << line->text;
      ReleaseEnvelope(&note);
    }
    umount(mnt.c_str());
  });
  worker.join();
  LogClose();
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::string log = Read(logPath);
  EXPECT_NE(std::string::npos, log.find("[agent] spool write failed (No space left on device): 1 item(s) lost since "
                                        "the last line"))
      << log;
  size_t lines = 0;
  for (size_t p = log.find("spool write failed"); p != std::string::npos; p = log.find("spool write failed", p + 1))
    ++lines;
  EXPECT_EQ(1u, lines) << "at most one line a minute";
}

TEST(DiskSpool, NumbersFromSeveralThreadsIncreaseInAppendOrder) {
  fs::path folder = nvtest::TempDir("spool") / "spool";
  CDiskSpool spool(folder.string(), 0);
  CProbeShipper shipper(&spool, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shipper, t] {
      for (int i = 0; i < 500; ++i) {
        std::string text = "thread " + std::to_string(t) + " note " + std::to_string(i);
        EXPECT_NE(0u, ShipProbeNote(&shipper, 0, text.c_str()));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(2000, spool.Count());
  EXPECT_EQ(2000u, spool.LastSeq());
  // The records lie in the files in the order of their numbers.
  uint64_t expect = 1;
  for (const fs::path& seg : Segments(folder)) {
    std::string bytes = Read(seg);
    size_t off = 0;
    while (off + kSpoolHeaderBytes <= bytes.size()) {
      uint64_t seq = 0;
      uint32_t len = 0;
      for (int i = 7; i >= 0; --i) seq = (seq << 8) | static_cast<uint8_t>(bytes[off + 4 + i]);
      for (int i = 3; i >= 0; --i) len = (len << 8) | static_cast<uint8_t>(bytes[off + 12 + i]);
      EXPECT_EQ(expect, seq);
      ++expect;
      off += kSpoolHeaderBytes + len;
    }
  }
  EXPECT_EQ(2001u, expect);
}
