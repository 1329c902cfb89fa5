// The console of the ticket tests: the page-test console with the tickets
// controller registered for its eleven routes as the start-up registers
// them, a fixed clock, and seeds for devices, incidents and notes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pages/tickets/tickets_controller.h"
#include "pages/tickets/tickets_routes.h"
#include "storage/dbu/dbu.h"
#include "tests/pages/console_pages_fixture.h"

namespace ticketstest {

constexpr int64_t kNow = 1760000000;

inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct Incident {
  int64_t did = 1;
  const char* severity = "critical";
  const char* state = "active";
  const char* value = "";
  const char* message = "";
  int64_t raised = kNow - 600;
  int archived = 0;
  int64_t cleared = 0;
  int64_t clearedBy = 0;
};

class TicketsPages : public pagestest::ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    tickets_.SetDatabaseSource(
        [](void* c) {
          auto* self = static_cast<TicketsPages*>(c);
          return self->noDb_ ? nullptr : self->Db().Db();
        },
        this);
    tickets_.SetClock([] { return kNow; });
    size_t n = 0;
    const nv_tickets_route_t* r = TicketsRoutes(&n);
    for (size_t i = 0; i < n; ++i) server_->AddHandler(r[i].uri, &tickets_, TicketsRouteAccess(r[i]));
  }
  int64_t Int(const std::string& sql) {
    int64_t v = -1;
    CDBU::SelectFirstInt64(Db().Db(), sql, &v);
    return v;
  }
  std::string Text(const std::string& sql) {
    std::string v;
    CDBU::SelectFirstText(Db().Db(), sql, &v);
    return v;
  }
  void Exec(const std::string& sql) {
    ASSERT_GE(Db().Db()->Update(sql.c_str(), -1), 0) << sql << Db().Db()->LastErrorText();
  }
  static std::string Q(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  void Device(int64_t did, const std::string& name, const std::string& address = "") {
    Exec("INSERT INTO nrvn_s_device (did, guid, display_name, primary_address, status, is_monitored, is_custom) "
         "VALUES (" + std::to_string(did) + ", 'g-" + std::to_string(did) + "', " + Q(name) + ", " + Q(address) +
         ", 'up', 1, 0)");
  }
  int64_t Add(const Incident& i) {
    Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, archived, "
         "cleared_at, cleared_by) VALUES (" + std::to_string(i.did) + ", 0, " + Q(i.severity) + ", " + Q(i.state) +
         ", " + Q(i.value) + ", " + Q(i.message) + ", " + std::to_string(i.raised) + ", " +
         std::to_string(i.archived) + ", " + (i.cleared > 0 ? std::to_string(i.cleared) : std::string("NULL")) +
         ", " + (i.clearedBy > 0 ? std::to_string(i.clearedBy) : std::string("NULL")) + ")");
    return Int("SELECT MAX(aid) FROM nrvn_s_alert");
  }
  void Note(int64_t aid, const std::string& author, const std::string& body, int64_t at) {
    Exec("INSERT INTO nrvn_s_alert_comment (aid, author, body, created_at) VALUES (" + std::to_string(aid) + ", " +
         Q(author) + ", " + Q(body) + ", " + std::to_string(at) + ")");
  }
  int64_t Uid(const std::string& tier) {
    return Int("SELECT uid FROM nrvn_s_user WHERE username='" + tier + "-user'");
  }

  CWGUIModelViewControllerNV_Tickets tickets_{nullptr};
  bool noDb_ = false;  // the controller sees no database
};

}  // namespace ticketstest
