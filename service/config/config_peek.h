// Reading one key of norvand.cnf before the configuration is loaded (the
// crash-report set-up and the crash test read "mode" and "crashrpturl").
#pragma once

#include <string>

// 1 found (value copied), -1 found but the value does not fit size (buffer
// emptied), 0 not found or no file. The last occurrence wins.
int ConfigPeekValue(const char* key, char* buffer, int size);

// Whether the probe data home's norvand.cnf may be used by this process: its
// folder and the file pass the owner and permission check, and it sets mode
// to probe. false with the sentence that says why it is passed over.
bool ProbeConfigUsable(const std::string& folder, const std::string& file, std::string* note);
