// The "HTTPS Certificate" dialog of the WWW Interface Setup tab: the
// certificate files (certificate, key, chain, password) or a certificate
// of the store list, the check of what the service will do with them, and
// the report. It edits General Settings' fields; nothing is written here.
// Window thread, inside a frame.
#pragma once

#include <cstdint>
#include <string>

class CNVGUI;

// The panel's red, green and amber texts (0xRRGGBB).
constexpr uint32_t kCertRed = 0xBE2828;
constexpr uint32_t kCertGreen = 0x00783C;
constexpr uint32_t kCertAmber = 0x965C00;

// The file browser of one row, owned by the main window: 1 when a file was
// chosen into the field (at most 390 characters). Called every frame while
// *open; it starts in the folder of the field, else of the certificate path.
int BrowseForFile(CNVGUI& gui, bool* open, const char* title, const char* filterName, const char* filterPattern,
                  char* field);
// The label, the 620-wide input and its "Browse ..." button: whether the
// field changed (typed or browsed); a change clears the keep-stored bit.
bool DrawFilePathRow(CNVGUI& gui, float y, const char* label, const char* inputId, const char* buttonId,
                     const char* title, const char* filterName, const char* filterPattern, char* field,
                     uint32_t keepBit);
// "Change ...##sslcertsource" and the dialog it opens.
void DrawCertificateSourcePage(CNVGUI& gui);
