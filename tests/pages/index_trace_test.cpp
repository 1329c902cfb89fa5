// The index controller's console trace over a request built in memory: names
// of query variables and form fields are shown with their value lengths but
// never their values, control bytes in names cannot start a line of their
// own, long names are cut, and "oid" is read as a number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pages/index/index_trace.h"
#include "web/server/web_request.h"

namespace {

TEST(IndexTrace, NamesOnlyAndNoForgedLines) {
  CWebRequest r;
  r.SetLine("/api/push", "POST", 40, 3, nullptr);
  char query[] = "t=wall-secret-value&x%0Aforged=1";
  r.SplitQuery(query);
  const std::string body = "token=push-secret-0123456789&value=12.5&" + std::string(80, 'n') + "=1";
  r.ParseUrlencodedForm(body.data(), body.size());
  const std::string out = IndexConsoleTrace(&r);
  EXPECT_EQ(0u, out.find("\nCWGUIModelViewControllerNV_Index::ProcessInput()\nmethod: 2; url: /api/push; ip: \n"
                         "contentlength: 40; headercount: 3; querykeyvaluepairs: 2\nquery: t\nquery: x?forged\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("form: token (22 bytes)\nform: value (4 bytes)\nform: " + std::string(64, 'n') +
                                        "... (1 bytes)\n"))
      << out;
  EXPECT_EQ(std::string::npos, out.find("secret")) << out;
  EXPECT_EQ(std::string::npos, out.find("12.5")) << out;
  EXPECT_EQ(std::string::npos, out.find("\nforged")) << out;

  CWebRequest home;
  home.SetLine("/", "GET", 0, 1, nullptr);
  char q2[] = "oid=42x";
  home.SplitQuery(q2);
  EXPECT_EQ("Object ID to serve: 42\n", IndexObjectIdTrace(&home));
  CWebRequest none;
  none.SetLine("/", "GET", 0, 1, nullptr);
  EXPECT_EQ("", IndexObjectIdTrace(&none));
}

}  // namespace
