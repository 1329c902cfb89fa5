// The ticket list and detail as JSON, and the CSV export.
#include "pages/tickets/tickets_api.h"

#include "alerts/incidents/incident_store.h"
#include "alerts/incidents/incident_texts.h"
#include "web/format/csv_cell.h"
#include "pages/frame/form_read.h"
#include "pages/frame/page_routines.h"
#include "service/text/json_text.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "web/access/audit_trail.h"
#include "web/access/session_table.h"
#include "web/format/value_format.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_request.h"

namespace {

constexpr char kJoins[] =
    " FROM nrvn_s_alert a LEFT JOIN nrvn_s_device d ON d.did=a.did LEFT JOIN nrvn_s_user u ON u.uid=a.assigned_to ";

int Answer(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

void Text(std::string* out, const char* key, std::string_view value, bool first = false) {
  if (!first) *out += ',';
  *out += '"';
  *out += key;
  *out += "\":\"";
  JsonEscapeAppend(out, value);
  *out += '"';
}

void Number(std::string* out, const char* key, int64_t value, bool first = false) {
  if (!first) *out += ',';
  *out += '"';
  *out += key;
  *out += "\":";
  *out += Int64ToText(value);
}


}  // namespace

int TicketRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  nv_ticket_row_t r;
  r.aid = CDBU::ColumnInt64(row, 0);
  r.did = CDBU::ColumnInt64(row, 1);
  r.device = CDBU::ColumnText(row, lengths, 2);
  r.primary_address = CDBU::ColumnText(row, lengths, 3);
  r.triggered_value = CDBU::ColumnText(row, lengths, 4);
  r.severity = CDBU::ColumnText(row, lengths, 5);
  r.state = CDBU::ColumnText(row, lengths, 6);
  r.raised_at = CDBU::ColumnInt64(row, 7);
  r.acknowledged_at = CDBU::ColumnInt64(row, 8);
  r.cleared_at = CDBU::ColumnInt64(row, 9);
  r.assigned_to = CDBU::ColumnInt64(row, 10);
  r.assignee = CDBU::ColumnText(row, lengths, 11);
  r.comment_count = CDBU::ColumnInt64(row, 12);
  r.unit = CDBU::ColumnText(row, lengths, 13);
  r.held_at = CDBU::ColumnInt64(row, 14);
  r.message = CDBU::ColumnText(row, lengths, 15);
  if (columns > 23) ReadIncidentSensor(row, lengths, 16, &r.sensor);
  if (user) static_cast<std::vector<nv_ticket_row_t>*>(user)->push_back(std::move(r));
  return 0;
}

int TicketDetailRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  nv_ticket_detail_t r;
  r.aid = CDBU::ColumnInt64(row, 0);
  r.did = CDBU::ColumnInt64(row, 1);
  r.device = CDBU::ColumnText(row, lengths, 2);
  r.primary_address = CDBU::ColumnText(row, lengths, 3);
  r.triggered_value = CDBU::ColumnText(row, lengths, 4);
  r.message = CDBU::ColumnText(row, lengths, 5);
  r.severity = CDBU::ColumnText(row, lengths, 6);
  r.state = CDBU::ColumnText(row, lengths, 7);
  r.raised_at = CDBU::ColumnInt64(row, 8);
  r.acknowledged_at = CDBU::ColumnInt64(row, 9);
  r.cleared_at = CDBU::ColumnInt64(row, 10);
  r.assigned_to = CDBU::ColumnInt64(row, 11);
  r.assignee = CDBU::ColumnText(row, lengths, 12);
  r.cleared_by = CDBU::ColumnInt64(row, 13);
  r.cleared_by_name = CDBU::ColumnText(row, lengths, 14);
  r.archived = CDBU::ColumnInt64(row, 15);
  r.unit = CDBU::ColumnText(row, lengths, 16);
  r.held_at = CDBU::ColumnInt64(row, 17);
  if (columns > 25) ReadIncidentSensor(row, lengths, 18, &r.sensor);
  if (user) static_cast<std::vector<nv_ticket_detail_t>*>(user)->push_back(std::move(r));
  return 0;
}

int TicketCsvRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  nv_ticket_csv_row_t r;
  r.aid = CDBU::ColumnInt64(row, 0);
  r.device = CDBU::ColumnText(row, lengths, 1);
  r.triggered_value = CDBU::ColumnText(row, lengths, 2);
  r.severity = CDBU::ColumnText(row, lengths, 3);
  r.state = CDBU::ColumnText(row, lengths, 4);
  r.raised_at = CDBU::ColumnInt64(row, 5);
  r.cleared_at = CDBU::ColumnInt64(row, 6);
  r.assignee = CDBU::ColumnText(row, lengths, 7);
  r.unit = CDBU::ColumnText(row, lengths, 8);
  r.message = CDBU::ColumnText(row, lengths, 9);
  if (columns > 17) ReadIncidentSensor(row, lengths, 10, &r.sensor);
  if (user) static_cast<std::vector<nv_ticket_csv_row_t>*>(user)->push_back(std::move(r));
  return 0;
}

std::string TicketDeviceLabel(std::string_view name, std::string_view address, int64_t did) {
  if (!name.empty()) return std::string(name);
  if (!address.empty()) return std::string(address);
  return "device #" + Int64ToText(did);
}

std::string TicketErrorJson(std::string_view code, std::string_view message) {
  std::string out = "{\"ok\":false,\"error\":\"";
  JsonEscapeAppend(&out, code);
  out += "\",\"message\":\"";
  JsonEscapeAppend(&out, message);
  out += "\"}";
  return out;
}

int TicketActorName(CDBU* db, std::string* name, int64_t uid) {
  if (name) *name = "operator";
  if (uid <= 0) return 0;
  if (!db) return -1;
  // The session table holds every signed-in account's name, also while the
  // database cannot be read.
  std::string kept;
  if (const SessionTable* sessions = SessionTable::For(db); sessions && sessions->AccountName(uid, &kept)) {
    if (name && !kept.empty()) *name = kept;
    return 1;
  }
  const std::string sql =
      "SELECT COALESCE(NULLIF(display_name,''), username, '') FROM nrvn_s_user WHERE uid=" + Int64ToText(uid);
  struct Found {
    bool any = false;
    std::string text;
  } found;
  const int rc = CDBU::SelectWithRetry(
      db, sql.c_str(), static_cast<int32_t>(sql.size()),
      [](void* user, void* row, const unsigned long* lengths, int columns) {
        auto* f = static_cast<Found*>(user);
        if (columns > 0 && !f->any) {
          f->any = true;
          f->text = CDBU::ColumnText(row, lengths, 0);
        }
        return 0;
      },
      &found, [](void* user) { *static_cast<Found*>(user) = Found(); });
  if (rc < 0) return -1;
  if (!found.any) return 0;
  if (name && !found.text.empty()) *name = found.text;
  return 1;
}

namespace {

constexpr char kCsvHeader[] = "incident,device,alert,severity,status,assignee,raised_at,cleared_at,sensor,place\r\n";

void AppendCsvLine(const nv_ticket_csv_row_t& r, std::string* out) {
  std::string& o = *out;
  o += "NV-";
  o += Int64ToText(r.aid);
  o += ',';
  o += CsvCell(r.device);
  o += ',';
  o += CsvCell(IncidentFiredText(r.triggered_value, r.message, r.unit));
  o += ',';
  o += r.severity;
  o += ',';
  o += r.state;
  o += ',';
  o += CsvCell(r.assignee);
  o += ',';
  o += Int64ToText(r.raised_at);
  o += ',';
  o += Int64ToText(r.cleared_at);
  o += ',';
  o += CsvCell(IncidentSensorLabel(r.sensor));
  o += ',';
  o += CsvCell(IncidentSensorPlaceText(r.sensor));
  o += "\r\n";
}

// The export written as the rows arrive, so that only the text is held.
struct CsvSink {
  std::string* out;
  std::vector<nv_ticket_csv_row_t> one;
};

int StreamCsvRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* sink = static_cast<CsvSink*>(user);
  sink->one.clear();
  TicketCsvRowRead(&sink->one, row, lengths, columns);
  if (!sink->one.empty()) AppendCsvLine(sink->one.front(), sink->out);
  return 0;
}

void RestartCsv(void* user) {
  auto* sink = static_cast<CsvSink*>(user);
  sink->out->assign(kCsvHeader);
}

