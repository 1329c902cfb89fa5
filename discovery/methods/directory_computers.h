// The directory method's pure steps: the search's time limit from the
// method's time-out, the model text of a computer object and the host
// record of one.
#pragma once

#include <string>

#include "discovery/engine/discovery_method.h"
#include "platform/net/ldap_client.h"

// max(1, (timeoutMs when positive, else 5000) / 1000) seconds.
int LdapTimeLimitSeconds(int timeoutMs);
// operatingSystem and operatingSystemVersion joined by one space; the
// system alone without a version; nothing without a system.
std::string AdModelText(const std::string& system, const std::string& version);
// address = dNSHostName (a name until it is resolved), sys_name =
// dNSHostName or else name, model as above, method "ad".
disc_host_t AdComputerRecord(const CLdapSession::Entry& entry);
