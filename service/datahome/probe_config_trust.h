// Whether the probe data home's norvand.cnf may be read by the central
// service: the folder and the file, each opened without following links, must
// be a plain folder and a plain file and pass the data home's trust judge
// (owned by root or this server's account, writable by nobody else, ACL
// entries included).
#pragma once

#include <string>

// true when both pass; false with a sentence naming what failed.
bool ProbeConfigTrusted(const std::string& folder, const std::string& file, std::string* reason);
