// Whether this node may run the service for the cluster: the data home
// norvand will use (its series, event and flow stores, certificate and
// credential key) must lie on the cluster's shared file system, the mount
// point the resource's "datamount" parameter names, and take writes there,
// unless its "localdatahome" parameter says that each node keeps a data home
// of its own. Read by the agent before a start and at each monitor; not the
// mount itself, which a Filesystem resource earlier in the group makes.
//
// A refusal has two texts: the exit reason, which Pacemaker shows cut at 128
// characters, so it begins with what to do; and the whole sentence, for
// syslog. A fact about one node (its key file, its mounts, its disk) is code
// 5 (not installed here: the cluster may run the service on another node);
// only a parameter error is 6 (not configured, on every node).
#pragma once

#include <string>
#include <string_view>

#include "platform/files/data_home_folder.h"

// What a refusal says.
struct nv_data_home_refusal_t {
  std::string reason;    // the exit reason: the remedy first, at most 128 bytes
  std::string sentence;  // the whole sentence, for syslog
};

// The two parameters as given (empty when absent). 0 when they read, else
// the OCF code (6, not configured) with the refusal: datamount must be a
// full path, localdatahome a boolean, and one of the two must be given.
int ReadDataHomeParameters(const char* dataMount, const char* localDataHome, std::string* mount, bool* local,
                           nv_data_home_refusal_t* refusal);

// The verdict from what this node sees: the data home found, the mount
// table (/proc/self/mountinfo's text) and the real paths of the data home
// and of the mount (symbolic links resolved; the text as given when the
// path does not exist). 0 when the service may run here, else the OCF code
// 5 (no data home found, the file system is not mounted on this node, or
// the data home is not on it) with the refusal.
int DataHomeVerdict(const std::string& mount, bool local, const nv_data_home_state_t& found,
                    std::string_view mountinfo, const std::string& realHome, const std::string& realMount,
                    nv_data_home_refusal_t* refusal);

// Whether the data home takes a write now: its file system is not mounted
// read-only and a file can be made and removed in it. 0, or 5 with the
// refusal (the file system turned read-only under the service, as an I/O
// error does).
int DataHomeWritable(const std::string& home, const std::string& mount, nv_data_home_refusal_t* refusal);

// The verdict for this node now: finds the data home (creating nothing),
// reads the mount table, resolves both paths and tries a write.
int CheckDataHomeOnNode(const std::string& mount, bool local, nv_data_home_refusal_t* refusal);
