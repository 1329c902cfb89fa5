// The collector of the "composite" method: reads its formula and settings,
// evaluates it over the sources' last results, and reads a source's last
// result from the sensor rows. Not the formula language.
#pragma once

#include <cstdint>
#include <vector>

#include "collect/composite/composite_formula.h"

class CDBU;
struct CollectJob;
struct nv_reading_t;

// A source's last result from its sensor row; false when the query failed.
bool ReadSourceSensor(CDBU* db, int64_t dpid, SourceReading* out);
// The resolver over db that ReadSourceSensor serves.
SourceResolver SourceResolverOverDb(CDBU* db);
// A CollectorFn; context: SourceResolver*.
int CompositeCollector(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
