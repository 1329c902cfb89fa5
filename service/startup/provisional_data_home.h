// The data home of this run until the real data-home resolution replaces
// it: NORVANE_DATA_HOME when set, else "var" under the working directory.
#pragma once

#include <string>

std::string ProvisionalDataHome();