// The streamed export: the piece being filled and what was written of it.
struct CsvStream {
  TicketsCsvWriteFn write = nullptr;
  void* context = nullptr;
  std::string piece;
  std::vector<nv_ticket_csv_row_t> one;
  bool written = false;  // a piece went out
  bool broken = false;   // a retry after a piece went out, or write refused
  bool refused = false;
};

bool FlushCsvPiece(CsvStream* s, bool last) {
  if ((s->piece.empty() && !last) || s->broken) return !s->broken;
  if (s->write(s->context, s->piece.data(), s->piece.size(), last) < 0) {
    s->broken = true;
    s->refused = true;
  }
  s->written = true;
  s->piece.clear();
  return !s->broken;
}

int StreamCsvPieceRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* s = static_cast<CsvStream*>(user);
  if (s->broken) return 0;
  s->one.clear();
  TicketCsvRowRead(&s->one, row, lengths, columns);
  if (!s->one.empty()) AppendCsvLine(s->one.front(), &s->piece);
  if (s->piece.size() >= kTicketsCsvPieceBytes) FlushCsvPiece(s, false);
  return 0;
}

// A retry reads every row again: from the start while nothing went out,
// else the export cannot be made whole.
void RestartCsvStream(void* user) {
  auto* s = static_cast<CsvStream*>(user);
  if (s->written) {
    s->broken = true;
    return;
  }
  s->piece.assign(kCsvHeader);
}

}  // namespace

void WriteTicketsCsv(const std::vector<nv_ticket_csv_row_t>& rows, std::string* out) {
  if (!out) return;
  out->reserve(out->size() + 80 + rows.size() * 120);
  *out += kCsvHeader;
  for (const nv_ticket_csv_row_t& r : rows) AppendCsvLine(r, out);
}

int TicketsJson(CWebRequest* request, CDBU* db) {
  if (!db) return Answer(request, "{\"ok\":false,\"error\":\"no_db\"}");
  std::string out;
  if (BuildTicketsJson(db, QueryParamString(request, "status"), &out) < 0) {
    return request->SendJsonStatus(out.data(), static_cast<int>(out.size()), 503, nullptr);
  }
  return Answer(request, out);
}

int BuildTicketsJson(CDBU* db, const std::string& status, std::string* answer) {
  if (!answer) return -1;
  if (!db) {
    *answer = "{\"ok\":false,\"error\":\"no_db\"}";
    return -1;
  }
  std::string sql =
      "SELECT a.aid, a.did, COALESCE(d.display_name,''), COALESCE(d.primary_address,''), "
      "COALESCE(a.triggered_value,''), a.severity, a.state, a.raised_at, COALESCE(a.acknowledged_at,0), "
      "COALESCE(a.cleared_at,0), COALESCE(a.assigned_to,0), COALESCE(NULLIF(u.display_name,''), u.username, ''), "
      "(SELECT COUNT(*) FROM nrvn_s_alert_comment cc WHERE cc.aid=a.aid), COALESCE(pd.unit,''), "
      "COALESCE(a.held_at,0), COALESCE(a.message,''), ";
  sql += IncidentSensorColumnsSql();
  sql += kJoins;
  sql += IncidentSensorJoinsSql();
  sql += " WHERE a.state <> 'suppressed' ";
  sql += status == "archived" ? "AND COALESCE(a.archived,0) = 1 " : "AND COALESCE(a.archived,0) = 0 ";
  if (status != "archived" && status != "all") sql += "AND a.state IN ('active','acknowledged') ";
  sql += "ORDER BY CASE WHEN a.state = 'cleared' THEN 1 ELSE 0 END ASC, CASE a.severity WHEN 'critical' THEN 0 WHEN "
         "'error' THEN 0 WHEN 'warning' THEN 1 WHEN 'info' THEN 2 ELSE 3 END ASC, a.raised_at DESC";
  std::vector<nv_ticket_row_t> rows;
  int64_t open = 0;
  // Neither the list nor its count is ever an empty answer for one that
  // could not be read.
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), TicketRowRead, &rows) < 0 ||
      CDBU::SelectFirstInt64(db,
                             "SELECT COUNT(*) FROM nrvn_s_alert WHERE state IN ('active','acknowledged') AND "
                             "COALESCE(archived,0) = 0",
                             &open) < 0) {
    *answer = DbReadFailureJson(db);
    return -1;
  }
  std::string out;
  out.reserve(64 + rows.size() * 360);
  out += "{\"ok\":true,\"open_count\":" + Int64ToText(open) + ",\"incidents\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const nv_ticket_row_t& r = rows[i];
    if (i > 0) out += ',';
    out += '{';
    Number(&out, "aid", r.aid, true);
    Number(&out, "did", r.did);
    Text(&out, "device", TicketDeviceLabel(r.device, r.primary_address, r.did));
    Text(&out, "title", r.triggered_value);
    Text(&out, "title_text", IncidentFiredText(r.triggered_value, r.message, r.unit));
    Text(&out, "unit", r.unit);
    Text(&out, "severity", r.severity);
    Text(&out, "state", r.state);
    Number(&out, "raised_at", r.raised_at);
    Number(&out, "acknowledged_at", r.acknowledged_at);
    Number(&out, "cleared_at", r.cleared_at);
    Text(&out, "assignee", r.assignee);
    Number(&out, "comments", r.comment_count);
    Text(&out, "sensor", IncidentSensorLabel(r.sensor));
    Text(&out, "place", IncidentSensorPlaceText(r.sensor));
    Number(&out, "dpid", r.sensor.dpid);
    Number(&out, "held_at", r.held_at);
    out += '}';
  }
  out += "]}";
  *answer = std::move(out);
  return 0;
}

