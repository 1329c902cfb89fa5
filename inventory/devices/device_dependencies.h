// Which upstream device each device depends on (nrvn_s_dependency): manual
// links set by operators on the tree page, and automatic links imported
// from the tree after each local sweep. Manual links always win.
// Not here: how the poll cycle or the pages judge a device by its upstream.
#pragma once

#include <cstdint>
#include <vector>

class CDBU;

// 0 or -1.
int DependencySetManual(CDBU* db, int64_t did, int64_t parentDid);
// Every listed device except the parent itself; stops at the first failure.
int DependencySetManualMany(CDBU* db, const std::vector<int64_t>& dids, int64_t parentDid);
// Deletes the manual rows of the listed devices; automatic rows stay.
int DependencyClearManual(CDBU* db, const std::vector<int64_t>& dids);
// Adds an automatic row for every device under another device that has no
// row yet; the number added, or -1 when a table could not be read.
int DependencyImportAuto(CDBU* db);
