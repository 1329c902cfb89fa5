// The per-machine application data folder ("/var/lib"), under which the
// default data home and the probe data home live. The environment variable
// NORVANE_VARLIB names another folder (tests). Not the data home itself.
#pragma once

#include <string>

// 0 with the folder (no trailing "/") in out; -1 (out empty) when the folder
// named by NORVANE_VARLIB is not a full path, or, with create, when it is
// missing and cannot be made.
int CommonDataFolder(std::string* out, bool create);
