// Cluster node detection by the resource library's semaphore.
#include "service/control/cluster_node.h"

#include "platform/process/named_semaphore.h"

int DetectClusterNode(const char* semaphoreName) { return NamedSemaphoreExists(semaphoreName) ? 2 : 0; }
