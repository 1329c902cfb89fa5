// The data-home step of the start-up: computes the layout, reports a data
// home that cannot hold the key and MIB store paths, prepares the credential
// key and the MIB store (in that order), and publishes the resulting layout
// for the process. Also the two small trust checks used for the certificate
// folder and certificate files. Resolving the data home is not this file's.
#pragma once

#include <string>
#include <vector>

#include "service/datahome/data_home_layout.h"

// True when the data home was unusable or the key or MIB preparation
// reported something. Takes the data home and program folder of the process
// (DataHomeBaseFolders), publishes the layout (DataHomeLayoutPublish) and
// copies it into *layout when given; notices may be null. Also installs the
// on-demand key provider of credential_key_file.h.
bool PrepareDataHome(DataHomeLayout* layout, std::vector<std::string>* notices);
// The same for given folders (tests, and callers that know them).
bool PrepareDataHomeIn(const std::string& dataHome, const std::string& programFolder, DataHomeLayout* layout,
                       std::vector<std::string>* notices);

// 0 when the folder exists as a plain folder restricted to the private kind
// (the note tells what was done), 1 with the error text otherwise.
int EnsureRestrictedFolder(const std::string& path, std::string* note, std::string* error);
// -1 missing or unreadable, 1 owned by an untrusted account, else 0.
int FileOwnerCheck(const std::string& path, std::string* reason);
