// The service unit of the service manager: writing, enabling, stopping and
// deleting "<unit folder>/NorvaneMonitorService.service" and asking the
// service manager through systemctl (run without a shell). The unit folder
// and the systemctl program are settable so tests can use a temp folder and
// a stand-in program.
#pragma once

#include <string>

struct nv_unit_place_t {
  std::string unitFolder = "/etc/systemd/system";
  std::string systemctl = "/usr/bin/systemctl";
};

// NORVANE_UNIT_DIR and NORVANE_SYSTEMCTL override the defaults.
nv_unit_place_t UnitPlaceFromEnvironment();

// The descriptors the unit grants the service (its LimitNOFILE=): a
// thousand probes and the central's stores, with room.
constexpr unsigned kUnitOpenFiles = 65536;

// The unit text for a program path (quoted for the service manager).
std::string UnitFileText(const std::string& programPath);

// Creates the unit file (never replaces one), reloads the manager and, for
// an automatic start, enables the unit. 0, or -1 with a reason.
int InstallUnit(const nv_unit_place_t& place, const std::string& programPath, bool automaticStart,
                std::string* reason);

// Stops the unit when it is active and waits (100 ms steps, at most 100) for
// it to end, then disables and deletes it and reloads the manager.
// 0 after the delete, -1 with a reason.
int RemoveUnit(const nv_unit_place_t& place, std::string* reason);

// Runs systemctl with the null-ended arguments, collecting its standard
// output when out is given and its standard error when err is given; its
// exit status, or -1 when it could not be run.
int RunSystemctl(const nv_unit_place_t& place, const char* const* args, std::string* out = nullptr,
                 std::string* err = nullptr);
