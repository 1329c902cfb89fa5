// The note clip and publish cycle and the deadline operations of a thread's
// collection.
#include "collect/collect_context.h"

#include <gtest/gtest.h>

#include <string>

#include "collect/collect_note.h"
#include "collect/collect_stop.h"

namespace {

// Ends the collection a test began, also when an assertion returns early.
struct ContextGuard {
  ~ContextGuard() {
    EndCollectContext();
    PublishCollectTimeout(0);
  }
};

TEST(CollectNoteTest, ReasonsAreClippedAtCharacterBoundaries) {
  EXPECT_EQ(std::string(240, 'a'), ClipUtf8Text(std::string(240, 'a')));
  EXPECT_EQ(std::string(237, 'a') + "...", ClipUtf8Text(std::string(241, 'a')));
  // Bytes 236 and 237 hold one two-byte character: it is cut whole.
  std::string text = std::string(236, 'a') + "\xC3\xA9" + std::string(10, 'b');
  EXPECT_EQ(std::string(236, 'a') + "...", ClipUtf8Text(text));
}

TEST(CollectNoteTest, PublishTakeAndClearHandOverOneNotePerCollection) {
  ClearCollectNote();
  CollectNote note;
  note.code = CollectNote::kNotJudged;
  note.reason = std::string(300, 'r');
  note.missing_instances = {"eth0"};
  note.missing_labels = {"Ethernet 0"};
  note.missing_reasons = {"gone"};
  note.Publish();
  CollectNote taken;
  TakeCollectNote(&taken);
  EXPECT_EQ(4, taken.code);
  EXPECT_EQ(240u, taken.reason.size());
  EXPECT_EQ(1u, taken.missing_labels.size());
  EXPECT_EQ(-1, taken.reported_ms);
  EXPECT_EQ(-1, taken.first_answer_ms);
  // Taking resets: a collector that publishes nothing leaves an empty note.
  TakeCollectNote(&taken);
  EXPECT_EQ(0, taken.code);
  EXPECT_TRUE(taken.reason.empty());
  CollectNoteFromText("failed");
  EXPECT_EQ(3, PublishedCollectNote().code);
  ClearCollectNote();
  EXPECT_EQ(0, PublishedCollectNote().code);
}

TEST(CollectContextTest, RemainingTimeExistsOnlyInsideACollectionWithADeadline) {
  ContextGuard guard;
  EXPECT_EQ(-1, CollectRemainingMs());
  const int64_t now = CollectNowMs();
  SetCollectDeadline(now + 5000, -1);  // no collection: no effect
  EXPECT_EQ(-1, CollectRemainingMs());
  BeginCollectContext(nullptr, now + 5000, -1);
  EXPECT_NE(0u, CollectSerial());
  EXPECT_GT(CollectRemainingMs(), 4000);
  EXPECT_LE(CollectRemainingAtStart(), 5000);
  SetCollectDeadline(now - 10, 7);
  EXPECT_EQ(0, CollectRemainingMs());
  EXPECT_EQ(7, CollectRemainingAtStart());
  SetCollectDeadline(0, 0);
  EXPECT_EQ(-1, CollectRemainingMs());
  EXPECT_EQ(-1, CollectRemainingAtStart());
  const uint64_t first = CollectSerial();
  EndCollectContext();
  EXPECT_EQ(0u, CollectSerial());
  EXPECT_EQ(-1, CollectRemainingMs());
  BeginCollectContext(nullptr, -5, -1);
  EXPECT_EQ(first + 1, CollectSerial());
  EXPECT_EQ(-1, CollectRemainingMs());
}

TEST(CollectContextTest, ClampToCollectDeadlineFollowsTheTimeLeft) {
  ContextGuard guard;
  EXPECT_EQ(5000, ClampToCollectDeadline(5000));  // outside a collection
  const int64_t now = CollectNowMs();
  BeginCollectContext(nullptr, now + 800, -1);
  const int32_t left = ClampToCollectDeadline(5000);
  EXPECT_LE(left, 800);
  EXPECT_GT(left, 700);
  SetCollectDeadline(now - 1, -1);
  EXPECT_EQ(1, ClampToCollectDeadline(5000));
  SetCollectDeadline(now + 2 * 3600 * 1000, -1);
  EXPECT_EQ(3600000, ClampToCollectDeadline(5000));
  PublishCollectTimeout(10000);
  EXPECT_EQ(5000, ClampToCollectDeadline(5000));
  PublishCollectTimeout(0);
  uint8_t stop = 1;
  BeginCollectContext(&stop, now + 800, -1);
  EXPECT_TRUE(CollectStopRequested());
  EXPECT_EQ(5000, ClampToCollectDeadline(5000));
  EndCollectContext();
  EXPECT_FALSE(CollectStopRequested());
}

TEST(CollectContextTest, DeadlineHelpers) {
  ContextGuard guard;
  EXPECT_EQ(15000, TimeoutAllowanceMs(1000));
  EXPECT_EQ(40000, TimeoutAllowanceMs(10000));
  EXPECT_EQ(120000, TimeoutAllowanceMs(60000));
  EXPECT_FALSE(DeadlinePassed(100, 0));
  EXPECT_FALSE(DeadlinePassed(100, 100));
  EXPECT_TRUE(DeadlinePassed(101, 100));
  EXPECT_EQ(900, ClampDeadlineToCollect(900));
  BeginCollectContext(nullptr, 1000, 5);
  EXPECT_EQ(900, ClampDeadlineToCollect(900));
  EXPECT_EQ(1000, ClampDeadlineToCollect(1000));
  EXPECT_EQ(1000, ClampDeadlineToCollect(5000));
}

}  // namespace
