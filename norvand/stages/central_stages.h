// The stages of the central road that central_road.cpp runs in order, each
// in the file of its concern: the schema pass, the process log with the
// start lines, the sign-in and stores wiring. Internal to the runner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flows/flow_settings.h"

class CNVConfig;
class CServiceObjects;

// The schema of the shared database and the tables of the other owners; the
// failures join the notices.
void SchemaStage(CServiceObjects& objects, std::vector<std::string>* notices);
// The data folder, the process log and the start lines; the data folder.
std::string OpenLogAndReport(CNVConfig& config, bool serviceMode, const std::string& dataHome,
                             const std::vector<std::string>& notices, CServiceObjects& objects);
// The stage "sign-in and stores"; the flow settings in force.
FlowSettings SignInAndStores(CNVConfig& config, bool serviceMode, const std::string& dataFolder,
                                   CServiceObjects& objects);

// A folder made when missing (mode 0700); true when it exists afterwards.
bool StageMakeFolder(const std::string& path);
int64_t StageNow();
