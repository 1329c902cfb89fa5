// Tier names, the permission table and the tier a new session gets,
// including directory groups matched by name, common name or whole DN.
#include <gtest/gtest.h>

#include "web/access/accounts/tiers.h"

TEST(SigninTiers, TierRankTrimsAndIgnoresCaseButNothingElse) {
  const struct { const char* text; int rank; } cases[] = {
      {"junior", 1}, {"MID", 2}, {" Senior \r\n", 3}, {"\tsenior", 3}, {"sen", 0}, {"", 0}, {"senior!", 0},
      {"admin", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rank, TierRank(c.text)) << "'" << c.text << "'";
}

TEST(SigninTiers, PermissionsFollowTheTableAndUnknownNeedsSenior) {
  EXPECT_TRUE(IsPermitted("junior", 0));
  EXPECT_TRUE(IsPermitted("junior", 1));
  EXPECT_FALSE(IsPermitted("junior", 2));
  EXPECT_TRUE(IsPermitted("mid", 9));
  EXPECT_FALSE(IsPermitted("mid", 10));
  EXPECT_TRUE(IsPermitted("senior", 14));
  EXPECT_TRUE(IsPermitted("senior", 15));
  EXPECT_FALSE(IsPermitted("mid", 15));
  EXPECT_FALSE(IsPermitted("mid", -1));
  EXPECT_FALSE(IsPermitted("", 0));
  EXPECT_FALSE(IsPermitted("root", 0));
  EXPECT_EQ(3, PermissionMinTier(99));
}

TEST(SigninTiers, CommonNameStopsAtTheFirstUnescapedComma) {
  EXPECT_EQ("ops,east", GroupCommonName("CN=Ops\\,East,OU=G"));
  EXPECT_EQ("noc operators", GroupCommonName(" CN=NOC Operators,OU=Groups,DC=corp"));
  EXPECT_EQ("plain group", GroupCommonName("Plain Group"));
  EXPECT_EQ((std::vector<std::string>{"a", "b c", "d"}), SplitCommaList(" a ,, b c,\td\t,"));
}

TEST(SigninTiers, SessionTierFromStoredTierThenGroups) {
  const std::string dn = "CN=NOC Operators,OU=Groups,DC=corp,DC=example";
  const struct {
    const char* stored;
    bool directory;
    std::vector<std::string> groups;
    const char *junior, *mid, *senior, *want;
  } cases[] = {
      {"", false, {}, "", "", "", "senior"},                                     // local without tier: full admin
      {nullptr, false, {}, "", "", "", "senior"},
      {"", true, {}, "", "", "", "junior"},                                      // directory, nothing matches
      {"mid", true, {"cn=Admins,dc=x"}, "", "", "admins", "mid"},                // stored tier wins
      {" MID ", false, {}, "", "", "", "mid"},                                   // spelled as in the table
      {"", true, {dn}, "", dn.c_str(), "", "mid"},                               // whole DN in the list
      {"", true, {"cn=NOC Operators,ou=x"}, "", "", "noc operators", "senior"},  // plain name in the list
      {"", true, {"cn=Ops\\,East,ou=g"}, "", "cn=ops\\,east", "", "junior"},     // lists split at every comma
      {"", true, {"cn=a,dc=x", "cn=b,dc=x"}, "a", "b", "", "mid"},               // the highest match wins
      {"", true, {"cn=a,dc=x"}, "a", "", "", "junior"},
      {"bogus", true, {"cn=s,dc=x"}, "", "", "s", "senior"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, ResolveSessionTier(c.stored ? c.stored : "", c.directory, c.groups, c.junior, c.mid, c.senior))
        << (c.stored ? c.stored : "(null)") << " dir=" << c.directory;
  }
}
