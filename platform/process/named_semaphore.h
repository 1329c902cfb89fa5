// Named POSIX semaphores: only the question whether one exists (the cluster
// resource library creates its semaphore while it is loaded on this node).
#pragma once

bool NamedSemaphoreExists(const char* name);
