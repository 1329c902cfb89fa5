// UTF-8 repair before binding, tail trimming and the bind list index.
#include "storage/utf8_repair.h"

#include <gtest/gtest.h>

#include <string>

#include "service/buffer/string_buffer.h"
#include "storage/dbu/dbu_bind.h"

namespace {

struct RepairCase {
  const char* name;
  std::string in;
  int32_t replaced;
  std::string out;  // empty: unchanged
};

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Repair, ReplacesEachMaximalInvalidSubpart) {
  const RepairCase cases[] = {
      {"lone latin-1 byte", "caf\xE9", 1, "caf" + kFffd},
      {"overlong form", "\xE0\x80\x80", 3, kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", 3, kFffd + kFffd + kFffd},
      {"last before surrogates", "\xED\x9F\xBF", 0, ""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 4, kFffd + kFffd + kFffd + kFffd},
      {"highest code point", "\xF4\x8F\xBF\xBF", 0, ""},
      {"cut euro sign", "x\xE2\x82", 1, "x" + kFffd},
      {"plain ascii", "SELECT 1", 0, ""},
      {"valid mixed", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", 0, ""},
  };
  for (const RepairCase& c : cases) {
    CStringBuffer out;
    const int32_t got = utf8_repair(c.in.data(), static_cast<int32_t>(c.in.size()), &out);
    EXPECT_EQ(c.replaced, got) << c.name;
    int32_t repairedLen = 0;
    EXPECT_EQ(c.replaced, utf8_count_invalid(c.in.data(), static_cast<int32_t>(c.in.size()), &repairedLen)) << c.name;
    if (c.replaced > 0) {
      EXPECT_EQ(c.out, std::string(out.CStr(), static_cast<size_t>(out.Length()))) << c.name;
      EXPECT_EQ(static_cast<int32_t>(c.out.size()), repairedLen) << c.name;
    } else {
      EXPECT_EQ(0, out.Length()) << c.name << ": valid text must not be copied";
    }
  }
}

TEST(Utf8Repair, TrimRemovesOnlyAnIncompleteTail) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc\xE2\x82", "abc"},
      {"abc\xE2\x82\xAC", "abc\xE2\x82\xAC"},
      {"abc\xF0\x9F\x98", "abc"},
      {"abc\xC3", "abc"},
      {"abc", "abc"},
      {"\x80\x80\x80\x80", "\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    utf8_trim_partial_tail(s.data());
    EXPECT_EQ(c.out, std::string(s.c_str())) << c.in;
  }
}

TEST(Utf8Repair, CutTextNeverEndsInAPartialSequence) {
  std::string longText;
  while (longText.size() < 2000) longText += "\xE2\x82\xAC";  // 3-byte euro signs
  char buf[781];
  utf8_copy_cut(buf, longText.c_str(), 780);
  const std::string got(buf);
  EXPECT_LE(got.size(), 780u);
  EXPECT_EQ(0u, got.size() % 3);
  int32_t len = 0;
  EXPECT_EQ(0, utf8_count_invalid(got.data(), static_cast<int32_t>(got.size()), &len));
}

TEST(DbuBindList, AtSeesNodesAddedAfterAnIndexWasBuilt) {
  CDBUBindList list;
  EXPECT_EQ(nullptr, list.At(0));
  list.AddInt64(7);
  ASSERT_NE(nullptr, list.At(0));
  EXPECT_EQ(7, list.At(0)->value);
  list.AddText("two");
  ASSERT_NE(nullptr, list.At(1));
  EXPECT_STREQ("two", list.At(1)->bytes.CStr());
  EXPECT_EQ(nullptr, list.At(2));
  EXPECT_EQ(nullptr, list.At(-1));
  list.Clear();
  EXPECT_EQ(0, list.Count());
  EXPECT_EQ(nullptr, list.At(0));
}

}  // namespace
