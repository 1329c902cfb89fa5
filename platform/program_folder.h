// The folder of the running program file (from /proc/self/exe), the place
// "beside the program". Empty when it cannot be read.
#pragma once

#include <string>

std::string ProgramFolderOfExecutable();
