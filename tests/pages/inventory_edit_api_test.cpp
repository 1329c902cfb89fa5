// The inventory editing APIs over a real console, on SQLite and MariaDB:
// groups (create with its subnet and parent checks, subgroups, update with
// its CIDR checks and one transaction, delete moving members up, built-in
// and plain-device ids refused) and devices (delete verdicts, retire and
// un-retire, upstream parents, moves with their renumbering and one
// transaction, devices added by hand).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "inventory/devices/builtin_devices.h"
#include "pages/devices/edit/inventory_edit_api.h"
#include "service/log/log.h"
#include "tests/pages/console_pages_fixture.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Enc(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    if (isalnum(c) || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string S(int64_t v) { return std::to_string(static_cast<long long>(v)); }

class InventoryEdit : public pagestest::ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    mid_ = SignIn("mid");
    senior_ = SignIn("senior");
  }
  int64_t Group(const std::string& name, int64_t parent = 0, int seq = 10) {
    static int serial = 0;
    return Db().Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                       "is_custom, parent_device_id, tree_sequence, node_kind) VALUES ('grp-" + S(++serial) + "-" +
                       name + "', '" + name + "', '', 'discovered', 0, 1, " + S(parent) + ", " + S(seq) + ", 'group')");
  }
  // A discovered device that never gathered data.
  int64_t Plain(const std::string& name, int64_t parent = 0, int seq = 10, const std::string& address = "") {
    const int64_t did = Db().AddDevice(name, address);
    Db().Run("UPDATE nrvn_s_device SET is_monitored=0, status='discovered', parent_device_id=" + S(parent) +
             ", tree_sequence=" + S(seq) + " WHERE did=" + S(did));
    return did;
  }
  int64_t Count(const std::string& sql) { return Db().Scalar(sql); }
  int64_t Audits(const std::string& action) {
    return Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='" + action + "'");
  }
  std::string Rules(int64_t gid) {
    std::string out;
    for (int64_t grid : Ids("SELECT grid FROM nrvn_s_group_rule WHERE gid=" + S(gid) + " ORDER BY grid")) {
      out += Db().Text("SELECT rule_kind FROM nrvn_s_group_rule WHERE grid=" + S(grid)) + "=" +
             Db().Text("SELECT rule_value FROM nrvn_s_group_rule WHERE grid=" + S(grid)) + ";";
    }
    return out;
  }
  std::vector<int64_t> Ids(const std::string& sql) {
    std::vector<int64_t> out;
    CDBU::SelectInt64List(Db().Db(), sql, &out);
    return out;
  }
  std::string P(const std::string& uri, const std::string& form, const std::string& who = "") {
    return Post(uri, who.empty() ? mid_ : who, form).body;
  }
  // Refuses every statement of kind ("DELETE", "UPDATE", "INSERT") on table.
  void Refuse(const std::string& kind, const std::string& table) {
    if (GetParam() == CDBU::kMysql) {
      Db().Run("CREATE TRIGGER nv_test_refuse BEFORE " + kind + " ON " + table +
               " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
    } else {
      Db().Run("CREATE TRIGGER nv_test_refuse BEFORE " + kind + " ON " + table +
               " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }
  }
  void AllowAgain() { Db().Run("DROP TRIGGER nv_test_refuse"); }
  std::string LogPath() { return (fs::temp_directory_path() / ("nv-edit-log-" + S(getpid()) + ".log")).string(); }
  std::string ReadLog(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int64_t Gid(const std::string& body) {
    std::smatch m;
    if (!std::regex_search(body, m, std::regex("\"(?:gid|did)\":(\\d+)"))) return 0;
    return std::stoll(m[1]);
  }

  std::string mid_, senior_;
};

TEST_P(InventoryEdit, GroupCreateChecksNamesSubnetsAndParents) {
  const int64_t groups0 = Count("SELECT COUNT(*) FROM nrvn_s_device WHERE node_kind='group'");
  struct Case {
    std::string form;
    std::string answer;
  };
  std::string face;
  for (int i = 0; i < 200; ++i) face += "\xF0\x9F\x98\x80";
  const int64_t device = Plain("dev");
  const Case refusals[] = {
      {"name=&subnets=10.0.0.0/8", "{\"ok\":false,\"error\":\"name_required\",\"message\":\"Enter a name.\"}"},
      {"name=" + Enc(face), "\"field\":\"group name\""},
      {"name=x&subnets=10.0.0.0/8," + std::string(129, '1'), "\"error\":\"bad_cidr\""},
      {"name=x&subnets=10.0.0.0/8,10.0.0.1",
       "\"message\":\"10.0.0.1 is not a valid CIDR range (expected something like 10.1.0.0/16).\""},
      {"name=x&subnets=" + Enc("0" + std::string(125, '0') + ".0.0.0/8"), "\"error\":\"bad_cidr\""},
      {"name=x&parent=999999",
       "{\"ok\":false,\"error\":\"bad_parent\",\"message\":\"The chosen parent group does not exist: it may have been "
       "removed.\"}"},
      {"name=x&parent=" + S(device),
       "{\"ok\":false,\"error\":\"bad_parent\",\"message\":\"The chosen parent group does not exist: it may have been "
       "removed.\"}"},
      {"name=x&parent=-4",
       "{\"ok\":false,\"error\":\"bad_parent\",\"message\":\"The chosen parent group does not exist: it may have been "
       "removed.\"}"},
  };
  for (const Case& c : refusals) EXPECT_TRUE(Has(P("/api/group/create", c.form), c.answer)) << c.form;
  EXPECT_EQ(groups0, Count("SELECT COUNT(*) FROM nrvn_s_device WHERE node_kind='group'"));

  // A 129-unit piece that is a CIDR text in shape cannot exist; the length
  // check is there for texts of many units, such as a long run of zeros.
  EXPECT_TRUE(Has(P("/api/group/create", "name=x&subnets=" + std::string(120, '0') + "10.0.0.0/8"), "bad_cidr"));

  std::string r = P("/api/group/create", "name=" + std::string(256, 'a'));
  EXPECT_TRUE(Has(r, "{\"ok\":true,\"gid\":")) << r;
  r = P("/api/group/create", "name=Lab&subnets=" + Enc(", ,10.0.0.0/8, ,,"));
  const int64_t lab = Gid(r);
  ASSERT_GT(lab, 0) << r;
  EXPECT_EQ("subnet=10.0.0.0/8;", Rules(lab));
  EXPECT_EQ("created group \"Lab\"",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='rule.create' AND entity_id='" + S(lab) + "'"));

  // A member by subnet moves in; probe and manual rules are stored.
  const int64_t member = Plain("member", 0, 20, "10.9.8.7");
  r = P("/api/group/create", "name=Sub&parent=" + S(lab) + "&pbid=3&manual=" + Enc("0," + S(member) + ",-2"));
  const int64_t sub = Gid(r);
  ASSERT_GT(sub, 0) << r;
  EXPECT_EQ(lab, Count("SELECT parent_device_id FROM nrvn_s_device WHERE did=" + S(sub)));
  EXPECT_EQ("probe=3;manual=" + S(member) + ";", Rules(sub));

  // A refused rule leaves no group behind.
  Refuse("INSERT", "nrvn_s_group_rule");
  const int64_t before = Count("SELECT COUNT(*) FROM nrvn_s_device WHERE node_kind='group'");
  r = P("/api/group/create", "name=Ghost&subnets=10.2.0.0/16");
  EXPECT_TRUE(Has(r, "\"error\":\"create_failed\"")) << r;
  EXPECT_TRUE(Has(r, "Nothing was created: ")) << r;
  EXPECT_EQ(before, Count("SELECT COUNT(*) FROM nrvn_s_device WHERE node_kind='group'"));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_device WHERE display_name='Ghost'"));
  AllowAgain();

  // Subgroups: a parent is required and must be a group.
  EXPECT_TRUE(Has(P("/api/subgroup/create", "name=s&parent=0"), "name_and_parent_required"));
  EXPECT_TRUE(Has(P("/api/subgroup/create", "name=&parent=" + S(lab)), "name_and_parent_required"));
  EXPECT_TRUE(Has(P("/api/subgroup/create", "name=s&parent=" + S(device)), "bad_parent"));
  EXPECT_TRUE(Has(P("/api/subgroup/create", "name=" + Enc(face) + "&parent=" + S(lab)), "\"field\":\"group name\""));
  r = P("/api/subgroup/create", "name=Printers&parent=" + S(lab) + "&dtid=4");
  const int64_t printers = Gid(r);
  ASSERT_GT(printers, 0) << r;
  EXPECT_EQ("devtype=4;", Rules(printers));
  EXPECT_EQ("created subgroup \"Printers\" under " + S(lab),
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE entity_id='" + S(printers) + "'"));
}

TEST_P(InventoryEdit, GroupUpdateAndDelete) {
  const int64_t self = Db().AddSelfDevice();
  const int64_t device = Plain("plain");
  const int64_t g = Group("Core");
  ASSERT_EQ(0, Db().Db()->Insert(("INSERT INTO nrvn_s_group_rule (gid, rule_kind, rule_value, created_at) VALUES (" +
                                  S(g) + ", 'subnet', '10.5.0.0/16', 1)").c_str(), -1, nullptr) < 0 ? 1 : 0);

  const struct {
    std::string subnets;
    bool ok;
  } cidrs[] = {{"10.0.0.0/33", false}, {"10.0.0.0/", false}, {"10.0.0.0/ 8", false}, {"10.0.0.1", false},
               {"10.0.0.256/8", false}, {"1.2.3.4x/8", false}, {"10.0.0.0/8", true}, {"0.0.0.0/0", true}};
  for (const auto& c : cidrs) {
    const std::string r = P("/api/group/update", "gid=" + S(g) + "&name=Core&subnets=" + Enc(c.subnets));
    EXPECT_EQ(c.ok, Has(r, "{\"ok\":true}")) << c.subnets << " " << r;
    if (!c.ok) {
      EXPECT_TRUE(Has(r, "\"error\":\"bad_cidr\"")) << c.subnets << " " << r;
    }
  }
  EXPECT_TRUE(Has(P("/api/group/update", "gid=" + S(g) + "&name=Core&subnets=10.0.0.1"),
                  "\"message\":\"10.0.0.1 is not a valid CIDR range (expected something like 10.1.0.0/16).\""));
  EXPECT_EQ("subnet=0.0.0.0/0;", Rules(g));

  EXPECT_TRUE(Has(P("/api/group/update", "gid=0&name=x"), "gid_required"));
  EXPECT_TRUE(Has(P("/api/group/update", "gid=" + S(g) + "&name="), "name_required"));
  EXPECT_TRUE(Has(P("/api/group/update", "gid=" + S(self) + "&name=x"), "\"error\":\"builtin_group\""));
  EXPECT_TRUE(Has(
      P("/api/group/update", "gid=" + S(device) + "&name=x"),
      "{\"ok\":false,\"error\":\"not_a_group\",\"message\":\"There is no such group: it may have been removed.\"}"));
  EXPECT_TRUE(Has(P("/api/group/delete", "gid=" + S(self)), "\"error\":\"builtin_group\""));
  EXPECT_TRUE(Has(
      P("/api/group/delete", "gid=" + S(device)),
      "{\"ok\":false,\"error\":\"not_a_group\",\"message\":\"There is no such group: it may have been removed.\"}"));
  EXPECT_TRUE(Has(P("/api/group/delete", "gid=-1"), "gid_required"));

  // All kinds at once, then only a name: every rule goes.
  std::string r = P("/api/group/update", "gid=" + S(g) + "&name=Core2&subnets=" + Enc("10.1.0.0/16, 10.2.0.0/16") +
                                              "&pbid=2&dtid=5&manual=" + S(device));
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;
  EXPECT_EQ("subnet=10.1.0.0/16;subnet=10.2.0.0/16;probe=2;devtype=5;manual=" + S(device) + ";", Rules(g));
  EXPECT_TRUE(Has(Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='rule.update' ORDER BY alid DESC"),
                  "(\"Core\" -> \"Core2\", 2 subnet rule(s))"));
  // The manual pin moved the device into the group.
  EXPECT_EQ(g, Count("SELECT parent_device_id FROM nrvn_s_device WHERE did=" + S(device)));

  // A refused delete of a replaced rule keeps the name and the rules, and logs one line.
  const std::string log = LogPath();
  ASSERT_EQ(0, LogOpen(log.c_str(), 0, 0));
  Refuse("DELETE", "nrvn_s_group_rule");
  const int64_t audits = Audits("rule.update");
  r = P("/api/group/update", "gid=" + S(g) + "&name=Renamed&subnets=10.3.0.0/16");
  AllowAgain();
  LogClose();
  EXPECT_TRUE(Has(r, "\"error\":\"save_failed\"")) << r;
  EXPECT_TRUE(Has(r, "\"message\":\"Nothing changed: ")) << r;
  EXPECT_EQ("Core2", Db().Text("SELECT display_name FROM nrvn_s_device WHERE did=" + S(g)));
  EXPECT_EQ("subnet=10.1.0.0/16;subnet=10.2.0.0/16;probe=2;devtype=5;manual=" + S(device) + ";", Rules(g));
  EXPECT_EQ(audits, Audits("rule.update"));
  const std::string text = ReadLog(log);
  fs::remove(log);
  EXPECT_EQ(1u, std::count(text.begin(), text.end(), '\n')) << text;
  EXPECT_TRUE(Has(text, "[group] update of group " + S(g) + " FAILED, nothing changed: removing a replaced rule failed"))
      << text;

  r = P("/api/group/update", "gid=" + S(g) + "&name=Core3");
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;
  EXPECT_EQ("", Rules(g));

  // Delete at the top level: members and subgroups go to the top, rules go.
  const int64_t sub = Group("Inner", g, 5);
  const int64_t inner = Plain("inner", sub, 3);
  Db().Run("INSERT INTO nrvn_s_group_rule (gid, rule_kind, rule_value, created_at) VALUES (" + S(g) +
           ", 'devtype', '9', 1)");
  Db().Run("DELETE FROM nrvn_s_group_rule WHERE rule_kind='manual'");
  Db().Run("UPDATE nrvn_s_device SET parent_device_id=" + S(g) + ", tree_sequence=7 WHERE did=" + S(device));
  r = P("/api/group/delete", "gid=" + S(g));
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_device WHERE did=" + S(g)));
  EXPECT_EQ(0, Count("SELECT parent_device_id FROM nrvn_s_device WHERE did=" + S(sub)));
  EXPECT_EQ(0, Count("SELECT parent_device_id FROM nrvn_s_device WHERE did=" + S(device)));
  EXPECT_EQ(7, Count("SELECT tree_sequence FROM nrvn_s_device WHERE did=" + S(device)));
  EXPECT_EQ(sub, Count("SELECT parent_device_id FROM nrvn_s_device WHERE did=" + S(inner)));
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_group_rule WHERE gid=" + S(g)));
  EXPECT_EQ("deleted group " + S(g) + " (children reparented to its parent)",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='rule.delete'"));
  // A junior may not.
  EXPECT_EQ(403, Post("/api/group/delete", SignIn("junior"), "gid=" + S(sub)).status);
}

TEST_P(InventoryEdit, DeviceLifecycle) {
  const int64_t self = Db().AddSelfDevice();
  const int64_t monitored = Db().AddDevice("watched", "10.0.0.5");
  const int64_t fresh = Plain("fresh");
  const int64_t g = Group("G");

  // Delete needs a senior; a mid gets the gate's refusal.
  EXPECT_EQ(403, Post("/api/device/delete", mid_, "did=" + S(fresh)).status);
  EXPECT_TRUE(Has(P("/api/device/delete", "did=0", senior_), "did_required"));
  std::string r = P("/api/device/delete", "did=" + S(monitored), senior_);
  EXPECT_TRUE(Has(r, "\"error\":\"not_eligible\",\"message\":\"")) << r;
  EXPECT_TRUE(Has(r, "monitored")) << r;
  r = P("/api/device/delete", "did=" + S(g), senior_);
  EXPECT_TRUE(Has(r, "That is a group, not a device. Remove it from the group's own menu.")) << r;
  r = P("/api/device/delete", "did=" + S(fresh), senior_);
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_device WHERE did=" + S(fresh)));
  EXPECT_EQ(1, Audits("device.remove"));
  EXPECT_EQ("deleted device " + S(fresh) + " (never monitored, no stored history)",
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='device.remove'"));

  // Retire and un-retire.
  EXPECT_TRUE(Has(P("/api/device/retire", "did=-1"), "did_required"));
  EXPECT_TRUE(Has(P("/api/device/retire", "did=" + S(self)),
                  "{\"ok\":false,\"error\":\"builtin\",\"message\":\"This is a built-in monitoring device and cannot "
                  "be removed or un-monitored.\"}"));
  EXPECT_TRUE(Has(P("/api/device/retire", "did=" + S(g)),
                  "{\"ok\":false,\"error\":\"retire_failed\",\"message\":\"Nothing changed: only a device of the "
                  "inventory is retired, not a group or one that is gone.\"}"));
  EXPECT_TRUE(Has(P("/api/device/unretire", "did=" + S(monitored)),
                  "{\"ok\":false,\"error\":\"not_retired\",\"message\":\"That device is not retired, so there is "
                  "nothing to restore.\"}"));
  Db().Run("UPDATE nrvn_s_device SET parent_device_id=" + S(g) + " WHERE did=" + S(monitored));
  r = P("/api/device/retire", "did=" + S(monitored));
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;
  EXPECT_EQ(0, Count("SELECT is_monitored FROM nrvn_s_device WHERE did=" + S(monitored)));
  r = P("/api/device/unretire", "did=" + S(monitored));
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;
  EXPECT_EQ(0, Count("SELECT parent_device_id FROM nrvn_s_device WHERE did=" + S(monitored)));
  EXPECT_EQ("discovered", Db().Text("SELECT status FROM nrvn_s_device WHERE did=" + S(monitored)));
  EXPECT_EQ(0, Count("SELECT is_monitored FROM nrvn_s_device WHERE did=" + S(monitored)));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE detail='un-retired device " + S(monitored) +
                     " (still not monitored)'"));

  // Upstream parents.
  const int64_t a = Plain("a"), b = Plain("b");
  EXPECT_TRUE(Has(P("/api/device/setparent", "dids=" + Enc("0,-3") + "&mode=manual&parent=" + S(a)), "no_devices"));
  EXPECT_TRUE(Has(P("/api/device/setparent", "dids=" + S(b) + "&mode=manual&parent=0"), "parent_required"));
  r = P("/api/device/setparent", "dids=" + Enc(S(a) + "," + S(b)) + "&mode=manual&parent=" + S(a));
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_dependency WHERE did=" + S(a)));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_dependency WHERE did=" + S(b)));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE detail='set upstream parent " + S(a) +
                     " on 2 devices'"));
  r = P("/api/device/setparent", "dids=" + S(b) + "&mode=Manual&parent=" + S(a));
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;
  EXPECT_EQ(0, Count("SELECT COUNT(*) FROM nrvn_s_dependency WHERE did=" + S(b)));
  EXPECT_EQ(1, Count("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE detail='restored automatic upstream on 1 device'"));

  // Added by hand.
  EXPECT_TRUE(Has(P("/api/device", "display_name=&primary_address=1.2.3.4"), "name_required"));
  EXPECT_TRUE(Has(P("/api/device", "display_name=x&primary_address=" + std::string(65, '1')),
                  "\"field\":\"device address\""));
  EXPECT_TRUE(Has(P("/api/device", "display_name=x&node_kind=" + std::string(65, 'k')), "\"field\":\"device kind\""));
  EXPECT_TRUE(
      Has(P("/api/device", "display_name=x&primary_address=10.0.0.5"),
          "{\"ok\":false,\"error\":\"address_exists\",\"field\":\"device address\",\"message\":\"A device with this "
          "address already exists"));
  // An address no poll could dial is refused with what is wrong with it;
  // nothing is added.
  const int64_t devices = Count("SELECT COUNT(*) FROM nrvn_s_device");
  const struct {
    const char* address;
    const char* why;  // nullptr: accepted
  } addresses[] = {
      {"999.1.1.1", "it is no IPv4 address: four numbers from 0 to 255, joined by dots"},
      {"10.0.0.1; rm -rf /", "a host name holds only letters, digits, '-', '_' and dots (no blanks or other signs)"},
      {"10.0.0", "it is no IPv4 address: four numbers from 0 to 255, joined by dots"},
      {"host..example", "a host name has no empty part between dots"},
      {"-router", "no part of a host name begins or ends with '-'"},
      {"fe80::zz", "it holds a ':' but is no IPv6 address"},
      {"fe80::1%", "its zone after '%' is empty"},
      {"10.0.0.77", nullptr},
      {"fe80::1%eth0", nullptr},
      {"[2001:db8::7]", nullptr},
      {"core-sw_2.example.org.", nullptr},
  };
  int64_t added = 0;
  for (const auto& a : addresses) {
    const std::string got = P("/api/device", "display_name=A&primary_address=" + Enc(a.address));
    if (!a.why) {
      EXPECT_TRUE(Has(got, "{\"ok\":true,")) << a.address << ": " << got;
      ++added;
      continue;
    }
    EXPECT_EQ("{\"ok\":false,\"error\":\"bad_address\",\"field\":\"device address\",\"message\":\"The address \\\"" +
                  std::string(a.address) + "\\\" cannot be dialled: " + a.why +
                  ". Enter an IPv4 or IPv6 address or a host name, or leave it empty. Nothing was added.\"}",
              got);
  }
  EXPECT_EQ(devices + added, Count("SELECT COUNT(*) FROM nrvn_s_device"));
  r = P("/api/device", "display_name=" + Enc("Lab \"one\"") + "&primary_address=10.7.7.7&node_kind=&is_custom=1");
  EXPECT_TRUE(Has(r, "\"display_name\":\"Lab \\\"one\\\"\",\"primary_address\":\"10.7.7.7\",\"node_kind\":\"device\","
                     "\"status\":\"discovered\",\"is_custom\":1,\"parent_device_id\":0}"))
      << r;
  const int64_t top = Count("SELECT MAX(tree_sequence) FROM nrvn_s_device WHERE parent_device_id=0 AND did<>" +
                            S(Gid(r)) + " AND COALESCE(guid,'') <> '" + kRetiredGroupGuid + "'");
  EXPECT_EQ(top + 1, Count("SELECT tree_sequence FROM nrvn_s_device WHERE did=" + S(Gid(r))));
  const std::string one = P("/api/device", "display_name=n1");
  const std::string two = P("/api/device", "display_name=n2");
  ASSERT_TRUE(Has(one, "\"ok\":true") && Has(two, "\"ok\":true")) << one << two;
  const std::string g1 = Db().Text("SELECT guid FROM nrvn_s_device WHERE did=" + S(Gid(one)));
  const std::string g2 = Db().Text("SELECT guid FROM nrvn_s_device WHERE did=" + S(Gid(two)));
  EXPECT_NE(g1, g2);
  EXPECT_TRUE(std::regex_match(g1, std::regex("manual-\\d+-\\d+"))) << g1;
  EXPECT_EQ("added device \"n1\" ()", Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE entity_id='" +
                                                 S(Gid(one)) + "' AND action='device.add'"));
}

