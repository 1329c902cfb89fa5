// Test helper: sets up crash reporting in store-only mode on the data home
// given and then, by its second argument:
//   "thread-overflow"  overflows the stack of a thread that has no alternate
//                      signal stack, so that its own handler cannot run and
//                      the kernel ends it on SIGSEGV;
//   "segv"             faults on the main thread, which its handler reports;
//   "wait"             says "registered" and waits to be killed;
//   "panel-start"      runs the control panel's start-up hand-over of what
//                      its previous run left behind and prints the line.
// Copied under the name "norvand" or "norvangui", it registers as that program.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "service/crash/crash_setup.h"
#include "werhelper/crash_hand_over.h"

namespace {

__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: keeps the recursion from being called endless
  return Recurse(depth + 1) + pad[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string how = argv[2];
  if (InstallCrashReporting(kCrashModeStoreOnly, argv[1]) != 0) return 3;
  if (how == "thread-overflow") {
    std::thread t([] { printf("%d\n", Recurse(0)); });
    t.join();
  } else if (how == "segv") {
    volatile int* volatile nowhere = nullptr;  // read at run time: the compiler cannot turn it into a trap
    *nowhere = 1;
  } else if (how == "wait") {
    printf("registered\n");
    fflush(stdout);
    for (;;) pause();
  } else if (how == "panel-start") {
    printf("%s\n", HandOverLeftBehindRecord("norvangui").line.c_str());
    RemoveCrashReporting();
    return 0;
  }
  return 4;
}
