// Command-word parsing and the crash-report mode rule.
#include "service/process/command_words.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {
const char* WordAfterPrefix(const char* arg) {
  if (!arg || (arg[0] != '-' && arg[0] != '/')) return nullptr;
  return arg + 1;
}
}  // namespace

CommandWord ParseCommandWord(int argc, char** argv) {
  if (argc < 2) return CommandWord::None;
  const char* w = WordAfterPrefix(argv[1]);
  if (!w) return CommandWord::PlainArgument;
  if (strcasecmp(w, "installauto") == 0) return CommandWord::InstallAuto;
  if (strcasecmp(w, "installman") == 0) return CommandWord::InstallMan;
  if (strcasecmp(w, "remove") == 0) return CommandWord::Remove;
  if (strcasecmp(w, "console") == 0 || strcasecmp(w, "debug") == 0) return CommandWord::Console;
  if (strcasecmp(w, "crashtest") == 0) return CommandWord::CrashTest;
  return CommandWord::Unknown;
}

bool ReadStoreOnlyVariable(char value[kStoreOnlyBuffer]) {
  value[0] = 0;
  const char* v = getenv(kStoreOnlyVariable);
  if (!v || !*v) return false;
  size_t n = strlen(v);
  if (n >= kStoreOnlyBuffer) {
    printf("%s is set but too long to read (%lu bytes) - forcing store-only\n", kStoreOnlyVariable,
           static_cast<unsigned long>(n));
    fflush(stdout);
    strcpy(value, "1");
    return true;
  }
  memcpy(value, v, n + 1);
  return true;
}

int CrashReportModeFor(int argc, char** argv, const char* storeOnly) {
  if (storeOnly && *storeOnly && strcmp(storeOnly, "0") != 0) return 2;
  if (argc < 2) return 0;
  const char* w = WordAfterPrefix(argv[1]);
  return (w && strcasecmp(w, "debug") == 0) ? 1 : 2;
}
