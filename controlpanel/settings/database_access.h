// The control panel's own access to the product database: one access
// object in CNVGUI, set from the loaded norvand.cnf the way the service
// sets its own (storage/database_access.h), or from the Database Setup
// page's fields for its test, and connected by each operation that needs
// it. No connection is kept between frames.
#pragma once

#include "storage/database_access.h"

class CNVGUI;

// Closes and replaces the access object with one set to access.
void SetDatabaseAccess(CNVGUI& gui, const nv_db_access_t& access);
// SetDatabaseAccess from the loaded configuration (login time-out 29 s);
// nothing without one.
void ApplyDatabaseSettings(CNVGUI& gui);
// Disconnects and connects again with the settings the object holds: 0
// connected (left open for the caller), 1 otherwise (disconnected).
int ConnectPanelDatabase(CNVGUI& gui);
