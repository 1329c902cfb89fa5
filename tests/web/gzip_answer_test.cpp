// The gzip writer of the console's answers: each size inflates back to its
// own bytes, answers from kGzipFastFromBytes on take the fast level and
// smaller ones level 6, and which Accept-Encoding headers allow gzip.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "tests/web/gzip_inflate.h"
#include "web/server/gzip_answer.h"

namespace {

// Rows of a device table, as the devices page repeats them.
std::string PageText(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "<tr data-did=\"" + std::to_string(1000 + i) + "\"><td>host-" + std::to_string(i) +
            ".example.net</td><td>10.0." + std::to_string(i % 256) + ".1</td><td class=\"ok\">Up</td></tr>\n";
  text.resize(size);
  return text;
}

TEST(GzipAnswer, EachSizeInflatesBackAndLargeAnswersTakeTheFastLevel) {
  struct Case {
    size_t size;
    int level;
  };
  const Case cases[] = {{kGzipMinBytes + 1, 6},
                        {kGzipFastFromBytes - 1, 6},
                        {kGzipFastFromBytes, 1},
                        {10u << 20, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(c.level, GzipAnswerLevel(c.size));
    const std::string text = PageText(c.size);
    std::string packed;
    ASSERT_TRUE(GzipCompress(text.data(), text.size(), &packed, GzipAnswerLevel(text.size())));
    // The fast level still packs a page's rows to under an eighth.
    if (c.level == 1) {
      EXPECT_LT(packed.size() * 8, text.size());
    }
    EXPECT_LT(packed.size(), text.size());
    EXPECT_TRUE(Inflate(packed) == text);
  }
}

TEST(GzipAnswer, AcceptEncodingAllowsGzipOnlyWhenItIsListedWithoutQZero) {
  const struct {
    const char* header;
    bool gzip;
  } cases[] = {{"gzip", true},         {"deflate, gzip;q=0.5", true}, {"GZIP", true},  {"*", true},
               {"gzip;q=0", false},    {"deflate, br", false},        {"", false},     {"xgzip", false},
               {"gzip ; q=0.0", false}};
  for (const auto& c : cases) EXPECT_EQ(c.gzip, AcceptEncodingHasGzip(c.header)) << c.header;
  EXPECT_FALSE(AcceptEncodingHasGzip(nullptr));
}

}  // namespace
