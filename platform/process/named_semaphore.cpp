// sem_open without O_CREAT answers whether the name exists.
#include "platform/process/named_semaphore.h"

#include <fcntl.h>
#include <semaphore.h>

bool NamedSemaphoreExists(const char* name) {
  sem_t* s = sem_open(name, 0);
  if (s == SEM_FAILED) return false;
  sem_close(s);
  return true;
}

int NamedSemaphoreCreate(const char* name) {
  sem_t* s = sem_open(name, O_CREAT, 0600, 0);
  if (s == SEM_FAILED) return -1;
  sem_close(s);
  return 0;
}

int NamedSemaphoreUnlink(const char* name) { return sem_unlink(name); }
