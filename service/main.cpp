// The norvand program: hands the command line to the process entry.
#include "service/log.h"

int main(int argc, char** argv) {
  LogPrintf("[service] norvand: nothing to run yet");
  return 0;
}
