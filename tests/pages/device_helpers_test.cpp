// The helpers the console's handlers share: the strict unsigned decimal,
// sensor code shortening, id de-duplication, the slot guard under many
// threads, the override refusal sentence, the credential audit row and the
// row callbacks over a real database.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pages/frame/form_read.h"
#include "pages/frame/handler_answers.h"
#include "pages/frame/row_readers.h"
#include "pages/frame/sensor_code.h"
#include "pages/frame/slot_guard.h"
#include "service/text/utf16_units.h"
#include "tests/pages/device_console_fixture.h"

namespace {

TEST(ParseUnsignedDecimal, AcceptsOneRunOfDigitsBetweenBlanks) {
  const struct {
    const char* text;
    int result;
    int64_t value;
    const char* digits;
  } cases[] = {
      {" \t0042\r\n", 1, 42, "42"},
      {"0", 1, 0, "0"},
      {"000", 1, 0, "0"},
      {"7", 1, 7, "7"},
      {"99999999999999999999", 1, kUnsignedDecimalCap, "99999999999999999999"},
      {"999999999999999", 1, 999999999999999, "999999999999999"},
      {"1000000000000001", 1, kUnsignedDecimalCap, "1000000000000001"},
      {"", 0, 0, ""},
      {" \t\r\n", 0, 0, ""},
      {"12a", -1, 0, ""},
      {"-1", -1, 0, ""},
      {"+1", -1, 0, ""},
      {"1 2", -1, 0, ""},
      {"1.5", -1, 0, ""},
      {"x", -1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    int64_t value = -5;
    size_t at = 99, count = 99;
    EXPECT_EQ(c.result, ParseUnsignedDecimal(text, &value, &at, &count));
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(c.digits, text.substr(c.result == 1 ? at : 0, c.result == 1 ? count : 0));
  }
  EXPECT_EQ(1, ParseUnsignedDecimal("5", nullptr, nullptr, nullptr));
}

TEST(ShortenSensorCode, KeepsShortCodesAndCutsLongOnesAtACharacter) {
  EXPECT_EQ(std::string(128, 'a'), ShortenSensorCode(std::string(128, 'a')));
  // The hash of the whole code, started from the stored codes' value.
  EXPECT_EQ(std::string(111, 'a') + "_62dcb9ea86645486", ShortenSensorCode(std::string(129, 'a')));
  // A four-byte character that would cross the cut is left out whole.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string across = std::string(110, 'x') + emoji + std::string(20, 'y');
  EXPECT_EQ(std::string(110, 'x') + "_040baaaaf48ef5ee", ShortenSensorCode(across));
  // One that ends at the cut is kept.
  const std::string kept = ShortenSensorCode(std::string(109, 'x') + emoji + std::string(20, 'y'));
  EXPECT_EQ(std::string(109, 'x') + emoji + "_", kept.substr(0, 114));
  EXPECT_EQ(128u, Utf16Length(kept));
  // Counted in UTF-16 units: 64 four-byte characters are 128 units.
  std::string units128, units130;
  for (int i = 0; i < 64; ++i) units128 += emoji;
  units130 = units128 + emoji;
  EXPECT_EQ(units128, ShortenSensorCode(units128));
  EXPECT_EQ(111u + 17u - 1u, Utf16Length(ShortenSensorCode(units130)));
  // Two long codes with the same beginning stay apart.
  EXPECT_NE(ShortenSensorCode(std::string(200, 'a')), ShortenSensorCode(std::string(201, 'a')));
}

TEST(UniqueIds, KeepsEachIdsFirstOccurrenceInOrder) {
  EXPECT_EQ((std::vector<int64_t>{3, 7, 3}), ParseIdList("3,,0,-2, 7,3"));
  EXPECT_EQ((std::vector<int64_t>{3, 7}), UniqueIds(ParseIdList("3,,0,-2, 7,3")));
  EXPECT_EQ((std::vector<int64_t>{9, 1, 5}), UniqueIds({9, 1, 9, 9, 5, 1}));
  EXPECT_TRUE(UniqueIds({}).empty());
}

TEST(SlotGuard, NeverAdmitsMoreThanTheLimitAndFreesItsSlotOnEveryWayOut) {
  std::atomic<int32_t> counter{0};
  {
    SlotGuard a(&counter, 2), b(&counter, 2);
    ASSERT_TRUE(a.Held());
    ASSERT_TRUE(b.Held());
    SlotGuard c(&counter, 2);
    EXPECT_FALSE(c.Held());
    EXPECT_EQ(2, counter.load());
    a.Release();
    a.Release();
    EXPECT_EQ(1, counter.load());
    SlotGuard d(&counter, 2);
    EXPECT_TRUE(d.Held());
  }
  EXPECT_EQ(0, counter.load());

  constexpr int kThreads = 16;
  constexpr int kRounds = 2000;
  std::atomic<int> holders{0}, most{0}, admitted{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        try {
          SlotGuard g(&counter, 2);
          if (!g.Held()) continue;
          admitted.fetch_add(1);
          const int now = holders.fetch_add(1) + 1;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          holders.fetch_sub(1);
          // Leave by an exception, by an early release, or at scope end.
          if ((i + t) % 3 == 0) throw std::runtime_error("out");
          if ((i + t) % 3 == 1) g.Release();
        } catch (const std::runtime_error&) {
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_LE(most.load(), 2);
  EXPECT_GT(admitted.load(), 0);
  EXPECT_EQ(0, counter.load());
}

TEST(OverrideNotJsonMessage, NamesTheSensorOrSaysThisSensor) {
  EXPECT_EQ("Nothing was saved: the sensor \"eth0 traffic\" (id 42) has a per-device override that is not in "
            "Norvane's JSON form, and Norvane does not overwrite it (the selection would lose it). Clear that "
            "sensor's collection_config_override and try again.",
            OverrideNotJsonMessage("eth0 traffic", 42, "the selection"));
  EXPECT_EQ(0u, OverrideNotJsonMessage("", 7, "the instance filter").find("Nothing was saved: this sensor (id 7) "));
}

class DeviceHelpersDb : public enginetest::DialectTest {};

TEST_P(DeviceHelpersDb, CredentialAuditRowsNameTheGlobalDefaultOrTheDevice) {
  Db().Run("INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, "
           "is_ldap) VALUES ('u', '', '', 'x', 1, 1, 'senior', 0)");
  const int64_t uid = Db().Scalar("SELECT uid FROM nrvn_s_user WHERE username='u'");
  CredentialAuditWrite(Db().Db(), "ssh", uid, 0, true, 100);
  CredentialAuditWrite(Db().Db(), "wmi", uid, 12, false, 101);
  EXPECT_EQ("settings.save|setting|ssh.global|cleared ssh credentials (global default, inherited by every device "
            "that has none of its own)",
            pagestest::JoinedRow(Db().Db(), "SELECT action, entity_type, entity_id, detail FROM nrvn_s_audit_log "
                      "WHERE ts=100"));
  EXPECT_EQ("settings.save|device|12|saved wmi credentials for device 12",
            pagestest::JoinedRow(Db().Db(), "SELECT action, entity_type, entity_id, detail FROM nrvn_s_audit_log "
                      "WHERE ts=101"));
}

TEST_P(DeviceHelpersDb, RowCallbacksCollectWhatTheQueryReturns) {
  CDBU* db = Db().Db();
  Db().Run("CREATE TABLE t_rows (a BIGINT, b VARCHAR(40), c VARCHAR(40))");
  Db().Run("INSERT INTO t_rows (a, b, c) VALUES (1, 'one', NULL)");
  Db().Run("INSERT INTO t_rows (a, b, c) VALUES (2, '', 'two')");
  Db().Run("INSERT INTO t_rows (a, b, c) VALUES (1, 'uno', NULL)");
  auto select = [db](const char* sql, querypostrowcopyfunc fn, void* target) {
    EXPECT_GE(db->Select(sql, -1, fn, target), 0) << sql;
  };
  std::string text = "operator";
  select("SELECT b FROM t_rows WHERE a=2", ReadNonEmptyTextRow, &text);
  EXPECT_EQ("operator", text);
  select("SELECT b FROM t_rows ORDER BY b", ReadFirstColumnText, &text);
  EXPECT_EQ("uno", text);
  std::string c = "kept";
  select("SELECT c FROM t_rows WHERE a=1", ReadNonNullTextColumn, &c);
  EXPECT_EQ("kept", c);
  select("SELECT c FROM t_rows ORDER BY a DESC", ReadNonNullTextColumn, &c);
  EXPECT_EQ("two", c);
  std::string second;
  nv_column_text_t column{1, &second};
  select("SELECT a, b FROM t_rows WHERE a=2", ColumnTextAssign, &column);
  EXPECT_EQ("", second);
  select("SELECT a, c FROM t_rows WHERE a=2", ColumnTextAssign, &column);
  EXPECT_EQ("two", second);
  std::map<int64_t, std::string> names;
  select("SELECT a, b FROM t_rows ORDER BY b DESC", CollectIdNameRow, &names);
  EXPECT_EQ((std::map<int64_t, std::string>{{1, "one"}, {2, ""}}), names);
  std::vector<std::pair<int64_t, int64_t>> pairs;
  select("SELECT a, a*10 FROM t_rows ORDER BY b", CollectInt64PairRow, &pairs);
  EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{2, 20}, {1, 10}, {1, 10}}), pairs);
  int64_t n = -1;
  select("SELECT a FROM t_rows WHERE a=99", ReadInt64Column, &n);
  EXPECT_EQ(-1, n);
  select("SELECT c FROM t_rows WHERE a=1", ReadInt64Column, &n);
  EXPECT_EQ(0, n);
  std::vector<SensorOverrideRow> overrides;
  select("SELECT a, a+1, b, c, 'shown' FROM t_rows WHERE a=2", CollectSensorOverrideRow, &overrides);
  ASSERT_EQ(1u, overrides.size());
  EXPECT_EQ(2, overrides[0].dpid);
  EXPECT_EQ(3, overrides[0].pid);
  EXPECT_EQ("two", overrides[0].override_text);
  EXPECT_EQ("shown", overrides[0].display_name);
}

NV_ENGINE_DIALECTS(DeviceHelpersDb);

}  // namespace
