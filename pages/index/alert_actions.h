// The alert action APIs: acknowledge and clear one incident, acknowledge,
// clear and archive many, and delete archived incidents for good. Each
// answers JSON (200) itself; the caller has checked the session, the
// same-origin rule and the least tier. Every change that touched a row
// writes one audit row. A bulk statement that fails is counted apart
// ("failed"); a bulk action whose statements all failed with nothing
// changed answers ok false with the operator's sentence.
// Not here: the archive list, the alerts page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;
class CWebRequest;

// The most ids one request acts on.
constexpr size_t kAidListMax = 500;

// Appends the ids of a comma-separated list: blanks and tabs around each
// token and empty tokens skipped, a token of anything but decimal digits
// ignored, values above 0 kept in order (duplicates included), at most
// kAidListMax in all.
void ParseAidList(const std::string& text, std::vector<int64_t>* ids);
// The posted form field "aids", empty when absent.
std::string AidsFormField(CWebRequest* request);

int AlertAck(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int AlertClear(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int AlertBulkAck(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int AlertBulkClear(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int AlertBulkArchive(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int AlertArchiveDelete(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
