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
