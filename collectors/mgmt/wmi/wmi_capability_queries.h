// Two questions the inventory asks a Windows host before it attaches
// sensors: which Windows services it has, and whether a WMI class has
// instances there. Both go through the installed WMI client on the calling
// thread. Not the WMI collector.
#pragma once

#include <string>
#include <vector>

// The number of service names read from Win32_Service in root\cimv2 (names
// cleared first), or -1 (no output, or the host could not be asked; the
// reason is in the thread's WMI outcome).
int ListWindowsServices(const std::string& host, const std::string& user, const std::string& password,
                        std::vector<std::string>* names);
// Instances of cls in ns matching filter, 0 to 64, or -1 with the reason in
// the thread's WMI outcome text (cleared at the start). force asks the host
// even when an earlier answer could be reused.
int ReadWmiTemperatures(const std::string& host, const std::string& user, const std::string& password,
                        const std::string& ns, const std::string& cls, const std::string& filter, bool force);
