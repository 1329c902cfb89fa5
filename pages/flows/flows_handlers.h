// The handlers the flows controller hands a request to besides its own
// members: the heat maps, the enabling of a flow source, the exporter
// collection and sampling overrides and the application rules. Each
// answers the request and returns what the send returned.
#pragma once

#include <cstdint>

class CDBU;
class CWebRequest;
class FlowStore;

int GetFlowHeat(CWebRequest* request, CDBU* db, FlowStore* store);
int PostFlowEnable(CWebRequest* request, CDBU* db, int64_t uid);
int PostExporterCollect(CWebRequest* request, CDBU* db, int64_t uid);
int PostExporterSampling(CWebRequest* request, CDBU* db, int64_t uid);
int PostFlowAppRule(CWebRequest* request, CDBU* db, FlowStore* store, int64_t uid);