TEST_P(InventoryEdit, MovesRenumberAndWriteInOneTransaction) {
  const int64_t self = Db().AddSelfDevice();
  const int64_t g = Group("G", 0, 100);
  const int64_t c1 = Plain("c1", g, 1), c2 = Plain("c2", g, 2), c3 = Plain("c3", g, 3);
  const int64_t sub = Group("S", g, 4);
  const int64_t loose = Plain("loose", 0, 200);

  EXPECT_TRUE(Has(P("/api/device/move", "did=0&dest_parent_id=" + S(g)), "bad_did"));
  EXPECT_TRUE(Has(P("/api/device/move", "did=" + S(self) + "&dest_parent_id=" + S(g)), "\"error\":\"builtin_device\""));
  EXPECT_TRUE(Has(P("/api/device/move", "did=" + S(g) + "&dest_parent_id=" + S(sub) + "&position=0"),
                  "{\"ok\":false,\"error\":\"move_rejected\",\"message\":\"That move is not possible: a group cannot "
                  "go into itself or below one of its own members.\"}"));
  EXPECT_TRUE(Has(P("/api/device/move", "did=" + S(loose) + "&dest_parent_id=999999"), "move_rejected"));
  EXPECT_TRUE(Has(P("/api/device/move", "did=" + S(loose) + "&dest_parent_id=0&position=-1"), "move_rejected"));

  // Position 99 among four children: last.
  std::string r = P("/api/device/move", "did=" + S(loose) + "&dest_parent_id=" + S(g) + "&position=99");
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;
  EXPECT_EQ((std::vector<int64_t>{c1, c2, c3, sub, loose}),
            Ids("SELECT did FROM nrvn_s_device WHERE parent_device_id=" + S(g) + " ORDER BY tree_sequence"));
  EXPECT_EQ("moved device " + S(loose) + " under " + S(g),
            Db().Text("SELECT detail FROM nrvn_s_audit_log WHERE action='device.update' ORDER BY alid DESC"));

  // To its own place: no row is written (every UPDATE is refused, yet ok).
  Refuse("UPDATE", "nrvn_s_device");
  r = P("/api/device/move", "did=" + S(c2) + "&dest_parent_id=" + S(g) + "&position=1");
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;

  // A move that must write fails whole: nothing changes, no audit row, one log line.
  const std::string log = LogPath();
  ASSERT_EQ(0, LogOpen(log.c_str(), 0, 0));
  const int64_t audits = Audits("device.update");
  r = P("/api/device/move", "did=" + S(c1) + "&dest_parent_id=" + S(g) + "&position=4");
  AllowAgain();
  LogClose();
  EXPECT_TRUE(Has(r, "\"error\":\"save_failed\",\"message\":\"Nothing changed: ")) << r;
  EXPECT_EQ(audits, Audits("device.update"));
  EXPECT_EQ((std::vector<int64_t>{c1, c2, c3, sub, loose}),
            Ids("SELECT did FROM nrvn_s_device WHERE parent_device_id=" + S(g) + " ORDER BY tree_sequence"));
  const std::string text = ReadLog(log);
  fs::remove(log);
  EXPECT_TRUE(Has(text, "[device] move of device " + S(c1) + " FAILED, nothing changed: ")) << text;
  EXPECT_EQ(1u, std::count(text.begin(), text.end(), '\n')) << text;

  // No room between two siblings above 200,000,000: the list is renumbered
  // and read back in the new order, each sequence distinct.
  const int64_t h = Group("H", 0, 300);
  const int64_t x = Plain("x", h, 200000001), y = Plain("y", h, 200000002), z = Plain("z", 0, 400);
  r = P("/api/device/move", "did=" + S(z) + "&dest_parent_id=" + S(h) + "&position=1");
  EXPECT_TRUE(Has(r, "{\"ok\":true}")) << r;
  EXPECT_EQ((std::vector<int64_t>{x, z, y}),
            Ids("SELECT did FROM nrvn_s_device WHERE parent_device_id=" + S(h) + " ORDER BY tree_sequence"));
  const std::vector<int64_t> seqs =
      Ids("SELECT tree_sequence FROM nrvn_s_device WHERE parent_device_id=" + S(h) + " ORDER BY tree_sequence");
  EXPECT_EQ(3u, std::set<int64_t>(seqs.begin(), seqs.end()).size());
}

