// The flows console's per-exporter overrides: collection off and a fixed
// sampling rate, kept as rows of nrvn_s_flow_list of kind 'exporter' (only
// for exporters that differ from the defaults: collection on, the rate the
// packets carry). The two POST handlers, their checks, the one transaction
// that stores a change with its audit row, and the flow gate's reload after
// it. Not the flow gate that applies them (flows/gate/).
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CDBUBindList;
class CWebRequest;

constexpr int kFlowExporterRowsMax = 1024;
constexpr int64_t kFlowSamplingMax = 1000000;

// The handlers of POST /api/flows/exporter/collect (fields addr, collect)
// and POST /api/flows/exporter/sampling (fields addr, rate): every outcome
// is a 200 JSON answer; the result is SendJson's.
int PostExporterCollect(CWebRequest* request, CDBU* db, int64_t uid);
int PostExporterSampling(CWebRequest* request, CDBU* db, int64_t uid);

// Check the posted texts, then SaveExporterOverride; *out is the reply.
void SetExporterCollect(std::string* out, CDBU* db, int64_t uid, const std::string& actorName,
                        const std::string& addressText, const std::string& valueText, int64_t now);
void SetExporterSampling(std::string* out, CDBU* db, int64_t uid, const std::string& actorName,
                         const std::string& addressText, const std::string& rateText, int64_t now);
// collect: 1 on, 0 off, -1 as stored; sampling: 0 none, 1 to 1000000, -1 as
// stored; fieldName "collect" or "sampling" names the reply's member. The
// address is canonical (CanonicalFlowAddress).
void SaveExporterOverride(CDBU* db, std::string* out, int64_t uid, const std::string& actorName,
                          const std::string& address, int collect, int64_t sampling, int64_t now,
                          const char* fieldName);

// "on" or "off".
const char* OnOffWord(bool on);
// "the rate the packets carry" for 0 or less, else "1 in N".
std::string SamplingOverrideText(int64_t sampling);
// Appends value as a 64-bit bind only when it is above 0.
void AddInt64IfPositive(CDBUBindList* binds, int64_t value);
