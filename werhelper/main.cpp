// qvappwer: the crash hand-over helper. "qvappwer --service-exit [program]"
// is run by the service unit's ExecStopPost= after norvand's main process
// ended; for a crash that norvand could not report itself it writes the
// report from the process's crash registration and systemd-coredump's
// journal entry. One line on standard error (the journal keeps it); the
// exit status is always 0, so that the service manager's view of the stop
// stays the process's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "werhelper/crash_hand_over.h"

namespace {

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "--service-exit") != 0 || argc > 3) {
    fprintf(stderr, "usage: qvappwer --service-exit [norvand|norvangui]\n");
    return 0;
  }
  const std::string program = argc == 3 ? argv[2] : "norvand";
  if (program != "norvand" && program != "norvangui") {
    fprintf(stderr, "[crash] qvappwer hands over crashes of norvand and norvangui only: nothing handed over\n");
    return 0;
  }
  const nv_hand_over_result_t r =
      HandOverServiceExit(program, Env("SERVICE_RESULT"), Env("EXIT_CODE"), Env("EXIT_STATUS"));
  fprintf(stderr, "%s\n", r.line.c_str());
  return 0;
}
