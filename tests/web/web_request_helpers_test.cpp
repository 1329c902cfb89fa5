// The request frame's small helpers: timing line, failure sentence, group
// walk, TLS and client-library one-time initialisation, and the release of
// form data and server options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/buffer/string_buffer.h"
#include "web/server/request_timing.h"
#include "web/server/tls_init.h"
#include "web/server/web_request.h"
#include "web/server/web_server.h"

namespace {

uint64_t gNow = 0;
uint64_t FakeTicks() { return gNow; }

TEST(RequestTiming, LineShowsElapsedStatusMethodAndUriAndNothingWithoutRequest) {
  CWebRequest rq;
  rq.SetLine("/api/status", "post", 0, 3, nullptr);
  testing::internal::CaptureStdout();
  gNow = 5000;
  {
    nv_request_timing_t mark(&rq, FakeTicks);
    gNow = 5042;
  }
  {
    nv_request_timing_t none(nullptr, FakeTicks);
  }
  CWebRequest other;
  other.SetLine("/x", "PUT", -4, 0, nullptr);
  { nv_request_timing_t mark(&other, FakeTicks); }
  EXPECT_EQ("[req] 42ms 0 POST /api/status\n[req] 0ms 0 ? /x\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(0, other.ContentLength());
}

TEST(DbFailureSentence, HealthyAndLostConnection) {
  EXPECT_EQ("Nothing was saved: disk full. Try again", DbFailureSentence("Nothing was saved: ", "disk full", false));
  EXPECT_EQ(". Try again", DbFailureSentence("", "", false));
  EXPECT_EQ("the connection to the database was lost while the change was being stored - reload the page to see "
            "whether it was stored before trying again",
            DbFailureSentence("Nothing was saved: ", "", true));
  EXPECT_EQ("server gone - reload the page to see whether it was stored before trying again",
            DbFailureSentence("Nothing was saved: ", "server gone", true));
}

TEST(GroupWalk, StopsSixtyFourLevelsBelowTheStartAndEndsCycles) {
  std::map<int64_t, std::vector<int64_t>> members, children;
  for (int64_t g = 0; g < 70; ++g) {
    members[g] = {1000 + g};
    children[g] = {g + 1};
  }
  std::set<int64_t> m, gs;
  CollectGroupDescendants(members, children, 0, 0, &m, &gs);
  EXPECT_EQ(65u, gs.size());
  EXPECT_EQ(65u, m.size());
  EXPECT_TRUE(m.count(1064));
  EXPECT_FALSE(m.count(1065));

  std::map<int64_t, std::vector<int64_t>> loop = {{1, {2}}, {2, {1}}};
  std::set<int64_t> m2, g2;
  CollectGroupDescendants({}, loop, 1, 0, &m2, &g2);
  EXPECT_EQ((std::set<int64_t>{1, 2}), g2);
}

TEST(TlsInit, LockingInstallsOnceAndInitAfterCivetwebRunsNoInitialisation) {
  {
    CWebServer server;  // initialises civetweb's library with TLS
    OpenSslInitOnce();
  }
  EXPECT_EQ(0, OpenSslInitRuns());
  OpenSslInitOnce();
  EXPECT_EQ(0, OpenSslInitRuns());
  int first = OpenSslInstallLocking();
  EXPECT_EQ(0, OpenSslInstallLocking());
  EXPECT_EQ(1, first);
}

int gDbInits = 0;
bool gDbThrow = true;
void DbInit() {
  ++gDbInits;
  if (gDbThrow) {
    gDbThrow = false;
    throw std::runtime_error("client library missing");
  }
}

TEST(TlsInit, DbClientLibrariesInitialiseOnceAndRetryAfterAnException) {
  DbClientLibrariesInitOnce();  // nothing registered: nothing runs, nothing is used up
  SetDbClientLibrariesInit(DbInit);
  EXPECT_THROW(DbClientLibrariesInitOnce(), std::runtime_error);
  DbClientLibrariesInitOnce();
  DbClientLibrariesInitOnce();
  EXPECT_EQ(2, gDbInits);
}

TEST(FormData, FreeReleasesUploadsAndFieldsAndEmptiesTheTree) {
  CWebRequest rq;
  int created = -1;
  auto* f = rq.FindFormField("b", true, &created);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, created);
  f->value.Append("12345678901234567890", 20);
  rq.FindFormField("a", true, &created);
  EXPECT_EQ(f, rq.FindFormField("b", true, &created));
  EXPECT_EQ(0, created);
  EXPECT_EQ(nullptr, rq.FindFormField("B", false, &created));
  char buf[16];
  EXPECT_EQ(0, rq.FormVar("b", buf, sizeof(buf)));
  EXPECT_STREQ("123456789012345", buf);
  auto* up = new WebUploadRecord;
  up->data.Append("xyz", 3);
  rq.Form()->uploads.PushBack(up);
  FormFieldListFree(rq.Form());
  EXPECT_EQ(0, rq.Form()->fields.Count());
  EXPECT_EQ(0, rq.Form()->uploads.Count());
  EXPECT_EQ(nullptr, rq.Form()->root);
  EXPECT_EQ(-1, rq.FormVar("b", buf, sizeof(buf)));
}

TEST(FormData, FormVarToBufferCopiesTheWholeValueAcrossChunks) {
  CWebRequest rq;
  std::string big(2500, 'x');
  big[1024] = 'y';
  rq.FindFormField("big", true, nullptr)->value.Append(big.data(), static_cast<uint32_t>(big.size()));
  rq.FindFormField("empty", true, nullptr);
  CStringBuffer out;
  EXPECT_EQ(0, rq.FormVarToBuffer("big", &out));
  EXPECT_EQ(big, std::string(out.CStr(), static_cast<size_t>(out.Length())));
  EXPECT_EQ(-1, rq.FormVarToBuffer("empty", &out));
  EXPECT_EQ(0, out.Length());
  EXPECT_EQ(-1, rq.FormVarToBuffer("absent", &out));
}

int Depth(const nv_form_data_t::FormField* n) {
  return n ? 1 + std::max(Depth(n->left), Depth(n->right)) : 0;
}

TEST(FormData, ManySortedNamesKeepTheTreeShallow) {
  // Names arriving in order would make a plain search tree a list.
  CWebRequest rq;
  char name[16];
  for (int i = 0; i < 20000; ++i) {
    snprintf(name, sizeof(name), "f%06d", i);
    ASSERT_NE(nullptr, rq.FindFormField(name, true, nullptr));
  }
  EXPECT_EQ(20000, rq.Form()->fields.Count());
  EXPECT_NE(nullptr, rq.FindFormField("f019999", false, nullptr));
  EXPECT_STREQ("f000000", rq.Form()->fields.First()->name);
  EXPECT_LT(Depth(rq.Form()->root), 100);  // a plain search tree would be 20000 deep
}

}  // namespace
