// The crashtest command word. The reports folder is "crashreports" in the
// data home of this run.
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "service/crash_test.h"
#include "service/startup/provisional_data_home.h"

int CrashTestCommand() {
  std::string folder = ProvisionalDataHome();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) folder.clear();
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  if (folder.empty() || folder.size() + 14 > 422)
    printf("crashtest: could not resolve the reports folder\n");
  else
    printf("crashtest: reports go to %s/crashreports\n", folder.c_str());
  printf("crashtest: faulting now (deliberate access violation)\n");
  fflush(stdout);
  int* target = nullptr;
  // Hide the null from the optimiser so the write really happens.
  asm volatile("" : "+r"(target));
  *target = 1;
  return 1;
}
