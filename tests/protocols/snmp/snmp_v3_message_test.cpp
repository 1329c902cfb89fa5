// The SNMPv3 message as an agent reads it: keys localised as RFC 3414's
// own examples give them, and a request of each security level that
// parses, carries a MAC its key checks, decrypts with its key and reads back
// as what was asked; a flipped byte or another key is caught.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/snmp/v3/usm_auth.h"
#include "protocols/snmp/v3/usm_keys.h"
#include "protocols/snmp/v3/v3_message.h"

namespace {

std::string Hex(const BerBytes& bytes) {
  std::string out;
  char b[3];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

TEST(SnmpV3Message, KeysAreLocalisedAsTheStandardsExamples) {
  const std::string engineId("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02", 12);
  BerBytes md5, sha;
  ASSERT_EQ(0, SnmpV3PasswordToKey(SnmpUsmParams::kAuthMd5, "maplesyrup", engineId, &md5));
  ASSERT_EQ(0, SnmpV3PasswordToKey(SnmpUsmParams::kAuthSha1, "maplesyrup", engineId, &sha));
  EXPECT_EQ("526f5eed9fcce26f8964c2930787d82b", Hex(md5));
  EXPECT_EQ("6695febc9288e36282235fc7151f128497b38f3f", Hex(sha));
  BerBytes untouched{1, 2, 3};
  EXPECT_EQ(1, SnmpV3PasswordToKey(SnmpUsmParams::kAuthSha1, "", engineId, &untouched));
  EXPECT_EQ(1, SnmpV3PasswordToKey(0, "maplesyrup", engineId, &untouched));
  EXPECT_EQ((BerBytes{1, 2, 3}), untouched);
}

TEST(SnmpV3Message, EachSecurityLevelReadsBackAsAskedAndAFaultIsCaught) {
  struct Level {
    int auth;
    int priv;
  };
  const Level levels[] = {
      {0, 0},
      {SnmpUsmParams::kAuthMd5, 0},
      {SnmpUsmParams::kAuthSha1, 0},
      {SnmpUsmParams::kAuthMd5, SnmpUsmParams::kPrivDes},
      {SnmpUsmParams::kAuthSha1, SnmpUsmParams::kPrivDes},
      {SnmpUsmParams::kAuthMd5, SnmpUsmParams::kPrivAes128},
      {SnmpUsmParams::kAuthSha1, SnmpUsmParams::kPrivAes128},
  };
  const std::vector<OidArcs> oids{{1, 3, 6, 1, 2, 1, 1, 3, 0}, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 7}};
  for (const Level& l : levels) {
    const std::string name = std::to_string(l.auth) + "/" + std::to_string(l.priv);
    SnmpUsmParams user;
    user.user = "nvuser";
    user.authProtocol = l.auth;
    user.authPassphrase = "auth-pass-phrase";
    user.privProtocol = l.priv;
    user.privPassphrase = "priv-pass-phrase";
    snmp_v3_keyed_engine_t target;
    target.engine = snmp_v3_engine_t{"\x80\x00\x1f\x88\x04nv-engine", 12, 34567, 0};
    SnmpV3LocaliseKeys(user, &target);
    const snmp_v3_request_t request{&user, &target, kPduGetNext, &oids};
    const SnmpV3Attempt attempt{.requestId = 4711, .msgId = 815, .salt = 0x0102030405060708ULL};
    BerBytes message;
    ASSERT_EQ(0, SnmpV3BuildMessage(request, attempt, &message)) << name;

    snmp_v3_ctx_t ctx;
    ASSERT_EQ(0, SnmpV3ParseMessage(message.data(), static_cast<int32_t>(message.size()), &ctx)) << name;
    EXPECT_EQ(815, ctx.msgId) << name;
    EXPECT_EQ(target.engine.engineId, ctx.engineId) << name;
    EXPECT_EQ(12, ctx.engineBoots) << name;
    EXPECT_EQ(34567, ctx.engineTime) << name;
    EXPECT_EQ("nvuser", ctx.userName) << name;
    EXPECT_EQ(l.auth != 0, ctx.authFlag != 0) << name;
    EXPECT_EQ(l.priv != 0, ctx.privFlag != 0) << name;
    const int32_t n = static_cast<int32_t>(message.size());
    if (l.auth != 0) {
      EXPECT_TRUE(SnmpV3MacMatches(l.auth, target.authKey, message.data(), n)) << name;
      BerBytes flipped = message;
      flipped[flipped.size() - 1] ^= 0x01;
      EXPECT_FALSE(SnmpV3MacMatches(l.auth, target.authKey, flipped.data(), n)) << name;
      BerBytes otherKey = target.authKey;
      otherKey[0] ^= 0x01;
      EXPECT_FALSE(SnmpV3MacMatches(l.auth, otherKey, message.data(), n)) << name;
    }
    if (l.priv != 0) {
      snmp_v3_ctx_t wrong = ctx;
      BerBytes otherKey = target.privKey;
      otherKey[3] ^= 0x40;
      EXPECT_FALSE(SnmpV3DecryptPdu(user, otherKey, &wrong) && wrong.requestId == 4711) << name;
      ASSERT_TRUE(SnmpV3DecryptPdu(user, target.privKey, &ctx)) << name;
    }
    EXPECT_EQ(4711, ctx.requestId) << name;
    EXPECT_EQ(kPduGetNext, ctx.pduTag) << name;
    ASSERT_EQ(2u, ctx.varbinds.size()) << name;
    EXPECT_EQ(oids[0], ctx.varbinds[0].name) << name;
    EXPECT_EQ(oids[1], ctx.varbinds[1].name) << name;
    EXPECT_EQ(snmp_varbind_t::kNull, ctx.varbinds[1].kind) << name;
  }
}

TEST(SnmpV3Message, TheDiscoveryProbeAsksNothingAsNobody) {
  BerBytes message;
  SnmpV3BuildDiscoveryMessage(99, &message);
  snmp_v3_ctx_t ctx;
  ASSERT_EQ(0, SnmpV3ParseMessage(message.data(), static_cast<int32_t>(message.size()), &ctx));
  EXPECT_EQ(99, ctx.msgId);
  EXPECT_TRUE(ctx.engineId.empty());
  EXPECT_TRUE(ctx.userName.empty());
  EXPECT_EQ(0, ctx.authFlag);
  EXPECT_EQ(0, ctx.privFlag);
  EXPECT_EQ(kPduGet, ctx.pduTag);
  EXPECT_TRUE(ctx.varbinds.empty());
}

}  // namespace
