// The Directory sign-in tab of the Access Accounts dialog: the eight
// ldap_* keys of nrvn_s_appstate on the page and back, the check of their
// lengths, the audit detail of a change, and their save in one transaction
// with that audit row. The service reads the keys at the next sign-in (not
// here: web/access/directory_signin.h).
#pragma once

#include <cstdint>
#include <string>

#include "web/access/directory_settings.h"

class CDBU;
class CNVGUI;

constexpr int kDirectoryFieldMaxUnits = 2048;  // UTF-16 code units of each field text

// The field text of field 1..8 (port in decimal, LDAPS "1" or "0").
std::string DirectoryFieldText(const DirectorySignInSettings& settings, int field);
// The UTF-16 code units of a UTF-8 text, a byte that starts no whole
// sequence counting one.
size_t DirectoryTextUnits(const std::string& text);

void DirectorySettingsToPage(CNVGUI& gui, const DirectorySignInSettings& settings);
DirectorySignInSettings DirectorySettingsFromPage(const CNVGUI& gui);
// 0 when the stored settings could not be read or the page equals them.
int DirectorySettingsChanged(const CNVGUI& gui);
// 0, or the number (1..8) of the first field over 2048 characters with the
// reason.
int ValidateDirectorySignInSettings(const DirectorySignInSettings& settings, std::string* reason);
std::string DescribeDirectorySignInChange(const DirectorySignInSettings& before, const DirectorySignInSettings& after,
                                          const std::string& account);
// All eight keys and the "ldap.save" audit row in one transaction: 0, or -1
// with the reason (nothing stored).
int SaveDirectorySignInSettings(CDBU* db, const DirectorySignInSettings& before, const DirectorySignInSettings& after,
                                const std::string& account, int64_t now, std::string* reason);
// The page's settings against the stored ones on the panel's connection
// (connected by the caller); on success the stored copy becomes the page's.
int SaveDirectoryFromPage(CNVGUI& gui, std::string* reason);
// The tab, once per frame.
void DrawDirectorySignInPage(CNVGUI& gui);
