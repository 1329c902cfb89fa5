// The saved event-alert floor and source switches of the settings table,
// applied to the sink. Not the rule list (event_alert_rules.h).
#pragma once

class CDBU;
class CEventAlertSink;

// 0 / -1 (nothing changed on failure); *restored when the saved floor
// replaced the sink's. The caller holds the database's sequence lock.
int LoadEventAlertSettings(CDBU* db, CEventAlertSink* sink, bool* restored);
