// Small helpers shared by the main window and the dialogs: the clickable
// web link, the note on a service that does not start by itself, the tier
// position of a console tier name, and the control panel's version text.
#pragma once

#include <string>

// The control panel's own version line.
constexpr char kPanelVersionText[] = "Version 1.0";

// Draws the label as a link in the primary face colour; a click opens url.
void UrlLink(const char* label, const char* url);
// The note for a start type: 3 manual, 4 masked; "" otherwise.
const char* StartModeNote(int startType);
// 0 junior, 1 mid, 2 senior (case ignored); -1 for anything else.
int TierIndexFromName(const char* text);
