// The check that a program named by an operator lies inside a folder kept
// for such programs: after every link is resolved, a regular file with an
// execute bit, inside the folder. Used before the service starts a program
// that a setting names (notification programs, collector programs). Not the
// start of the program (platform/process/).
#pragma once

#include <string>

// True when program resolves, through any links, to a regular executable
// file inside folder (itself resolved); false when either does not exist.
bool ProgramInsideFolder(const std::string& folder, const std::string& program);