std::string TicketsCsvQuery() {
  std::string sql =
      "SELECT a.aid, COALESCE(d.display_name,''), COALESCE(a.triggered_value,''), a.severity, a.state, a.raised_at, "
      "COALESCE(a.cleared_at,0), COALESCE(NULLIF(u.display_name,''), u.username, ''), COALESCE(pd.unit,''), "
      "COALESCE(a.message,''), ";
  sql += IncidentSensorColumnsSql();
  sql += kJoins;
  sql += IncidentSensorJoinsSql();
  sql += " WHERE a.state <> 'suppressed' AND COALESCE(a.archived,0) = 0 ORDER BY a.raised_at DESC";
  return sql;
}

int ReadTicketsCsv(CDBU* db, std::string* out) {
  if (!db || !out) return -1;
  std::string text(kCsvHeader);
  CsvSink sink{&text, {}};
  const std::string sql = TicketsCsvQuery();
  if (CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), StreamCsvRow, &sink, RestartCsv) < 0) {
    return -1;
  }
  *out = std::move(text);
  return 0;
}

int StreamTicketsCsv(CDBU* db, TicketsCsvWriteFn write, void* context) {
  if (!db || !write) return -1;
  CsvStream s;
  s.write = write;
  s.context = context;
  s.piece.reserve(kTicketsCsvPieceBytes + 4096);
  s.piece.assign(kCsvHeader);
  const std::string sql = TicketsCsvQuery();
  const int rc =
      CDBU::SelectWithRetry(db, sql.c_str(), static_cast<int32_t>(sql.size()), StreamCsvPieceRow, &s, RestartCsvStream);
  if (rc < 0 && !s.written) return -1;
  if (rc < 0 || (s.broken && !s.refused)) return -2;
  FlushCsvPiece(&s, true);
  return s.refused ? -3 : 0;
}

namespace {

constexpr const char kCsvDisposition[] = "Content-Disposition: attachment; filename=\"tickets.csv\"";

// The answer the stream writes into: chunks once a first piece is ready
// with more to come; an export of one piece, or for a client without chunks
// (HTTP/1.0) the whole text gathered, goes out whole.
struct CsvAnswer {
  CWebRequest* request = nullptr;
  bool chunked = false;
  bool whole = false;
  std::string text;
};

int WriteCsvAnswer(void* context, const char* data, size_t length, bool last) {
  auto* a = static_cast<CsvAnswer*>(context);
  if (!a->chunked && !a->whole) {
    a->chunked = !last && a->request->BeginChunked("text/csv", kCsvDisposition);
    a->whole = !a->chunked;
  }
  if (a->whole) {
    a->text.append(data, length);
    return 0;
  }
  return a->request->SendChunk(data, length);
}

}  // namespace

