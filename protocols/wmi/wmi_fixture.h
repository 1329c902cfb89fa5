// The test override of the service's WMI backend: NORVANE_WMI_FIXTURE names
// a JSON description of WMI hosts (namespaces, classes with qualifiers and
// CIM types, instances, per-host connect failures and delays), which the
// service loads once at start into the scripted WMI server and installs in
// place of the platform's client, so that console runs and browser tests
// see WMI sensors answer. Refused when the file is not the service user's
// own. Not the scripted server itself (platform/wmi/scripted_wmi_server.h).
#pragma once

#include <map>
#include <string>

namespace wmiscript {
class CScriptedWmiServer;
}

// Loads the description text into server (with the per-host connect delays
// into delays when given); false with *error saying why.
bool LoadWmiFixture(const std::string& json, wmiscript::CScriptedWmiServer* server, std::map<std::string, int>* delays,
                    std::string* error);
// At start-up: when NORVANE_WMI_FIXTURE is set, loads and installs the
// scripted server for the rest of the process and logs it; a refused or
// unreadable file is logged and leaves the platform's client. true when
// installed.
bool InstallWmiFixtureFromEnvironment();
