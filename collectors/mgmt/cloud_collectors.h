// The cloud collectors ("aws", "azure", "gcp"). Until they are built, each
// answers -1 and says once that it is not built.
#pragma once

#include "poll/collect/collector_registry.h"

int CollectAws(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
int CollectAzure(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
int CollectGcp(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
