// The choice of the service-manager backend.
#include "platform/host/service_manager.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/files/data_home_folder.h"
#include "platform/process/console_stop_object.h"

bool ServiceManagerRuns() {
  struct stat st;
  return stat("/run/systemd/system", &st) == 0 || getenv("NORVANE_SYSTEMCTL");
}

std::unique_ptr<IServiceManager> MakeServiceManager(const std::string& programFolder, const std::string& dataHome) {
  if (ServiceManagerRuns()) return MakeSystemdServiceManager(UnitPlaceFromEnvironment(), dataHome);
  // The console run's objects are in the run folder of its data home.
  return MakeConsoleServiceManager(programFolder, dataHome.empty() ? RunFolder() : RunFolderOf(dataHome), dataHome);
}
