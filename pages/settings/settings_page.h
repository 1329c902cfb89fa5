// The settings page: the frame of the console's fleet-wide configuration
// (user, tier, which sections the tier sees, and for a senior the audit
// trail); every section loads its data from the page script.
// Not here: the section APIs, the script (webassets nv-settings.js).
#pragma once

#include <string>

class CDBU;
class CWebRequest;

// The template with its senior-only blocks kept (markers removed) for a
// senior and removed otherwise; a begin marker without an end loses the
// rest of the text; stray end markers go.
std::string ApplySeniorBlocks(std::string text, bool senior);
// The page text for the user and tier, or empty when the template is
// missing. auditRows: the senior's rows (ignored below senior).
std::string SettingsPageText(const std::string& userName, const std::string& tier, const std::string& auditRows,
                             bool* missing);
// 0 after the page was sent, 1 when the template is missing (answered).
int HandleSettingsPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier);
