// CWGUIModelViewControllerNV_Tickets: the tickets controller. It serves the
// ticket queue and ticket detail pages, the ticket list and detail as JSON,
// the CSV export, the page script, and the five ticket actions
// (acknowledge, clear, reopen, assign, note). Every request is checked for
// a sign-in, the actions for their tier, and dispatched on the exact URI
// (tickets_routes.h); its time is logged. No state of its own.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/controller.h"

class CDBU;
class CDBUHolder;
class CWebRequest;

class CWGUIModelViewControllerNV_Tickets : public CWGUIModelViewController {
 public:
  using DatabaseFn = CDBU* (*)(void* context);
  using ClockFn = int64_t (*)();

  explicit CWGUIModelViewControllerNV_Tickets(CDBUHolder* holder) : holder_(holder) {}
  // The product database as it is now (null while not connected); without
  // it, the holder's.
  void SetDatabaseSource(DatabaseFn fn, void* context) {
    database_ = fn;
    context_ = context;
  }
  void SetClock(ClockFn clock) { clock_ = clock; }
  // eventalertmaxage: how long the poll cycle keeps an event incident such
  // as the network all-clear open (0: until cleared), which its ticket tells.
  void SetEventAlertMaxAge(int64_t seconds) { eventAlertMaxAge_ = seconds; }
  int ProcessInput(CWebRequest* request) override;

 private:
  CDBU* Database() const;
  int64_t Now() const;
  int Page(CWebRequest* request, CDBU* db, int64_t uid, const std::string& tier, bool detail);

  CDBUHolder* holder_ = nullptr;
  DatabaseFn database_ = nullptr;
  void* context_ = nullptr;
  ClockFn clock_ = nullptr;
  int64_t eventAlertMaxAge_ = 3600;
};
