// The credential key file "dat.bin" in the key folder "data" of the data
// home: decides whether folder and file can be trusted, creates them when it
// may, sets aside (renames away) what it cannot trust when the service runs,
// copies a key over from the legacy layout, loads the key, and appends one
// notice line per finding. Never writes, logs or shows key material. Reading
// and creating the file is credential_key_file_store.h's; holding the key is
// the process credential key's (sealed_value_key.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "service/datahome/data_home_layout.h"

using NoticeLines = std::vector<std::string>;

// Non-zero when it reported a problem or set something aside. On every path
// that ends without a key the layout's key-file path is emptied.
int PrepareCredentialKey(DataHomeLayout& layout, NoticeLines& notices, bool startUp, bool mayCreate);
int ReportNoCredentialKey(DataHomeLayout& layout, NoticeLines& notices, const std::string& text);
int ReportKeyExamFailure(DataHomeLayout& layout, NoticeLines& notices, const std::string& path,
                         const std::string& what, int error, bool setAside);
int LoadCredentialKey(DataHomeLayout& layout, NoticeLines& notices, int setAside, bool mayCreate,
                      bool startUp);
void ReportLegacyKey(const DataHomeLayout& layout, NoticeLines& notices);

// On-demand key: 0 when a key is loaded afterwards, 1 with the reason.
// Calls are serialised; resolve gives the current layout.
int EnsureCredentialKeyFromFile(const std::function<DataHomeLayout()>& resolve, bool mayCreate,
                                std::string* reason);
// The loaded key is one EnsureCredentialKeyFromFile loaded (and must be
// examined again before use).
bool OnDemandKeyFromFileCurrent();
// Makes EnsureCredentialKey and OnDemandKeyCurrent of sealed_value_key.h use
// the two above, with the process's resolved layout.
void InstallCredentialKeyFileProvider();
