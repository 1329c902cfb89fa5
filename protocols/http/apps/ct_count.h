// Counting the still valid certificates of a certificate-transparency
// search answer. A pure function over outside bytes.
#pragma once

#include <cstdint>
#include <string>

// The number of "not_after" values ("%d-%d-%dT%d:%d:%d", UTC) later than
// now (Unix seconds); each entry counts, repeated certificates too.
int CtCountValidCertificates(const std::string& body, int64_t now);
