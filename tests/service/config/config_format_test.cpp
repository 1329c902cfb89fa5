// The norvand.cnf record tokenizer: record kinds, value boundaries, the
// 0x0F record separator and the plain line ends of lines typed in an editor.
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

TEST(ConfigFormat, PlainLineEndsEndRecordsAndWrittenLineEndsStayAsTheyWere) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> records;
  } cases[] = {
      // The CR LF after the last 0x0F is a remainder of its own, as ever.
      {"written lines", "[db]\x0F\r\na = 1\x0F\r\nb = \x0F\r\n", {"||db", "a|1|", "b||", "||"}},
      {"typed CR LF lines", "a = 1\r\nb = 2\r\n", {"a|1|", "b|2|"}},
      {"typed LF lines, no last end", "a = 1\nb = 2", {"a|1|", "b|2|"}},
      {"a typed line between written ones", "a = 1\x0F\r\nb = 2\r\nc = 3\x0F\r\n", {"a|1|", "b|2|", "c|3|", "||"}},
      {"a comment ends at its line", "# note = 1\nb = 2\n", {"||", "b|2|"}},
      {"blank and dash lines join the next", "\r\n\r\n---\n  b = 2\n", {"b|2|"}},
      {"trailing blanks kept, CR dropped", "a = x  \r\n", {"a|x  |"}},
      {"a CR alone is no line end", "a = x\ry\x0F", {"a|x\ry|"}},
      {"a key with nothing after it", "key=\r\nnext line\r\n", {"key||", "|next|"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.records, Parse(c.bytes)) << c.what;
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
