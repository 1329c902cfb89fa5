// The directory and login checks as the registry calls them: "ldap" (a
// simple bind, plain, LDAPS or StartTLS) and "radius" (one Access-Request).
// Each returns 0 after appending one reading (milliseconds, empty instance
// and label), else -1 with a note saying why. Both read the method's
// time-out in ms behind the context (null: the built-in value). Not the
// message codecs (ldap_ber.h, radius_packet.h).
#pragma once

#include <vector>

#include "collect/collector_registry.h"

constexpr int kDirectoryTimeoutMs = 5000;

int CollectLdap(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectRadius(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