// Moves from several console connections at once: each one reads the tree
// and writes the siblings it renumbered as one step, so no move writes
// numbers from a tree another move has already changed. Afterwards every
// device is still in the tree and no two siblings share a number.
TEST_P(InventoryEdit, ConcurrentMovesLeaveDistinctSiblingNumbers) {
  const int64_t a = Group("A", 0, 100), b = Group("B", 0, 200);
  std::vector<int64_t> devices;
  for (int i = 0; i < 12; ++i) devices.push_back(Plain("m" + S(i), i % 2 ? a : b, i + 1));
  constexpr int kThreads = 4, kMoves = 30;
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t seed = 2654435761u * static_cast<uint32_t>(t + 1);
      for (int i = 0; i < kMoves; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int64_t did = devices[(seed >> 8) % devices.size()];
        const int64_t dest = (seed >> 4) & 1 ? a : b;
        const std::string r = P("/api/device/move", "did=" + S(did) + "&dest_parent_id=" + S(dest) +
                                                        "&position=" + S((seed >> 16) % 8));
        if (!Has(r, "{\"ok\":true}")) failed.fetch_add(1);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(12, Count("SELECT COUNT(*) FROM nrvn_s_device WHERE parent_device_id IN (" + S(a) + "," + S(b) + ")"));
  for (int64_t parent : {a, b}) {
    const std::vector<int64_t> seqs =
        Ids("SELECT tree_sequence FROM nrvn_s_device WHERE parent_device_id=" + S(parent));
    EXPECT_EQ(seqs.size(), std::set<int64_t>(seqs.begin(), seqs.end()).size()) << "under " << parent;
  }
}

NV_ENGINE_DIALECTS(InventoryEdit);

TEST(InventoryEditText, CidrTextsAndSubnetPieces) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"10.1.0.0/16", true}, {"0.0.0.0/0", true},    {"255.255.255.255/32", true}, {"10.0.0.0/033", false},
               {"10.0.0.0/33", false}, {"10.0.0.0/", false},   {"10.0.0.0/ 8", false},       {"10.0.0.1", false},
               {"10.0.0/8", false},    {"a.b.c.d/8", false},   {" 10.0.0.0/8", false},       {"10.0.0.0/8/8", false},
               {"-1.0.0.0/8", false},  {"10.0.0.256/8", false}, {"", false},                  {"/8", false}};
  for (const auto& c : cases) EXPECT_EQ(c.ok, IsCidrText(c.text)) << c.text;
  EXPECT_EQ((std::vector<std::string>{"10.0.0.0/8"}), SplitSubnetField(", ,10.0.0.0/8, ,,"));
  EXPECT_EQ((std::vector<std::string>{"\ta", "b"}), SplitSubnetField("\ta , b"));
  EXPECT_TRUE(SplitSubnetField("").empty());
  EXPECT_NE(NextManualDeviceGuid(5), NextManualDeviceGuid(5));
}

}  // namespace
