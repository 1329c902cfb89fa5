// The tickets controller's reads and actions: the ticket list and one
// ticket as JSON, the CSV export, and the five actions (acknowledge, clear,
// reopen, assign, note), each answering itself. The caller has checked the
// session, the same-origin rule and the route's tier.
// Not here: the pages (tickets_page.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/labels/incident_sensor_label.h"

class CDBU;
class CWebRequest;

struct nv_ticket_row_t {
  int64_t aid = 0;
  int64_t did = 0;
  std::string device;
  std::string primary_address;
  std::string triggered_value;
  std::string severity;
  std::string state;
  int64_t raised_at = 0;
  int64_t acknowledged_at = 0;
  int64_t cleared_at = 0;
  int64_t assigned_to = 0;
  std::string assignee;
  int64_t comment_count = 0;
  std::string unit;
  int64_t held_at = 0;
  std::string message;
  nv_incident_sensor_t sensor;
};

struct nv_ticket_detail_t {
  int64_t aid = 0;
  int64_t did = 0;
  std::string device;
  std::string primary_address;
  std::string triggered_value;
  std::string message;
  std::string severity;
  std::string state;
  int64_t raised_at = 0;
  int64_t acknowledged_at = 0;
  int64_t cleared_at = 0;
  int64_t assigned_to = 0;
  std::string assignee;
  int64_t cleared_by = 0;
  std::string cleared_by_name;
  int64_t archived = 0;
  std::string unit;
  int64_t held_at = 0;
  nv_incident_sensor_t sensor;
};

struct nv_ticket_csv_row_t {
  int64_t aid = 0;
  int64_t raised_at = 0;
  int64_t cleared_at = 0;
  std::string device;
  std::string triggered_value;
  std::string severity;
  std::string state;
  std::string assignee;
  std::string unit;
  std::string message;
  nv_incident_sensor_t sensor;
};

int TicketRowRead(void* user, void* row, const unsigned long* lengths, int columns);
int TicketDetailRowRead(void* user, void* row, const unsigned long* lengths, int columns);
int TicketCsvRowRead(void* user, void* row, const unsigned long* lengths, int columns);

// The name, else the address, else "device #" + did.
std::string TicketDeviceLabel(std::string_view name, std::string_view address, int64_t did);
// {"ok":false,"error":"<code>","message":"<message>"}.
std::string TicketErrorJson(std::string_view code, std::string_view message);
// name = "operator", then the account's display or user name when it has
// one: 1 found, 0 no such account (or uid 0 or less), -1 read failed.
int TicketActorName(CDBU* db, std::string* name, int64_t uid);
// The CSV text of the rows (header line first, every line CR LF).
void WriteTicketsCsv(const std::vector<nv_ticket_csv_row_t>& rows, std::string* out);

// The list answer of a status ("", "all", "archived"): 0, or -1 with the
// failure answer in out when the incidents cannot be read; and the CSV
// text (0, or -1 when the incidents cannot be read).
int BuildTicketsJson(CDBU* db, const std::string& status, std::string* out);
int ReadTicketsCsv(CDBU* db, std::string* out);
// The CSV handed to write in pieces of about kTicketsCsvPieceBytes as its
// rows are read, so that one piece is held at a time (last on the final
// piece; write answers below 0 when its reader is gone: the rows stop
// there). 0 every row written; -1 the
// read failed before any piece was written (nothing was); -2 it failed after
// (the download is incomplete); -3 write refused a piece.
constexpr size_t kTicketsCsvPieceBytes = 64 * 1024;
using TicketsCsvWriteFn = int (*)(void* context, const char* data, size_t length, bool last);
int StreamTicketsCsv(CDBU* db, TicketsCsvWriteFn write, void* context);
// The CSV's one SELECT.
std::string TicketsCsvQuery();

int TicketsJson(CWebRequest* request, CDBU* db);
int TicketsCsv(CWebRequest* request, CDBU* db);
int TicketDetailJson(CWebRequest* request, CDBU* db);

int TicketAck(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int TicketClear(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int TicketReopen(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int TicketAssign(CWebRequest* request, CDBU* db, int64_t uid, const std::string& tier, int64_t now);
int TicketComment(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
