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

#include "pages/index/aid_list.h"

class CDBU;
class CWebRequest;

// The posted form field "aids", empty when absent.
std::string AidsFormField(CWebRequest* request);

// What "/api/alert/bulkack" does with its id list: each incident
// acknowledged by its own statement, one audit row when any changed.
void BulkAcknowledgeAlerts(CDBU* db, const std::string& aids, int64_t uid, int64_t now, int64_t* done,
                           int64_t* failed);

int AlertAck(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int AlertClear(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int AlertBulkAck(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int AlertBulkClear(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int AlertBulkArchive(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
int AlertArchiveDelete(CWebRequest* request, CDBU* db, int64_t uid, int64_t now);
