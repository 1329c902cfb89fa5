// The flows write handlers' shared reply, name and row helpers.
#include "pages/flows/flow_reply_helpers.h"

#include <vector>

#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "web/server/request_timing.h"

namespace {

int KeepFirstText(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* name = static_cast<std::pair<bool, std::string>*>(user);
  if (columns >= 1 && !name->first) {
    name->first = true;
    name->second = CDBU::ColumnText(row, lengths, 0);
  }
  return 0;
}

}  // namespace

void FlowErrorJson(std::string* out, const char* code, const std::string& message) {
  *out = "{\"ok\":false,\"error\":\"";
  *out += code;
  *out += "\",\"message\":";
  *out += JsonQuote(message);
  *out += "}";
}

std::string ConsoleUserName(CDBU* db, int64_t uid) {
  if (uid <= 0 || db == nullptr) return std::string();
  const std::string sql = "SELECT username FROM nrvn_s_user WHERE uid = " + std::to_string(uid);
  std::pair<bool, std::string> name{false, std::string()};
  CDBUSequenceHold hold(db);
  if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), KeepFirstText, &name) < 0) return std::string();
  return name.second;
}

std::string FlowSaveFailureSentence(const std::string& what, const std::string& failure, bool connectionLost) {
  if (connectionLost) return DbFailureSentence(std::string(), failure, true) + ".";
  return DbFailureSentence("Nothing was saved: " + what + " (", failure + ")", false) + ".";
}

int ReadInt64TripleRow(void* user, void* row, const unsigned long*, int columns) {
  Int64TripleRow r;
  if (columns > 0) r.a = CDBU::ColumnInt64(row, 0);
  if (columns > 1) r.b = CDBU::ColumnInt64(row, 1);
  if (columns > 2) r.c = CDBU::ColumnInt64(row, 2);
  static_cast<std::vector<Int64TripleRow>*>(user)->push_back(r);
  return 0;
}

int ReadFlowAppCompileRow(void* user, void* row, const unsigned long* lengths, int columns) {
  FlowAppCompileRow r;
  if (columns > 0) r.flid = CDBU::ColumnInt64(row, 0);
  if (columns > 1) r.name = CDBU::ColumnText(row, lengths, 1);
  if (columns > 2) r.enabled = CDBU::ColumnInt64(row, 2) != 0;
  if (columns > 3) r.ports = CDBU::ColumnText(row, lengths, 3);
  if (columns > 4) r.seq = CDBU::ColumnInt64(row, 4);
  static_cast<std::vector<FlowAppCompileRow>*>(user)->push_back(std::move(r));
  return 0;
}

int ReadFlowListRow(void* user, void* row, const unsigned long* lengths, int columns) {
  FlowListRow r;
  if (columns > 0) r.flid = CDBU::ColumnInt64(row, 0);
  if (columns > 1) r.subject = CDBU::ColumnText(row, lengths, 1);
  if (columns > 2) r.state = CDBU::ColumnInt64(row, 2);
  if (columns > 3) r.svalue = CDBU::ColumnText(row, lengths, 3);
  if (columns > 4) r.seq = CDBU::ColumnInt64(row, 4);
  if (columns > 5) r.detail = CDBU::ColumnText(row, lengths, 5);
  static_cast<std::vector<FlowListRow>*>(user)->push_back(std::move(r));
  return 0;
}

void ClearInt64TripleRows(void* user) { static_cast<std::vector<Int64TripleRow>*>(user)->clear(); }
void ClearFlowListRows(void* user) { static_cast<std::vector<FlowListRow>*>(user)->clear(); }
