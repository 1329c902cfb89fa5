// setpriority(PRIO_PROCESS) on the calling thread's id: on Linux a nice
// value is per thread.
#include "platform/process/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

int RaiseThreadPriority(int steps) {
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -steps) == 0 ? 0 : errno;
}
