// The norvand.cnf record tokenizer: record kinds, value boundaries and the
// 0x0F record separator.
#include "service/config/config_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/buffer/string_buffer.h"

namespace {

int Record(const char* key, const char* value, const char* section, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(std::string(key) + "|" + value + "|" + section);
  return 0;
}

std::vector<std::string> Parse(const std::string& bytes) {
  std::vector<std::string> out;
  CStringBuffer b;
  b.Assign(bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(0, ConfigForEachRecord(&b, Record, &out));
  return out;
}

TEST(ConfigFormat, EachRecordKindGivesOneCallback) {
  struct Case {
    const char* record;
    const char* expected;
  } cases[] = {
      {"  dbport: 3307", "dbport|3307|"},
      {"\r\ndbport = 1", "dbport|1|"},
      {"--- . dbuser=x", "dbuser|x|"},
      {"# a comment = 1", "||"},
      {"; another", "||"},
      {" \t-.", "||"},
      {"[dbinfo]", "||dbinfo"},
      {"[never closed", "||never closed"},
      {"{mixed)", "||mixed"},
      {"<a]b>", "||a"},
      {"dbuser", "|dbuser|"},
      {"dbuser other", "|dbuser|"},
      {"dbuser other = val", "dbuser|val|"},
      {"key =   value  ", "key|value  |"},
      {"key =", "key||"},
      {"key=\r\nnext line", "key|next line|"},
      {"key=\nnext", "key|next|"},
      {"key:a=b", "key|a=b|"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = Parse(c.record);
    ASSERT_EQ(1u, got.size()) << c.record;
    EXPECT_EQ(c.expected, got[0]) << c.record;
  }
}

TEST(ConfigFormat, RecordsSplitAtEvery0FWithAFinalRemainder) {
  EXPECT_EQ((std::vector<std::string>{"a|1|", "||", "b|2|"}), Parse("a=1\x0F\x0F\r\nb=2"));
  EXPECT_EQ((std::vector<std::string>{"a|1|", "||sec"}), Parse("a=1\x0F\r\n[sec]\x0F"));
  EXPECT_TRUE(Parse("").empty());
}

TEST(ConfigFormat, LineEndsWithout0FMakeOneRecord) {
  std::vector<std::string> got = Parse("dbuser = a\r\ndbname = b\r\n");
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("dbuser|a\r\ndbname = b\r\n|", got[0]);
}

}  // namespace

namespace {

int Ignore(const char* key, const char* value, const char* section, void*) {
  // Every text handed out is a terminated string inside the buffer.
  return static_cast<int>(strlen(key) + strlen(value) + strlen(section)) < 0;
}

TEST(ConfigFormat, ArbitraryBytesNeverRunPastTheBuffer) {
  const char alphabet[] = "\x0F\r\n =:#;[]{}()<>\t-.ab_0\xff";
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    int n = static_cast<int>(seed % 64);
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      bytes += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    seed = seed * 1103515245u + 12345u;
    CStringBuffer b;
    b.Assign(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(0, ConfigForEachRecord(&b, Ignore, nullptr));
  }
}

}  // namespace
