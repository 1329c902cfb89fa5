// The audit trail against a real SQLite product database: one row per
// write, clipped details, refusals, and the settings page's table body with
// every value escaped.
#include <gtest/gtest.h>

#include "tests/web/access/signin_fixture.h"
#include "web/access/audit_trail.h"

using signintest::kPwHash;
using signintest::SchemaDb;

TEST(SigninAudit, EachWriteStoresOneRow) {
  SchemaDb db("audit");
  const int64_t uid = db.AddUser("ann", kPwHash, 1, "", 0, "Ann O'Neil");
  EXPECT_EQ(0, AuditLogWrite(db.get(), "token.create", uid, "token", "7", "name=ci", 1000));
  EXPECT_EQ(0, AuditLogWrite(db.get(), "settings.save", uid, nullptr, "", "", 1001));
  auto rows = db.Rows("SELECT uid, action, entity_type, entity_id, detail, ts FROM nrvn_s_audit_log ORDER BY alid");
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ((AccessRow{std::to_string(uid), "token.create", "token", "7", "name=ci", "1000"}), rows[0]);
  EXPECT_EQ((AccessRow{std::to_string(uid), "settings.save", "", "", "", "1001"}), rows[1]);
  EXPECT_EQ(-1, AuditLogWrite(db.get(), "x", 0, nullptr, "", "", 1));  // the service never writes uid 0
  EXPECT_EQ(-1, AuditLogWrite(db.get(), "", uid, nullptr, "", "", 1));
  EXPECT_EQ(-1, AuditLogWrite(nullptr, "x", uid, nullptr, "", "", 1));
  EXPECT_EQ(2, db.Count("SELECT COUNT(*) FROM nrvn_s_audit_log"));
  // A refused insert ends in the log, not as success.
  db.Exec("DROP TABLE nrvn_s_audit_log");
  EXPECT_EQ(-1, AuditLogWrite(db.get(), "x", uid, nullptr, "", "", 1));
}

TEST(SigninAudit, DetailIsClippedAtWholeCharacters) {
  EXPECT_EQ(std::string(1000, 'a'), ClipAuditDetail(std::string(1000, 'a')));
  EXPECT_EQ(std::string(1000, 'a') + "...", ClipAuditDetail(std::string(1001, 'a')));
  const std::string split = std::string(999, 'a') + "\xC3\xA9" + "tail";  // bytes 999 and 1000 are one character
  EXPECT_EQ(std::string(999, 'a') + "...", ClipAuditDetail(split));
  const std::string euro = std::string(998, 'a') + "\xE2\x82\xAC" + "b";
  EXPECT_EQ(std::string(998, 'a') + "...", ClipAuditDetail(euro));
}

TEST(SigninAudit, PageRowsAreEscapedAndNamed) {
  SchemaDb db("auditpage");
  std::string html;
  ASSERT_EQ(0, RenderAuditRows(db.get(), &html));
  EXPECT_EQ("<tr><td colspan=\"5\" class=\"mut\">No configuration changes recorded yet.</td></tr>", html);

  const int64_t named = db.AddUser("ann", kPwHash, 1, "", 0, "Ann <b>O'Neil</b>");
  const int64_t dir = db.AddUser("diruser", "", 1, "", 1, "");
  ASSERT_EQ(0, AuditLogWrite(db.get(), "device.edit", named, "device", "12", "<script>alert('x')</script> & more", 300));
  ASSERT_EQ(0, AuditLogWrite(db.get(), "rule.save", dir, nullptr, "9", "", 200));
  ASSERT_EQ(0, AuditLogWrite(db.get(), "probe.add", dir, "probe", "", "", 100));
  db.Exec("INSERT INTO nrvn_s_audit_log (uid, action, entity_type, entity_id, detail, ts) "
          "VALUES (0, 'panel.set', '', '', 'from the panel', 0)");
  ASSERT_EQ(0, RenderAuditRows(db.get(), &html));
  EXPECT_EQ(std::string::npos, html.find("<script>"));
  EXPECT_EQ(std::string::npos, html.find("<b>"));
  EXPECT_NE(std::string::npos,
            html.find("<td>Ann &lt;b&gt;O&#39;Neil&lt;/b&gt;</td><td><code>device.edit</code></td>"
                      "<td class=\"mut\">device 12</td><td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more</td></tr>"))
      << html;
  // Newest first; a directory account without a display name shows its uid.
  const size_t edit = html.find("device.edit"), rule = html.find("rule.save"), probe = html.find("probe.add"),
               panel = html.find("panel.set");
  EXPECT_LT(edit, rule);
  EXPECT_LT(rule, probe);
  EXPECT_LT(probe, panel);
  EXPECT_NE(std::string::npos, html.find("<td>uid " + std::to_string(dir) + "</td><td><code>rule.save</code></td>"
                                         "<td class=\"mut\">9</td>"));
  EXPECT_NE(std::string::npos, html.find("<code>probe.add</code></td><td class=\"mut\">probe</td>"));
  EXPECT_NE(std::string::npos, html.find("<tr><td class=\"mut\">\xE2\x80\x94</td><td>Control panel</td><td><code>panel.set"
                                         "</code></td><td class=\"mut\">\xE2\x80\x94</td>"))
      << html;
  EXPECT_EQ(-1, RenderAuditRows(nullptr, &html));
  EXPECT_EQ("", html);
}

TEST(SigninAudit, PageShowsAtMostTheNewest200) {
  SchemaDb db("audit200");
  const int64_t uid = db.AddUser("ann", kPwHash, 1, "", 0);
  db.Exec("BEGIN");
  for (int i = 1; i <= 205; ++i) {
    db.Exec("INSERT INTO nrvn_s_audit_log (uid, action, entity_type, entity_id, detail, ts) VALUES (" +
            std::to_string(uid) + ", 'a" + std::to_string(i) + "x', '', '', '', " + std::to_string(1000 + i) + ")");
  }
  db.Exec("COMMIT");
  std::string html;
  ASSERT_EQ(0, RenderAuditRows(db.get(), &html));
  size_t rows = 0;
  for (size_t at = html.find("<tr>"); at != std::string::npos; at = html.find("<tr>", at + 1)) ++rows;
  EXPECT_EQ(200u, rows);
  EXPECT_NE(std::string::npos, html.find("a205x"));
  EXPECT_EQ(std::string::npos, html.find("a5x"));
}

TEST(SigninAudit, EscapesEveryHtmlSpecialCharacter) {
  EXPECT_EQ("&amp;&lt;&gt;&quot;&#39;x\xC3\xA9", HtmlEscapeFull("&<>\"'x\xC3\xA9"));
  EXPECT_EQ("-9223372036854775808", Int64ToText(INT64_MIN));
}
