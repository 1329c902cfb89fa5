// The three default event-alert rules of a new installation, each group
// seeded once per database behind a one-shot flag in nrvn_s_appstate.
// SeedDefaultEventRules is declared with the start-up seeds in
// inventory/inventory_start.h; evaluating rules is the alerts' business.
#pragma once

class CDBU;

// The SNMP-trap and device-down rules, only into an empty rule table. 0 done
// or nothing to do, -1 failed (tried again next start).
int SeedDeviceEventRules(CDBU* db);
// The sensor-interval-too-short rule, whatever other rules exist.
void SeedIntervalShortRule(CDBU* db);
