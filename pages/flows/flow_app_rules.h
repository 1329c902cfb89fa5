// The operators' application rules: rows of nrvn_s_flow_list of kind 'app'
// that name flow traffic by port lists, read and compiled into the table the
// flow store classifies with, with one process-wide status of the rules in
// force (newer reads win over older ones), and the console's save, delete
// and move of one rule with its audit row. Not the compiler or the
// classifier (flows/apps/) nor the store (flows/store/).
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CWebRequest;
class FlowStore;

constexpr int kFlowAppRulesMax = 256;
constexpr int kFlowAppPortItemsMax = 32;

// Reads and compiles the rules and installs the table in the store. 0 when
// the rules read now (or by a newer read) are in force, else -1 with the
// reason in *error (may be null; "" on success). A failure keeps the table
// in force and logs one warning until the next success.
int LoadFlowAppRules(FlowStore* store, CDBU* db, std::string* error);
// {"loaded":..,"loaded_at":..,"rules":..,"skipped":..,"skipped_why":"..",
// "failed":..,"why":".."}
std::string FlowAppStatusJson();
// The start-up line (without a line end): the IANA table's source and size
// and the rules in force.
std::string FlowAppStatusLine();

// One save, delete or move (op) of the console, the posted texts as given
// (empty when absent); *reply is the JSON answer. actor is the user name
// for the audit text ("operator" when empty).
void ChangeFlowAppRule(CDBU* db, std::string* reply, FlowStore* store, int64_t uid, const std::string& actor,
                       const std::string& op, const std::string& flid, const std::string& name,
                       const std::string& spec, const std::string& on, const std::string& note,
                       const std::string& dir, int64_t now);
// ,"apps":{"rules":[..],"read_failed":..,"max":256,"items_max":32,
// "in_force":{..}} -- a fragment to put before another object's last brace.
std::string FlowAppRulesJson(CDBU* db);
// The handler of POST /api/flows/apprule (fields op, flid, name, spec, on,
// note, dir); a 200 JSON answer in every case, SendJson's result.
int PostFlowAppRule(CWebRequest* request, CDBU* db, FlowStore* store, int64_t uid);

// Tests only: the rule read fails in the database (a statement on a table
// that does not exist); a call made after each read and before its result
// is installed, with no lock held (null: none).
void FlowAppRulesFailReadsForTest(bool fail);
void FlowAppRulesSetReadHookForTest(void (*hook)());
// Back to the start: nothing loaded, no warning given, generations kept.
void FlowAppRulesResetStatusForTest();
