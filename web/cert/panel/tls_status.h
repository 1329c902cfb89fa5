// The certificate panel's texts and the install of an uploaded PEM: the
// status JSON of what HTTPS serves (and what an install has put in place
// for the next start), the safe install (private temporary file, check, a
// kept copy of the replaced file, atomic replace) and the note after it.
// Not the HTTP handlers (tls_api.h).
#pragma once

#include <string>

#include "web/cert/serve/cert_served.h"

// The file an upload replaces: the one the own PEM reader serves, else the
// default certificate file (of the data home when the record has none).
std::string CertInstallTarget(int state, const nv_served_cert_t& snapshot, const std::string& dataHome);

std::string TlsStatusJson(int state, const nv_served_cert_t& snapshot, const std::string& target);
// 0 when the new file is in place (keptPath: the copy of the replaced file,
// empty when there was none); -1 with a sentence ending in what happened to
// the old file.
int InstallUploadedCert(const std::string& target, const std::string& pem, std::string* keptPath,
                        std::string* reason);
std::string InstallNote(int state, const nv_served_cert_t& snapshot, const std::string& target,
                        const std::string& keptPath);
