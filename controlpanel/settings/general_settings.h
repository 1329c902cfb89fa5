// General Settings: the editor of norvand.cnf with its four tabs
// (Database Setup, WWW Interface Setup, Run Options Setup, Log options
// Setup), the load of the file into the dialog's fields, the check of the
// remote probe gateway port, the save through the configuration writer
// with the service's start type, and the firewall question for listening
// ports a save added. The load, check and save also serve the Quick Start.
// Window thread, inside a frame.
#pragma once

#include <cstddef>
#include <string>

#include "controlpanel/settings/general_fields.h"

class CNVGUI;
class CNVConfig;

// Reloads norvand.cnf into the loaded configuration, opens its sealed
// values, fills every field, queries the service's start type and resets
// the certificate check.
void LoadSettingsIntoDialog(CNVGUI& gui);
// 0 valid, 1 out of range, 2 the console's HTTPS port, 3 its HTTP port;
// text is the sentence ("" for 0).
int ValidateProbeGatewayPort(const CNVGUI& gui, std::string* text);
// Copies the fields into the configuration and writes it: 0 written, 1
// written but a password could not be sealed, 3 nothing saved (the box
// says why). applyStartType sets the service's start type (General
// Settings); the Quick Start passes false and has the flow settings seeded.
int SaveGeneralSettings(CNVGUI& gui, bool applyStartType);
// Wipes the certificate password field and its opened value, resets the
// certificate check and cancels a pending store read.
void DiscardGeneralSettings(CNVGUI& gui);

// Zeroes the bytes with a wipe the compiler keeps.
void WipeField(void* field, size_t size);
// The start type action of a save: 0 nothing, 1 set automatic, 2 set manual.
int StartTypeAction(int currentType, int choice, bool manualClicked);
// The "Save###gs_primary" button is disabled: HTTPS on, the store chosen
// and no store certificate chosen.
bool SaveBlockedByStore(const nv_general_settings_t& gs);
// The save's message box (its text is saveMessage): opened once no other
// popup is open and drawn, once per frame at the main window's level, by
// DrawGeneralSettings; another caller of SaveGeneralSettings that draws no
// General Settings calls it the same way.
constexpr char kGsSaveBoxId[] = "##gs_save_box";
void DrawGeneralSettingsMessages(CNVGUI& gui);

// The button, the dialog, the background jobs and the firewall question;
// once per frame from the main window.
void DrawGeneralSettings(CNVGUI& gui, CNVConfig* config);

void DrawWwwInterfacePage(CNVGUI& gui);
void DrawHttpAddressPicker(CNVGUI& gui, char* address, uint32_t* keepStored, const std::vector<std::string>& list);
void DrawHttpsAddressPicker(CNVGUI& gui, char* address, uint32_t* keepStored, const std::vector<std::string>& list);
void DrawRunOptionsPage(CNVGUI& gui);
void DrawLogOptionsPage(CNVGUI& gui);
