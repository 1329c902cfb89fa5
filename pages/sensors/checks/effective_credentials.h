// Which stored credential a sensor test or a discovery action on a device
// will use, told without any secret: the credential kind of a collection
// method and its label, the sentence naming the credential, and the JSON
// answer of the effective-credential card. Also the method's display name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CDBU;
struct FiveStringRecord;

// The method itself when it has a stored credential kind ("snmp", "wmi",
// "sql", "ssh", "vmware", "aws", "azure", "gcp", "ipmi", "http"), else "".
std::string CredentialKindOf(std::string_view method);
// "SNMP", "database (SQL)", ...; "" for the empty kind.
std::string CredentialKindLabel(std::string_view kind);
// The catalog's name of a method code; a code that is not a plain method code
// comes back unchanged without a query.
std::string MethodNameFromCatalog(CDBU* db, const std::string& method);
std::string CredentialSourceText(std::string_view kindOrMethod, bool found, bool fromGlobal, bool globalScope,
                                 std::string_view methodName);
std::string UpperAsciiCopy(std::string_view text);
void FiveStringRecordAssign(FiveStringRecord* target, const FiveStringRecord& source);
// 0 with the answer in *out, or -1 with an error answer there (no database;
// a credential that could not be read). did 0 or globalScope: the global
// defaults.
int EffectiveCredentialsJson(CDBU* db, const std::string& method, int64_t did, bool globalScope, std::string* out);