int TicketsCsv(CWebRequest* request, CDBU* db) {
  static const char kRefused[] = "The incidents could not be read from the database, so no export was made. Try again.";
  CsvAnswer answer;
  answer.request = request;
  const int rc = StreamTicketsCsv(db, WriteCsvAnswer, &answer);
  if (rc == -1 || (rc == -2 && answer.whole)) {
    LogPrintf("[db] tickets.csv: the incidents could not be read -- the export was refused (HTTP 503)");
    return request->SendHtmlStatus(kRefused, static_cast<int>(sizeof kRefused - 1), 503);
  }
  if (answer.whole) {
    return request->SendFile(answer.text.data(), static_cast<int>(answer.text.size()), "text/csv", kCsvDisposition);
  }
  if (rc == -2) {
    // The head and some rows are out: no last chunk, so the download is
    // seen as incomplete rather than whole.
    LogPrintf("[db] tickets.csv: the incidents could not be read to the end -- the export was cut short");
    return 0;
  }
  if (rc == 0) request->EndChunks();
  return 0;
}

int TicketDetailJson(CWebRequest* request, CDBU* db) {
  if (!db) return Answer(request, "{\"ok\":false,\"error\":\"no_db\"}");
  const int64_t aid = ParseDecimalInt64(QueryParamString(request, "aid"));
  if (aid <= 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_aid\"}");
  std::string sql =
      "SELECT a.aid, a.did, COALESCE(d.display_name,''), COALESCE(d.primary_address,''), "
      "COALESCE(a.triggered_value,''), COALESCE(a.message,''), a.severity, a.state, a.raised_at, "
      "COALESCE(a.acknowledged_at,0), COALESCE(a.cleared_at,0), COALESCE(a.assigned_to,0), "
      "COALESCE(NULLIF(u.display_name,''), u.username, ''), COALESCE(a.cleared_by,0), "
      "COALESCE(NULLIF(cu.display_name,''), cu.username, ''), "
      "COALESCE(a.archived,0), COALESCE(pd.unit,''), COALESCE(a.held_at,0), ";
  sql += IncidentSensorColumnsSql();
  sql += kJoins;
  sql += "LEFT JOIN nrvn_s_user cu ON cu.uid=a.cleared_by ";
  sql += IncidentSensorJoinsSql();
  sql += " WHERE a.aid=" + Int64ToText(aid);
  if (sql.size() >= 1600) return Answer(request, "{\"ok\":false,\"error\":\"query_too_long\"}");
  std::vector<nv_ticket_detail_t> rows;
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), TicketDetailRowRead, &rows) < 0) {
    return SendDbReadFailure(request, db);
  }
  if (rows.empty()) return Answer(request, "{\"ok\":false,\"error\":\"not_found\"}");
  const nv_ticket_detail_t& r = rows.front();
  std::vector<IncidentComment> notes;
  // The notes are part of the answer: none read is not "no notes".
  if (LoadAlertComments(db, &notes, aid) != 0) return SendDbReadFailure(request, db);
  std::string out = "{\"ok\":true,\"incident\":{";
  Number(&out, "aid", r.aid, true);
  Number(&out, "did", r.did);
  Text(&out, "device", TicketDeviceLabel(r.device, r.primary_address, r.did));
  Text(&out, "title", r.triggered_value);
  Text(&out, "title_text", IncidentFiredText(r.triggered_value, r.message, r.unit));
  Text(&out, "unit", r.unit);
  Text(&out, "message", r.message);
  Text(&out, "severity", r.severity);
  Text(&out, "state", r.state);
  Number(&out, "raised_at", r.raised_at);
  Number(&out, "acknowledged_at", r.acknowledged_at);
  Number(&out, "cleared_at", r.cleared_at);
  Text(&out, "assignee", r.assignee);
  Text(&out, "cleared_by", r.cleared_by_name);
  Number(&out, "archived", r.archived);
  Text(&out, "sensor", IncidentSensorLabel(r.sensor));
  Text(&out, "place", IncidentSensorPlaceText(r.sensor));
  Number(&out, "dpid", r.sensor.dpid);
  Number(&out, "held_at", r.held_at);
  out += "},\"comments\":[";
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    Text(&out, "author", notes[i].author.empty() ? std::string("Operator") : notes[i].author, true);
    Text(&out, "body", notes[i].body);
    Number(&out, "created_at", notes[i].created_at);
    out += '}';
  }
  out += "]}";
  return Answer(request, out);
}
