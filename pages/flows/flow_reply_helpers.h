// What the flows console's write handlers (exporter overrides, application
// rules, flow collection settings) share: the error reply, the console
// user's name for audit texts, the sentence after a failed save, and the
// row readers of nrvn_s_flow_list. No state of their own.
// Not here: the handlers themselves or the form readers (pages/frame/).
#pragma once

#include <cstdint>
#include <string>

#include "flows/apps/flow_apps.h"

class CDBU;

// One rule row as the compiler takes it: flid, seq, on, name, port list.
using FlowAppCompileRow = FlowAppRuleRow;

// One rule row as the console lists and changes it.
struct FlowListRow {
  int64_t flid = 0;
  int64_t state = 0;
  int64_t seq = 0;
  std::string subject;
  std::string svalue;
  std::string detail;
};

// Three numbers of one row.
struct Int64TripleRow {
  int64_t a = 0;
  int64_t b = 0;
  int64_t c = 0;
};

// {"ok":false,"error":"<code>","message":<message quoted>} in *out; the
// code is a fixed word and is written as it stands.
void FlowErrorJson(std::string* out, const char* code, const std::string& message);
// The user name of the console user uid; empty for uid <= 0 (no query), no
// database, no row or a failed read. Takes the sequence lock for its one
// statement.
std::string ConsoleUserName(CDBU* db, int64_t uid);
// "Nothing was saved: <what> (<failure>). Try again." or, when this thread
// lost the connection, the failure with the advice to reload first; always
// ending with ".".
std::string FlowSaveFailureSentence(const std::string& what, const std::string& failure, bool connectionLost);

// Row functions of CDBU::Select and CDBUTransaction::Select; user is a
// std::vector of the record. Each appends one record and returns 0. A NULL
// number reads 0, a NULL text "".
int ReadInt64TripleRow(void* user, void* row, const unsigned long* lengths, int columns);
// Columns flid, subject, state, svalue, seq; on when state is not 0.
int ReadFlowAppCompileRow(void* user, void* row, const unsigned long* lengths, int columns);
// Columns flid, subject, state, svalue, seq, detail.
int ReadFlowListRow(void* user, void* row, const unsigned long* lengths, int columns);
// Reset functions of a retried read: the vector emptied.
void ClearInt64TripleRows(void* user);
void ClearFlowListRows(void* user);
