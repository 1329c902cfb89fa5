// The collector registrations of the local probe, in their fixed order: the
// poll engine's own registering operations and the start-up's own (events,
// formulas, flows, self-monitoring, probe health, the clouds), then the WMI
// wait and collector and the poll bounds.
#pragma once

class CNVConfig;
class CServiceObjects;

void RegisterCollectors(CServiceObjects& objects, const CNVConfig& config);

// Installs the WMI client of [probeinfo] wmitransport: "winrm" (or empty)
// the WS-Management backend, "none" the platform's own (WMI is not
// available on this platform); another word is logged and taken as "none".
// True when the WS-Management backend was installed.
bool InstallWmiTransport(const char* transport);
