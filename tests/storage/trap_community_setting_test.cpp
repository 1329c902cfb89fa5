// The SNMP notification communities saved from the settings page: the list
// as stored, the refusals with their sentences, an empty list clearing.
#include "storage/trap_community_setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

TEST(TrapCommunitySetting, SavedListsAndRefusals) {
  dbtest::SqliteDb db("trapcommunities");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  EXPECT_EQ("", LoadSavedTrapCommunities(db.get()));
  struct {
    std::string list;
    int rc;
    std::string stored;  // the list stored afterwards
    std::string reason;
  } cases[] = {
      {" ops-Tr4p , ,lab ", 0, "ops-Tr4p, lab", ""},
      {"a\nb", -1, "ops-Tr4p, lab", "A community may not hold a control character or a line break."},
      {"tab\tbed", -1, "ops-Tr4p, lab", "A community may not hold a control character or a line break."},
      {std::string(65, 'x'), -1, "ops-Tr4p, lab", "A community is at most 64 characters long."},
      {std::string(64, 'y'), 0, std::string(64, 'y'), ""},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    std::string saved = "untouched", reason;
    EXPECT_EQ(c.rc, SaveTrapCommunities(db.get(), c.list, &saved, &reason)) << c.list;
    EXPECT_EQ(c.reason, reason) << c.list;
    EXPECT_EQ(c.stored, LoadSavedTrapCommunities(db.get())) << c.list;
  }
  std::string many;
  for (int i = 0; i < 33; ++i) many += "c" + std::to_string(i) + ",";
  std::string reason;
  EXPECT_EQ(-1, SaveTrapCommunities(db.get(), many, nullptr, &reason));
  EXPECT_EQ("At most 32 communities can be saved.", reason);
  EXPECT_EQ((std::vector<std::string>{"a b", "c"}), SplitTrapCommunities(" a b ,\t, c"));
  EXPECT_EQ(-2, SaveTrapCommunities(nullptr, "x", nullptr, &reason));
}

}  // namespace
