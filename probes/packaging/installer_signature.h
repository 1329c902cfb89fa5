// The trust check of the signed probe installer shipped beside the service:
// a detached signature "<installer>.sig" (CMS SignedData in DER over the
// installer's bytes, SHA-256) by a certificate that chains to the gateway's
// CA and may sign code. Not here: serving the installer.
#pragma once

#include <string>

// 1 when the installer open on fd (read from its start) carries a trusted
// signature in path + ".sig", checked against the CA certificates of
// caPath only, at the current time, without revocation; 0 otherwise with
// the reason ("no signature (TRUST_E_NOSIGNATURE 0x800B0100)", ...).
int CheckAuthenticode(const char* path, int fd, const std::string& caPath, std::string* reason);
