// Whether the probe data home's norvand.cnf may be read by the central
// service: the folder and the file, each opened without following links and
// judged on the descriptor, must be owned by root or by this server's account
// and writable by nobody else. A stand-in for the shared ownership checks.
#pragma once

#include <string>

// true when both pass; false with a sentence naming what failed.
bool ProbeConfigTrusted(const std::string& folder, const std::string& file, std::string* reason);
