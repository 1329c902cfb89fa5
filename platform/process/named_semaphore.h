// Named POSIX semaphores used as markers: whether one exists, creating and
// removing the name (the cluster resource creates its semaphore when it
// starts the service on this node and removes it when it stops it). Their
// count is never used.
#pragma once

bool NamedSemaphoreExists(const char* name);

// Creates the name (count 0) when missing; 0, or -1 with errno set.
int NamedSemaphoreCreate(const char* name);
// Removes the name; 0, or -1 (also when it did not exist).
int NamedSemaphoreUnlink(const char* name);
