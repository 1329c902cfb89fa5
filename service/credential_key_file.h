// The credential key file "dat.bin" in the key folder "data" of the data
// home: decides whether folder and file can be trusted, creates them when it
// may, sets aside (renames away) what it cannot trust when the service runs,
// copies a key over from the legacy layout, loads the key, and appends one
// notice line per finding. Never writes, logs or shows key material. Reading,
// creating and holding the key is the key store's (credential_key_file_store.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "service/data_home_prepare_layout.h"

class ICredentialKeyStore;

using NoticeLines = std::vector<std::string>;

// Non-zero when it reported a problem or set something aside. On every path
// that ends without a key the layout's key-file path is emptied.
int PrepareCredentialKey(ICredentialKeyStore& store, nv_home_layout_t& layout, NoticeLines& notices,
                         bool startUp, bool mayCreate);
int ReportNoCredentialKey(nv_home_layout_t& layout, NoticeLines& notices, const std::string& text);
int ReportKeyExamFailure(nv_home_layout_t& layout, NoticeLines& notices, const std::string& path,
                         const std::string& what, int error, bool setAside);
int LoadCredentialKey(ICredentialKeyStore& store, nv_home_layout_t& layout, NoticeLines& notices,
                      int setAside, bool mayCreate, bool startUp);
void ReportLegacyKey(ICredentialKeyStore& store, const nv_home_layout_t& layout, NoticeLines& notices);

// On-demand key: 0 when a key is loaded afterwards, 1 with the reason.
// Calls are serialised. resolve gives the current layout.
int EnsureCredentialKey(ICredentialKeyStore& store, const std::function<nv_home_layout_t()>& resolve,
                        bool mayCreate, std::string* reason);
bool OnDemandKeyCurrent(ICredentialKeyStore& store);
