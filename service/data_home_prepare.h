// The data-home step of the start-up: computes the layout, reports a data
// home that cannot hold the key and MIB store paths, prepares the credential
// key and the MIB store (in that order), and publishes the resulting layout
// for the process. Also the two small trust checks used for the certificate
// folder and certificate files. Resolving the data home is not this file's.
#pragma once

#include <string>
#include <vector>

#include "service/data_home_prepare_layout.h"

class ICredentialKeyStore;

// True when the data home was unusable or the key or MIB preparation
// reported something. The program folder is where the running executable
// lives (ProgramFolderOfExecutable) except in tests.
bool PrepareDataHome(ICredentialKeyStore& store, const std::string& dataHome, const std::string& programFolder,
                     nv_home_layout_t* layout, std::vector<std::string>* notices);
// The layout the last PrepareDataHome published; false before that.
bool PublishedPrepareLayout(nv_home_layout_t* layout);

// 0 when the folder exists as a plain folder restricted to the private kind
// (the note tells what was done), 1 with the error text otherwise.
int EnsureRestrictedFolder(const std::string& path, std::string* note, std::string* error);
// -1 missing or unreadable, 1 owned by an untrusted account, else 0.
int FileOwnerCheck(const std::string& path, std::string* reason);
