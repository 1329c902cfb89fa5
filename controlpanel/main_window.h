// The control panel's main window: the product heading, the web console
// links, the service status line, the firewall line and notice, and the
// buttons of the Quick Start, the access accounts, the general settings,
// Start and Stop Server, Close and Help. Drawn every frame by the frame
// loop over the whole program window.
#pragma once

#include "controlpanel/service_status.h"

class CNVGUI;
class CNVConfig;

// The main window's product texts.
constexpr char kPanelTitleText[] = "Norvane\xC2\xAE Monitor";
constexpr char kPanelTagline[] = "Network Device Monitor System for Linux";

// One frame of the main window; setting done ends the program.
void DrawMainWindow(bool& done, CNVGUI& gui, CNVConfig* config, bool running, ServiceAction& action,
                    ServiceOutcome& outcome);
// The status line's text and whether it is drawn in the problem colour.
const char* MainStatusLine(const CNVGUI& gui, bool running, ServiceAction action, ServiceOutcome outcome,
                           char* buffer, int size, bool* problem);
