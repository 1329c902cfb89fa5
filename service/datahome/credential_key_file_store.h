// Reading and creating the 32-byte credential key file, and loading it into
// the process credential key (sealed_value_key.h). Creation is safe against
// other processes: an exclusive temporary name linked into place, which never
// replaces a key another process put there, so two processes racing end with
// the same key. Whether the key file may be trusted is credential_key_file.h's.
#pragma once

#include <string>

// 1 read (32 bytes into *key), 0 missing, -1 refused (not a plain 32-byte
// file, a link) or failed.
int CredentialKeyFileRead(const std::string& path, std::string* key);
// 1 created (the new key in *key), 0 another process created the file
// first, -1 failed.
int CredentialKeyFileCreate(const std::string& path, std::string* key);
// Reads the file, or creates it when missing and allowCreate; a file that
// exists but is refused is never replaced. On success the key is the
// process credential key and its generation has grown.
bool CredentialKeyLoad(const std::string& path, bool allowCreate);
// True when the process credential key equals key (32 bytes).
bool CredentialKeyMatches(const std::string& key);
