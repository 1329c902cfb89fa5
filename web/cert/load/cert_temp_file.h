// Private temporary files beside a certificate file: each caller gets a name
// of its own ("<target>.tmp-<process>-<n>", created exclusively with mode
// 0600, links never followed), so two writers at the same time never share
// one. Not the replace step itself.
#pragma once

#include <string>

#include "platform/files/owned_fd.h"

// 0 with the open file and its name, or the errno of the last attempt.
int CreateCertTempFile(const std::string& target, std::string* tmpPath, COwnedFd* fd);
