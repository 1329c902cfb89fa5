// Test helper: runs the crash test command on the folder given, or crashes
// in another way after the same set-up ("abort", "overflow", "kill": a
// SIGSEGV sent by kill()), so that tests can check the report folder and
// that the process died of the signal.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "service/crash/crash_setup.h"
#include "service/crash/crash_test.h"

namespace {

__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: keeps the recursion from being called endless
  return Recurse(depth + 1) + pad[0];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "";
  const char* how = argc > 2 ? argv[2] : "";
  if (strcmp(how, "abort") == 0 || strcmp(how, "overflow") == 0 || strcmp(how, "kill") == 0) {
    if (InstallCrashReporting(kCrashModeStoreOnly, folder) != 0) return 3;
    if (strcmp(how, "abort") == 0) abort();
    if (strcmp(how, "kill") == 0) {
      kill(getpid(), SIGSEGV);
      pause();
    }
    return Recurse(0);
  }
  return CrashTestCommand(folder);
}
