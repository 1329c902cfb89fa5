// The pure texts of the device credential and interface forms: the meta
// field names of the API credential kinds, the flat JSON meta object built
// from posted fields and the meta part of a read answer, and the selection
// text of an interface apply. No request, no database: the handlers and the
// fuzz target share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The meta field names of an API kind, in their order; empty for others.
const std::vector<std::string>& ApiMetaFieldNames(const char* kind);
// A flat JSON object of the posted non-blank meta fields, in order; "{}"
// for none. Quotes and backslashes are marked with a backslash (the flat
// reader's form), control characters become blanks.
using FormFieldReader = std::string (*)(void* context, const char* name);
std::string ApiMetaFromFields(const char* kind, FormFieldReader read, void* context);
// ,"<name>":"<value>" for each meta field of the kind from the stored meta;
// the http "password" always as "".
std::string ApiMetaJsonFields(const char* kind, const std::string& meta);
// The posted "instances" as a selection text: the pieces that read as
// positive decimals, in order, duplicates kept, joined by ","; empty when
// none is kept. *kept counts them (may be null).
std::string InterfaceSelectionText(const std::string& posted, int64_t* kept);
