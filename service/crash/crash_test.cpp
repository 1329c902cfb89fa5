// The deliberate crash of the "crashtest" command.
#include "service/crash/crash_test.h"

#include <cstdio>

#include "service/crash/crash_guard.h"
#include "service/crash/crash_setup.h"

int CrashTestCommand(const std::string& dataFolder) {
  std::string folder = dataFolder;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  if (folder.empty() || folder.size() + 14 > 422) {
    printf("crashtest: could not resolve the reports folder\n");
  } else {
    printf("crashtest: reports go to %s/crashreports\n", folder.c_str());
    if (!CrashGuardActive()) InstallCrashReporting(kCrashModeStoreOnly, folder);
  }
  printf("crashtest: faulting now (deliberate access violation)\n");
  fflush(stdout);
  volatile int* volatile target = nullptr;
  *target = 1;
  return 1;
}
