// Service unit install and removal through the unit-file layer.
#include "service/control/service_install.h"

#include <cstdio>
#include <string>

#include "platform/process/program_path.h"
#include "platform/host/unit_file.h"

namespace {
constexpr size_t kProgramPathMax = 390;
}

int InstallService(bool automaticStart) {
  char path[kProgramPathMax + 1];
  if (ProgramPath(path, sizeof path) < 0) {
    printf("[service] ERROR: the program path could not be read (at most %zu characters) -- the service was not "
           "installed\n",
           kProgramPathMax);
    return 1;
  }
  std::string reason;
  if (InstallUnit(UnitPlaceFromEnvironment(), path, automaticStart, &reason) != 0) {
    printf("[service] ERROR: %s -- the service was not installed\n", reason.c_str());
    return 1;
  }
  return 0;
}

int RemoveService() {
  std::string reason;
  if (RemoveUnit(UnitPlaceFromEnvironment(), &reason) != 0) {
    printf("[service] ERROR: %s -- the service was not removed\n", reason.c_str());
    return 1;
  }
  return 0;
}
