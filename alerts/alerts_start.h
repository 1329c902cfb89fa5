// What the start-up asks of alerts and notifications: reading the
// event-alert rules and saved floor, the availability reconciliation, the
// console links of notifications and the wait for mail deliveries. Until
// alerts are built, stand-ins that read and send nothing.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CEventAlertSink;

// Reads the rules into the sink: their count, < 0 on failure.
int LoadEventAlertRules(CDBU* db, CEventAlertSink* sink);
// < 0 on failure; *restored when the saved floor replaced the configured one.
int LoadEventAlertSettings(CDBU* db, CEventAlertSink* sink, bool* restored);
// The number of stale device-down alerts cleared.
int ReconcileAvailabilityAtStart(CDBU* db, CEventAlertSink* sink);
std::string BuildConsoleBaseUrl(const char* consoleurl, const char* hostName, uint32_t httpsPort);
void SetConsoleBaseUrl(const std::string& url);
// Returns when no mail conversation thread runs.
void WaitSmtpThreadsDone(int a, int b);
