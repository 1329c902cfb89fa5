// The index controller's console trace: what a request that passed the
// session gate carried, by name only. Query and form values, headers'
// values, cookies and tokens are never written; names and file names are
// cut to 64 bytes with control bytes shown as "?", so a client cannot forge
// lines. Written only in console mode.
#pragma once

#include <string>

class CWebRequest;

// The trace lines of a request whose form (for a POST) has been read.
std::string IndexConsoleTrace(CWebRequest* request);
// "Object ID to serve: n" for the home page's "oid", empty without one.
std::string IndexObjectIdTrace(const CWebRequest* request);
