// The main window's dialogs that are not built into this program yet:
// Access Accounts, General Settings and the Quick Start draw their buttons
// here and open a box "<dialog> is not built into this program yet". Each
// dialog replaces its function here when it is built; the signatures are
// the ones the main window calls.
#pragma once

class CNVGUI;
class CNVConfig;
enum ServiceAction : int;
enum ServiceOutcome : int;

// The box a stand-in opens.
void ShowNotBuiltBox(const char* dialog);
// Draws the stand-ins' box, once per frame by the main window.
void DrawNotBuiltBox();

// Drawn in place of the "Configure Access Accounts ..." button (220 px).
void DrawAccessAccounts(CNVGUI& gui);
// Called last in each main window frame with this frame's open request.
void DrawQuickStart(CNVGUI& gui, CNVConfig* config, bool openRequest, bool manualOpened, ServiceAction& action,
                    ServiceOutcome& outcome, bool running);
