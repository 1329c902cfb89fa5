// The minute bucket's address keys: which texts count as canonical dotted
// IPv4 (and so are keyed by their four bytes and written back by Ipv4Text)
// and that every other text comes back from the pool byte for byte; the
// text pool's ids through growth and clearing; the tables' counts through
// their growth in place.
#include "flows/store/minute_bucket.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(FlowMinuteBucketTest, CanonicalIpv4TextsAreKeyedByTheirBytes) {
  struct Case {
    const char* text;
    bool canonical;
    uint32_t address;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", true, 0x0a000001},
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xffffffff},
      {"192.168.1.10", true, 0xc0a8010a},
      {"010.0.0.1", false, 0},   // leading zero: Ipv4Text would not give it back
      {"10.0.1.00", false, 0},
      {"256.0.0.1", false, 0},
      {"10.0.0", false, 0},
      {"10.0.0.1.", false, 0},
      {"10.0.0.1 ", false, 0},
      {"10..0.1", false, 0},
      {"1000.0.0.1", false, 0},
      {"10.0.0.0001", false, 0},
      {"10.0.0.00", false, 0},
      {"10.0.0.-1", false, 0},
      {"10.0.0.1/8", false, 0},
      {"::1", false, 0},
      {"2001:db8::1", false, 0},
      {"::ffff:10.0.0.1", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 7;
    EXPECT_EQ(c.canonical, FlowCanonicalIpv4(c.text, &address));
    if (c.canonical) {
      EXPECT_EQ(c.address, address);
    }
    FlowMinuteBucket bucket;
    EXPECT_EQ(c.text, bucket.AddressText(bucket.Address(c.text)));
  }
}

TEST(FlowMinuteBucketTest, PoolIdsHoldThroughGrowthAndClear) {
  FlowTextPool pool;
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) {
    // short texts kept inline and long ones only in the byte store
    texts.push_back(i % 3 ? "h" + std::to_string(i) : "2001:db8:0:0:0:0:0:" + std::to_string(i) + "-long");
  }
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(i, pool.Intern(texts[i]));
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(i, pool.Intern(texts[i]));
    EXPECT_EQ(texts[i], pool.Text(static_cast<uint32_t>(i)));
  }
  EXPECT_EQ(texts.size(), pool.Size());
  EXPECT_EQ(texts.size(), pool.Intern(""));  // the empty text is a text too
  pool.Clear();
  EXPECT_EQ(0u, pool.Size());
  EXPECT_EQ(0u, pool.Intern(texts[42]));
  EXPECT_EQ(1u, pool.Intern(texts[7]));
  EXPECT_EQ(0u, pool.Intern(texts[42]));
}

// A cleared bucket forgets the exporter it saw last with its texts.
TEST(FlowMinuteBucketTest, ClearForgetsTheLastExporter) {
  FlowMinuteBucket bucket;
  EXPECT_EQ(0u, bucket.Exporter("10.255.0.1"));
  EXPECT_EQ(0u, bucket.Exporter("10.255.0.1"));
  bucket.talkers.At(FlowTalkerId{5}).bytes = 9;
  bucket.Clear();
  EXPECT_EQ(0u, bucket.talkers.Size());
  EXPECT_EQ(0, bucket.talkers.At(FlowTalkerId{5}).bytes);
  EXPECT_EQ(0u, bucket.texts.Intern("fe80::1"));
  EXPECT_EQ(1u, bucket.Exporter("10.255.0.1"));
  EXPECT_EQ("10.255.0.1", bucket.texts.Text(1));
}

// Counts held back for their table slots all arrive, whether the ring of
// waiting records wrapped or not, and a cleared bucket drops them.
TEST(FlowMinuteBucketTest, LaterCountsAllArriveBeforeTheTablesAreRead) {
  for (const int records : {1, 15, 16, 17, 100}) {
    SCOPED_TRACE(records);
    FlowMinuteBucket bucket;
    for (int i = 0; i < records; ++i) {
      const FlowTalkerId talker{static_cast<uint64_t>(i % 3)};
      const FlowConversationId conversation{static_cast<uint64_t>(i % 5), 1};
      bucket.CountLater(&talker, i % 2 ? &conversation : nullptr, 10, 1);
    }
    bucket.ApplyPending();
    int64_t talkerBytes = 0, conversationPackets = 0;
    bucket.talkers.ForEach([&](const FlowTalkerId&, const FlowTraffic& t) { talkerBytes += t.bytes; });
    bucket.conversations.ForEach(
        [&](const FlowConversationId&, const FlowTraffic& t) { conversationPackets += t.packets; });
    EXPECT_EQ(10 * records, talkerBytes);
    EXPECT_EQ(records / 2, conversationPackets);
    EXPECT_EQ(static_cast<size_t>(std::min(records, 3)), bucket.talkers.Size());
    const FlowTalkerId late{7};
    bucket.CountLater(&late, nullptr, 1, 1);
    bucket.Clear();
    bucket.ApplyPending();
    EXPECT_EQ(0u, bucket.talkers.Size());
  }
}

// Every key keeps its count through each growth in place: a table grown
// from empty to blocks of megabytes, and one whose entries crowd its last
// slots, before the growth (a run of entries wrapping round to the first
// slots) and after it (a run that would wrap again).
TEST(FlowMinuteBucketTest, TablesKeepEveryCountThroughTheirGrowth) {
  std::mt19937_64 rng(7);
  FlowFlatMap<FlowTalkerId, FlowTraffic> big;
  std::map<uint64_t, int64_t> expected;
  for (int i = 0; i < 150000; ++i) {
    const uint64_t key = rng() % 100000;
    big.At(FlowTalkerId{key}).bytes += i;
    expected[key] += i;
  }
  ASSERT_EQ(expected.size(), big.Size());
  size_t seen = 0;
  big.ForEach([&](const FlowTalkerId& k, const FlowTraffic& t) {
    ++seen;
    EXPECT_EQ(expected[k.v], t.bytes) << k.v;
  });
  EXPECT_EQ(expected.size(), seen);
  size_t wrong = 0;
  for (const auto& [key, bytes] : expected) wrong += big.At(FlowTalkerId{key}).bytes != bytes;
  EXPECT_EQ(0u, wrong);
  EXPECT_EQ(expected.size(), big.Size());

  // Small tables whose keys crowd a few slots near the end (runs of
  // entries wrapping round to the first slots, before and after a growth),
  // every count checked after each key is added.
  for (int round = 0; round < 40; ++round) {
    std::vector<uint64_t> keys;
    const uint64_t window = 256 - 8 - rng() % 24;
    for (uint64_t k = rng() % 1000000; keys.size() < 190; ++k) {
      const bool crowding = (FlowTalkerId::Hash(FlowTalkerId{k}) & 255) >= window;
      if (crowding == (keys.size() % 3 != 2)) keys.push_back(k);
    }
    FlowFlatMap<FlowTalkerId, FlowTraffic> crowded;
    for (size_t i = 0; i < keys.size(); ++i) {
      crowded.At(FlowTalkerId{keys[i]}).packets = static_cast<int64_t>(i) + 1;
      size_t lost = 0;
      for (size_t j = 0; j <= i; ++j) lost += crowded.At(FlowTalkerId{keys[j]}).packets != static_cast<int64_t>(j) + 1;
      ASSERT_EQ(0u, lost) << "round " << round << ", after key " << i;
    }
    EXPECT_EQ(keys.size(), crowded.Size());
  }
}

}  // namespace
