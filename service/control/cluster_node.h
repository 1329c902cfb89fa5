// Cluster node detection: 2 when the cluster resource library runs the
// service on this node (its semaphore exists), 1 for a cluster node without
// the resource, 0 standalone. This platform has no failover cluster service,
// so without the semaphore the answer is standalone, as for a missing
// cluster library.
#pragma once

constexpr const char* kClusterSemaphoreName = "/Cluster_NorvandMon_Semaphore";

int DetectClusterNode(const char* semaphoreName = kClusterSemaphoreName);
