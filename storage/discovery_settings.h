// The operator's discovery choices kept as settings rows of the application
// state table ("disc_scopes", "disc_methods"), and the small text helpers
// around them: split, join, length check and IPv4 scope normalising. Lives
// in storage/ because it reads and writes through CDBU. Not the discovery
// engine and not the console page.
#pragma once

#include <string>
#include <vector>

class CDBU;

// The value stored under key; empty when missing or on a failed read.
std::string AppStateGetText(CDBU* db, const char* key);
// The value under key: 1 read, 0 no such row (value empty), -1 the read
// failed or no database (value empty).
int AppStateReadText(CDBU* db, const char* key, std::string* value);
// Stores value under key (update, else insert); 0 on success, 1 on failure.
int AppStateSetText(const char* key, CDBU* db, const std::string& value);

std::vector<std::string> LoadDiscoveryScopes(CDBU* db);
std::vector<std::string> LoadDiscoveryMethods(CDBU* db);

std::vector<std::string> SplitSettingList(const std::string& text);
std::string JoinWithSpaces(const std::vector<std::string>& items);
// True when the joined list counts at most 2048 UTF-16 units.
bool SettingListFitsLimit(const std::vector<std::string>& items);
// True when text is an IPv4 scope "a.b.c.d[/p]"; out (may be null) gets
// "a.b.c.d/p" with the address as written.
bool NormalizeScopeCidr(const std::string& text, std::string* out);
