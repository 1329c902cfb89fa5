// Whether this node may start the service for the cluster: the data home
// norvand will use (its series, event and flow stores, certificate and
// credential key) must lie on the cluster's shared file system, the mount
// point the resource's "datamount" parameter names, unless its
// "localdatahome" parameter says that each node keeps a data home of its
// own. Read by the agent before a start; not the mount itself, which a
// Filesystem resource earlier in the group makes.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/data_home_folder.h"

// The two parameters as given (empty when absent). 0 when they read, else
// the OCF code (6, not configured) with a sentence: datamount must be a
// full path, localdatahome a boolean, and one of the two must be given.
int ReadDataHomeParameters(const char* dataMount, const char* localDataHome, std::string* mount, bool* local,
                           std::string* sentence);

// The verdict from what this node sees: the data home found, the mount
// table (/proc/self/mountinfo's text) and the real paths of the data home
// and of the mount (symbolic links resolved; the text as given when the
// path does not exist). 0 when the start may go on, else the OCF code (5 the
// file system is not mounted on this node, 6 the data home is not on it)
// with the sentence.
int DataHomeVerdict(const std::string& mount, bool local, const nv_data_home_state_t& found,
                    std::string_view mountinfo, const std::string& realHome, const std::string& realMount,
                    std::string* sentence);

// The verdict for this node now: finds the data home (creating nothing),
// reads the mount table and resolves both paths.
int CheckDataHomeForStart(const std::string& mount, bool local, std::string* sentence);
