// The SSH sensors' private key files: read only from the data home's
// ssh_keys/ folder, by a plain file name. Not the login that uses the key
// (ssh_session.h).
#pragma once

#include <string>

// Reads a private key named by a plain file name from the data home's
// ssh_keys/ folder (no '/', not starting with '.', no link, at most 64 KiB).
// Empty with *why on refusal.
std::string SshReadKeyFile(const std::string& name, std::string* why);
